/*
 * Checks the text conversions that need no window: integer parsing, the single-byte code page, the
 * choice between UTF-8 and that page, and the joining of characters cut between chunks. Qt Test
 * calls each test slot once per row its _data partner adds, and a slot without a partner once. The
 * static conversions are compared call by call, while the chunk classes keep bytes from one Take
 * to the next, so there the order of calls is part of the test. The last test also waits for a
 * signal sent later, so it needs a running event loop.
 */
#include "app/Exceptions.h"
#include "text/CodePage.h"
#include "text/Convert.h"
#include "text/Text.h"

#include <QtTest>

class TestText : public QObject {
    Q_OBJECT

private slots:
    void strToInt_data();
    void strToInt();
    void decode_data();
    void decode();
    void encode_data();
    void encode();
    void everyByteSurvivesTheRoundTrip();
    void shown_data();
    void shown();
    void sent_data();
    void sent();
    void aCharacterCutBetweenChunksIsShownWholeOnce_data();
    void aCharacterCutBetweenChunksIsShownWholeOnce();
    void heldBytesWaitNoLongerThanTheBound();
};

// Rows with ok set give the value to expect; in the refused rows the 0 only fills the column and
// is not compared.
void TestText::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("default port") << "5000" << true << 5000;
    QTest::newRow("leading blanks") << "   42" << true << 42;
    QTest::newRow("plus sign") << "+7" << true << 7;
    QTest::newRow("minus sign") << "-12" << true << -12;
    QTest::newRow("leading zeros") << "0005000" << true << 5000;
    QTest::newRow("int max") << "2147483647" << true << 2147483647;
    // The lowest int is built from two ints because C++ reads -2147483648 as a minus applied to
    // 2147483648, which does not fit an int.
    QTest::newRow("int min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("dollar hex") << "$1F" << true << 31;
    QTest::newRow("x hex") << "x10" << true << 16;
    QTest::newRow("X hex") << "X10" << true << 16;
    QTest::newRow("0x hex") << "0x1388" << true << 5000;
    QTest::newRow("0X hex lower digits") << "0Xff" << true << 255;
    // Hex is read as a 32-bit pattern, so 32 set bits give -1. Decimal has no such wrap:
    // 2147483648 is refused below, though $80000000, the same bits, is accepted.
    QTest::newRow("hex as 32-bit pattern") << "$FFFFFFFF" << true << -1;
    QTest::newRow("hex high bit") << "$80000000" << true << int(0x80000000u);
    // Nine digits, yet accepted: the limit is on the value, not on the length. $100000000 below
    // also has nine digits but needs 33 bits, so it is refused.
    QTest::newRow("hex leading zeros") << "$000000001" << true << 1;
    QTest::newRow("blanks before hex") << "  $10" << true << 16;
    // No narrowing to a 16-bit port happens in the conversion; a caller that wants a port must
    // check the range itself.
    QTest::newRow("above 65535 kept") << "70000" << true << 70000;

    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    // Blanks are skipped in front only, and the next row shows that a tab does not count as one.
    QTest::newRow("trailing blank") << "5000 " << false << 0;
    QTest::newRow("tab before") << "\t5" << false << 0;
    QTest::newRow("digits then letter") << "50a" << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0;
    QTest::newRow("double sign") << "+-1" << false << 0;
    QTest::newRow("above int max") << "2147483648" << false << 0;
    QTest::newRow("below int min") << "-2147483649" << false << 0;
    QTest::newRow("huge") << "99999999999999999999" << false << 0;
    QTest::newRow("dollar alone") << "$" << false << 0;
    QTest::newRow("0x alone") << "0x" << false << 0;
    QTest::newRow("signed hex") << "-$10" << false << 0;
    QTest::newRow("hex above 32 bits") << "$100000000" << false << 0;
    QTest::newRow("bad hex digit") << "$1G" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    // A Unicode-aware digit test would read this as 5; only ASCII digits may pass.
    QTest::newRow("arabic-indic digit") << QString::fromUtf8("\u0665") << false << 0;
    QTest::newRow("cyrillic") << QString::fromUtf8("пять") << false << 0;
}

