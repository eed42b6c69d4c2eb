#include "app/Exceptions.h"
#include "text/CodePage.h"
#include "text/Convert.h"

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
};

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
    QTest::newRow("int min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("dollar hex") << "$1F" << true << 31;
    QTest::newRow("x hex") << "x10" << true << 16;
    QTest::newRow("X hex") << "X10" << true << 16;
    QTest::newRow("0x hex") << "0x1388" << true << 5000;
    QTest::newRow("0X hex lower digits") << "0Xff" << true << 255;
    QTest::newRow("hex as 32-bit pattern") << "$FFFFFFFF" << true << -1;
    QTest::newRow("hex high bit") << "$80000000" << true << int(0x80000000u);
    QTest::newRow("hex leading zeros") << "$000000001" << true << 1;
    QTest::newRow("blanks before hex") << "  $10" << true << 16;
    QTest::newRow("above 65535 kept") << "70000" << true << 70000;

    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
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
    QTest::newRow("undefined 0x98 kept") << QByteArray("\x98") << QString(QChar(0x98));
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
    QTest::newRow("outside the BMP is one character") << QStringLiteral("a😀b") << QByteArray("a?b");
    QTest::newRow("no-break space") << QString(QChar(0xA0)) << QByteArray("\xa0");
}

void TestText::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CodePage::Encode(text), bytes);
}

void TestText::everyByteSurvivesTheRoundTrip()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    const QString text = CodePage::Decode(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(CodePage::Encode(text), all);
}

QTEST_APPLESS_MAIN(TestText)
#include "tst_text.moc"