void TestText::strToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    if (ok) {
        QCOMPARE(StrToInt(text), value);
        return;
    }
    // QFAIL records the failure and returns, so a value wrongly accepted cannot pass. The message
    // must quote the input unchanged, blanks included: "5000 " gives '5000 ' is not a valid
    // integer value.
    try {
        StrToInt(text);
        QFAIL("accepted");
    } catch (const EConvertError &e) {
        QCOMPARE(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

void TestText::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("hello") << QStringLiteral("hello");
    QTest::newRow("cyrillic") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QStringLiteral("Привет");
    QTest::newRow("yo and numero") << QByteArray("\xa8\xb8\xb9") << QStringLiteral("Ёё№");
    QTest::newRow("euro and dashes") << QByteArray("\x88\x96\x97") << QStringLiteral("€–—");
    // The page assigns no character to 0x98, so it becomes U+0098 rather than a replacement mark;
    // otherwise the byte could not be restored by Encode.
    QTest::newRow("undefined 0x98 kept") << QByteArray("\x98") << QString(QChar(0x98));
    // The explicit length of 5 carries the text past its NUL; without it both constructors would
    // stop after "a".
    QTest::newRow("nul and controls") << QByteArray("a\0b\r\n", 5) << QString::fromUtf16(u"a\0b\r\n", 5);
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestText::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(CodePage::Decode(bytes), text);
}

void TestText::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << QStringLiteral("hi there") << QByteArray("hi there");
    QTest::newRow("cyrillic") << QStringLiteral("Привет") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2");
    QTest::newRow("latin-1 letter not in page") << QStringLiteral("é") << QByteArray("?");
    QTest::newRow("cjk") << QStringLiteral("中x") << QByteArray("?x");
    // The emoji is two UTF-16 units but must give one question mark: four units in, three bytes
    // out.
    QTest::newRow("outside the BMP is one character") << QStringLiteral("a😀b") << QByteArray("a?b");
    QTest::newRow("no-break space") << QString(QChar(0xA0)) << QByteArray("\xa0");
}

void TestText::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CodePage::Encode(text), bytes);
}

// Decoding must give one UTF-16 unit per byte, and no two bytes may share a character, or Encode
// could not tell them apart. This is what lets unknown bytes be shown in the page without loss.
void TestText::everyByteSurvivesTheRoundTrip()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    const QString text = CodePage::Decode(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(CodePage::Encode(text), all);
}

// A chunk shown alone: UTF-8 when it is valid UTF-8 with a character of more than one byte,
// else in the code page, byte for byte.
void TestText::shown_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("hello, world") << QStringLiteral("hello, world");
    QTest::newRow("code page cyrillic") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QStringLiteral("Привет");
    QTest::newRow("utf-8 cyrillic") << QStringLiteral("Привет").toUtf8() << QStringLiteral("Привет");
    QTest::newRow("utf-8 latin with accents") << QStringLiteral("Grüße, naïve").toUtf8() << QStringLiteral("Grüße, naïve");
    QTest::newRow("utf-8 cjk") << QStringLiteral("你好").toUtf8() << QStringLiteral("你好");
    QTest::newRow("utf-8 four-byte emoji") << QStringLiteral("hi 👋").toUtf8() << QStringLiteral("hi 👋");
    QTest::newRow("utf-8 line separators kept") << QStringLiteral("a\u2028b\u0085c").toUtf8() << QStringLiteral("a\u2028b\u0085c");
    // Invalid UTF-8 of each kind: the code page.
    QTest::newRow("stray continuation") << QByteArray("\x80ok \xd0\x96") << QStringLiteral("Ђok Р–");
    // The last two bytes alone would be a valid Ж, but one stray byte sends the whole chunk to the
    // page, where they read as Р and a dash. A chunk is never split between the two encodings.
    QTest::newRow("overlong two bytes") << QByteArray("\xc0\xaf") << QStringLiteral("АЇ");
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << QStringLiteral("аЂЇ");
    // These bytes would spell U+D800, half of a surrogate pair, which UTF-8 forbids. The next row
    // would spell U+110000, one past the last code point.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("н\u00a0Ђ");
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("фђЂЂ");
    QTest::newRow("no such lead byte") << QByteArray("\xf8\x88\x80\x80\x80") << QStringLiteral("ш€ЂЂЂ");
    // 0xDF could begin a two-byte character, but nothing before it shows that the peer writes
    // UTF-8, so it is shown at once as Я and not held.
    QTest::newRow("code page letter at the end") << QByteArray("ok \xdf") << QStringLiteral("ok Я");
}

void TestText::shown()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QString, text);
    QCOMPARE(Text::Decode(chunk), text);
    // The same as the first chunk of a connection.
    Text::TChunks chunks;
    QCOMPARE(chunks.Take(chunk), std::optional<QString>(text));
    QVERIFY(!chunks.Holds());
}

// A line goes out in the code page when the page holds all of it, else as UTF-8.
void TestText::sent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << QStringLiteral("hi there") << QByteArray("hi there");
    QTest::newRow("cyrillic") << QStringLiteral("Привет") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2");
    // The literal is split because a hex escape takes every hex digit that follows: "\x885" would
    // be a single escape.
    QTest::newRow("euro") << QStringLiteral("€5") << QByteArray("\x88" "5");
    QTest::newRow("a letter the page lacks") << QStringLiteral("naïve") << QByteArray("na\xc3\xafve");
    QTest::newRow("emoji") << QStringLiteral("ok 👋") << QByteArray("ok \xf0\x9f\x91\x8b");
    // One letter outside the page moves the whole line to UTF-8, since a mix of both encodings
    // would be invalid UTF-8 and be shown in the page.
    QTest::newRow("cyrillic with one letter more goes whole") << QStringLiteral("Привет é")
                                                               << QStringLiteral("Привет é").toUtf8();
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestText::sent()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Text::Encode(text), bytes);
    // What is sent is shown as typed.
    QCOMPARE(Text::Decode(bytes), text);
}

// A line in two chunks, cut at every byte: joined, the texts shown are the line, each character
// once; nothing stays held. Only a cut right after the first byte of a connection's first
// character is not held (it could be a code page letter), and shows in the code page.
void TestText::aCharacterCutBetweenChunksIsShownWholeOnce_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("two-byte") << QStringLiteral("Жж: Grüße, привет!");
    QTest::newRow("three-byte") << QStringLiteral("€ — 你好 ok");
    QTest::newRow("four-byte") << QStringLiteral("👋 hi 😀😀 𝄞");
}

void TestText::aCharacterCutBetweenChunksIsShownWholeOnce()
{
    QFETCH(QString, line);
    const QByteArray bytes = line.toUtf8();
    // Starts at 2 for the exception told above, and stops before the full size so that the second
    // chunk is never empty. In the first row, a cut at 3 leaves D0 96 D0: Ж is shown and the last
    // D0 waits for B6.
    for (int cut = 2; cut < bytes.size(); ++cut) {
        Text::TChunks chunks;
        QString shown;
        for (const QByteArray &chunk : {bytes.left(cut), bytes.mid(cut)})
            shown += chunks.Take(chunk).value_or(QString());
        QVERIFY2(!chunks.Holds(), qPrintable(QString::number(cut)));
        QCOMPARE(shown, line);
    }
    // A peer whose text was UTF-8: even a first byte alone, after plain ASCII, is held.
    Text::TChunks chunks;
    // The blank is sought separately in bytes and in text because the offsets differ: in the first
    // row it is byte 5 but character 3. No byte of a longer UTF-8 character equals a blank, so the
    // cut falls between characters.
    QCOMPARE(chunks.Take(bytes.left(bytes.indexOf(' ') + 1)), std::optional<QString>(line.left(line.indexOf(u' ') + 1)));
    QCOMPARE(chunks.Take("ab" + bytes.left(1)), std::optional<QString>("ab"));
    QVERIFY(chunks.Holds());
    QCOMPARE(chunks.Take(bytes.mid(1)).value_or(QString()), line);
}

// Held bytes with nothing after them are told within the bound, and then shown as they are.
void TestText::heldBytesWaitNoLongerThanTheBound()
{
    TIncomingText incoming;
    QSignalSpy told(&incoming, &TIncomingText::heldTooLong);
    // D0 96 is a whole Ж and shows the peer writes UTF-8, so E2 82, the first two of the euro
    // sign's three bytes, are held back.
    QCOMPARE(incoming.Take("\xd0\x96\xe2\x82"), std::optional<QString>("Ж"));
    QVERIFY(incoming.Holds());
    QElapsedTimer waited;
    waited.start();
    QVERIFY(told.wait(TIncomingText::kHoldMs * 3));
    // The clock starts only after the bytes were taken, and timers may fire slightly early, hence
    // the 50 ms of slack.
    QVERIFY2(waited.elapsed() >= TIncomingText::kHoldMs - 50, qPrintable(QString::number(waited.elapsed())));
    // Given up as a character, the two bytes are shown one by one in the page: E2 as в, 82 as a
    // low quote.
    QCOMPARE(incoming.TakeHeld(), QStringLiteral("в‚"));
    QVERIFY(!incoming.Holds());
    // A continuation in time: nothing is told.
    QCOMPARE(incoming.Take("\xd0\x96\xe2\x82"), std::optional<QString>("Ж"));
    QCOMPARE(incoming.Take("\xac!"), std::optional<QString>("€!"));
    // This wait must time out. It outlasts the bound by 300 ms, so a timer left running after the
    // character was completed would be caught; the one signal counted is the earlier one.
    QVERIFY(!told.wait(TIncomingText::kHoldMs + 300));
    QCOMPARE(told.size(), 1);
}

// A core application is enough, as no widgets are used. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
