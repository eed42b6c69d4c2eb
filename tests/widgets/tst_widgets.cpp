#include "Pixels.h"
#include "sockets/HostNames.h"
#include "widgets/Edit.h"
#include "app/HeldLines.h"
#include "log/Memo.h"
#include "widgets/SpeedButton.h"
#include "widgets/StatusBar.h"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QtTest>

namespace {

struct KeyLog {
    QList<QChar> keys;
    bool discard = false;
    void KeyPress(QChar &key)
    {
        keys << key;
        if (discard)
            key = QChar();
    }
};

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void editSeesTypedCharacters_data();
    void editSeesTypedCharacters();
    void editDiscardsWhatTheHandlerZeroes();
    void memoBreaksLinesAtEveryLineBreak_data();
    void memoBreaksLinesAtEveryLineBreak();
    void memoShowsTheEndOfAStream();
    void memoShowsAStreamAsItShowsTheSameLinesAtOnce_data();
    void memoShowsAStreamAsItShowsTheSameLinesAtOnce();
    void memoHoldsTheViewWhereAClickDuringAStreamWas();
    void memoScrollBarThatLooksTheSameIsNotRepainted();
    void memoShowsAStreamRightWhileResized();
    void memoWrapsLongLinesAtItsWidth();
    void memoIsEditableByTheUser();
    void memoMovesAndDeletesByWord_data();
    void memoMovesAndDeletesByWord();
    void memoSelectsAWordOrALineByClicks();
    void memoOffersItsSelectionAsThePrimarySelection();
    void memoBlinksItsCaretOnItsLineAlone();
    void memoTellsAScreenReaderItsText();
    void memoHoldsEverything();
    void heldLinesWaitForTheirHeadsABoundedTime();
    void memoShowsANameThatCannotRewriteItsLine_data();
    void memoShowsANameThatCannotRewriteItsLine();
    void memoKeepsAChunksBidiControlsToItsLine();
    void statusBarPanels();
    void speedButtonGlyphStrip();
};

void TestWidgets::editSeesTypedCharacters_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed"); // empty: not a key press
    QTest::newRow("digit") << int(Qt::Key_5) << 0 << "5";
    QTest::newRow("enter") << int(Qt::Key_Return) << 0 << "\r";
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << "\b";
    QTest::newRow("ctrl+v") << int(Qt::Key_V) << int(Qt::ControlModifier) << "\x16";
    QTest::newRow("delete") << int(Qt::Key_Delete) << 0 << "";
    QTest::newRow("left arrow") << int(Qt::Key_Left) << 0 << "";
}

void TestWidgets::editSeesTypedCharacters()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    TEdit edit;
    KeyLog log;
    edit.OnKeyPress.Bind(&log, &KeyLog::KeyPress);
    QTest::keyClick(&edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(QString(log.keys.isEmpty() ? QString() : QString(log.keys[0])), typed);
}

void TestWidgets::editDiscardsWhatTheHandlerZeroes()
{
    TEdit edit;
    edit.setText("12");
    KeyLog log;
    log.discard = true;
    edit.OnKeyPress.Bind(&log, &KeyLog::KeyPress);
    QTest::keyClicks(&edit, "ab");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QStringLiteral("12"));
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QCOMPARE(edit.text(), QStringLiteral("2"));
}

void TestWidgets::memoBreaksLinesAtEveryLineBreak_data()
{
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QString>("text");
    QTest::newRow("two lines") << QStringList({"a", "b"}) << "a\nb";
    QTest::newRow("crlf inside") << QStringList({"x>one\r\ntwo"}) << "x>one\ntwo";
    QTest::newRow("cr alone") << QStringList({"one\rtwo"}) << "one\ntwo";
    QTest::newRow("lf alone") << QStringList({"one\ntwo"}) << "one\ntwo";
    QTest::newRow("trailing crlf") << QStringList({"hi\r\n", "next"}) << "hi\n\nnext";
    QTest::newRow("empty line") << QStringList({"", "b"}) << "\nb";
    QTest::newRow("cr lf at the end") << QStringList({"a\r"}) << "a\n";
    QTest::newRow("a long line stays one line")
        << QStringList({QString(4096 * 2 + 5, u'x'), "end"})
        << QString(4096 * 2 + 5, u'x') + "\nend";
    QTest::newRow("long lines on both sides of a break")
        << QStringList({QString(5000, u'x') + "\r\n" + QString(4097, u'y')})
        << QString(5000, u'x') + "\n" + QString(4097, u'y');
    // A line is kept in pieces: a cut between the halves of a surrogate pair would store each
    // half as a stand-in character.
    // Any character reaches the log now: only the chunk's own line-break bytes break its lines.
    QTest::newRow("line and paragraph separators and NEL are characters")
        << QStringList({QStringLiteral("x>a\u2028b\u2029c\u0085d"), "next"})
        << QStringLiteral("x>a\u2028b\u2029c\u0085d\nnext");
    QTest::newRow("an emoji across the 4,096th character stays whole")
        << QStringList({QString(4095, u'x') + QStringLiteral("\U0001F600y")})
        << QString(4095, u'x') + QStringLiteral("\U0001F600y");
}

void TestWidgets::memoBreaksLinesAtEveryLineBreak()
{
    QFETCH(QStringList, appended);
    QFETCH(QString, text);
    TMemo memo;
    for (const QString &line : appended)
        memo.AppendLine(line);
    QVERIFY(memo.toPlainText().isEmpty()); // in the document from the next turn
    QTRY_COMPARE(memo.toPlainText(), text);
    memo.AppendLine("last");
    memo.Flush();
    QCOMPARE(memo.toPlainText(), text + "\nlast");
}

namespace {

// The middle of the last whole row in the log's view, and of row i from its top.
QPoint lastRow(TMemo &memo)
{
    const int h = memo.RowHeight();
    return QPoint(5, memo.viewport()->height() / h * h - h / 2);
}

QPoint row(TMemo &memo, int i)
{
    const int h = memo.RowHeight();
    return QPoint(5, i * h + h / 2);
}

// What the display shows of a window (read back from the X server), or of an area of it.
QImage onScreen(QWidget &window, const QRect &area = QRect())
{
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    if (area.isNull())
        return shot;
    const qreal ratio = shot.devicePixelRatio();
    return shot.copy(QRect(area.topLeft() * ratio, area.size() * ratio));
}

// Where the log's rows are in its window.
QRect rowsArea(TMemo &memo)
{
    return QRect(memo.viewport()->mapTo(&memo, QPoint(0, 0)), memo.viewport()->size());
}

} // namespace

void TestWidgets::memoShowsTheEndOfAStream()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QStringList lines;
    for (int i = 0; i < 3000; ++i) {
        lines << QStringLiteral("line %1").arg(i);
        memo.AppendLine(lines.last());
        if (i % 100 == 0)
            QCoreApplication::processEvents(); // a stream, many turns long
    }
    QTRY_COMPARE(memo.toPlainText(), lines.join(u'\n'));
    // Once the stream stops, the box shows its last line at the bottom.
    QScrollBar *bar = memo.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    QTRY_COMPARE(memo.LineAt(lastRow(memo)), 2999);
    QCOMPARE(memo.LineAt(row(memo, 0)), 2999 - memo.viewport()->height() / memo.RowHeight() + 1);

    // Scrolled back by the user, the view stays there while lines come, and follows again from
    // the end.
    bar->setValue(10);
    QCOMPARE(memo.LineAt(row(memo, 0)), 10);
    for (int i = 0; i < 50; ++i)
        memo.AppendLine(QStringLiteral("more %1").arg(i));
    QTRY_COMPARE(memo.LineCount(), 3050);
    QTest::qWait(300); // a showing
    QCOMPARE(memo.LineAt(row(memo, 0)), 10);
    QCOMPARE(bar->value(), 10);
    bar->setValue(bar->maximum());
    memo.AppendLine("after");
    QTRY_COMPARE(memo.LineAt(lastRow(memo)), 3050);
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo.LineAt(row(memo, 0)), 0);
}

void TestWidgets::memoShowsAStreamAsItShowsTheSameLinesAtOnce_data()
{
    QTest::addColumn<bool>("focused");
    QTest::newRow("without focus") << false;
    QTest::newRow("focused, the caret following the end") << true;
}

void TestWidgets::memoShowsAStreamAsItShowsTheSameLinesAtOnce()
{
    // A slow stream: each showing brings fewer lines than the view holds, so the rows already
    // shown are moved up and only the new ones drawn. What the display holds then, scroll bar
    // included, is what the same lines give when shown at once, and stays so when a window that
    // covered the log goes.
    if (QGuiApplication::platformName() == "wayland")
        QSKIP("a Wayland client cannot read back what the compositor shows; the xcb run checks it");
    QFETCH(bool, focused);
    QStyleHints *hints = QGuiApplication::styleHints();
    const int flashTime = hints->cursorFlashTime();
    const auto restore = qScopeGuard([&] { hints->setCursorFlashTime(flashTime); });
    hints->setCursorFlashTime(0); // a caret that stays
    const int rowHeight = QFontMetrics(QApplication::font()).height();
    TMemo memo;
    memo.setGeometry(20, 20, 307, 268 + rowHeight / 2); // a part of a row at the bottom
    if (!focused)
        memo.setFocusPolicy(Qt::NoFocus);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    if (focused) {
        memo.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&memo));
        memo.setFocus();
        QTRY_VERIFY(memo.hasFocus());
    }
    for (int i = 0; i < 30; ++i)
        memo.AppendLine(QStringLiteral("first %1").arg(i));
    for (int i = 0; i < 24; ++i) {
        memo.AppendLine(QStringLiteral("line %1 ").arg(i) + QString(i % 7 == 3 ? 90 : i % 5, u'w'));
        if (i % 4 == 0)
            memo.AppendLine(QString());
        QTest::qWait(60);
    }
    QTest::qWait(400);
    // The view's own image, the rows it kept from showing to showing: the display shows it.
    const QImage held = memo.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(onScreen(memo, rowsArea(memo)), held);

    TMemo atOnce;
    atOnce.setGeometry(360, 20, memo.width(), memo.height());
    if (!focused)
        atOnce.setFocusPolicy(Qt::NoFocus);
    for (const QString &line : memo.toPlainText().split(u'\n'))
        atOnce.AppendLine(line);
    atOnce.show();
    QVERIFY(QTest::qWaitForWindowExposed(&atOnce));
    if (focused) {
        atOnce.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&atOnce));
        atOnce.setFocus();
        QTRY_VERIFY(atOnce.hasFocus());
    }
    QTest::qWait(100);
    QCOMPARE(held, atOnce.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32));
    QCOMPARE(memo.LineAt(lastRow(memo)), memo.LineCount() - 1);
    if (focused)
        return; // the rest without a caret, in either

    // The whole box: its rows and its scroll bar.
    const QImage expected = onScreen(atOnce);
    QCOMPARE(onScreen(memo), expected);
    // The scroll bar as a plain one in the same place draws itself: at the end of the log.
    QScrollBar *bar = memo.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QScrollBar plain(Qt::Vertical);
    plain.resize(bar->size());
    plain.setRange(bar->minimum(), bar->maximum());
    plain.setPageStep(bar->pageStep());
    plain.setValue(bar->value());
    const qreal ratio = expected.devicePixelRatio();
    const QRect barArea(bar->mapTo(&memo, QPoint(0, 0)) * ratio, bar->size() * ratio);
    QCOMPARE(expected.copy(barArea), plain.grab().toImage().convertToFormat(QImage::Format_RGB32));

    QWidget cover(nullptr, Qt::ToolTip);
    cover.setGeometry(QRect(memo.viewport()->mapToGlobal(QPoint(10, 10)), QSize(150, 150)));
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    cover.hide();
    QTest::qWait(200);
    QCOMPARE(onScreen(memo), expected);
}

void TestWidgets::memoScrollBarThatLooksTheSameIsNotRepainted()
{
    // A log that follows its end grows its scroll bar's range at every showing, but past a few
    // hundred lines the handle is at its smallest and at the bottom: the bar looks the same and
    // a repaint of it is time a relay waits for.
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    for (int i = 0; i < 2000; ++i)
        memo.AppendLine(QStringLiteral("line %1").arg(i));
    QScrollBar *bar = memo.verticalScrollBar();
    QTRY_COMPARE(memo.LineAt(lastRow(memo)), 1999);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QTest::qWait(300);
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter, viewport;
    bar->installEventFilter(&counter);
    memo.viewport()->installEventFilter(&viewport);
    // Five showings, a line each, a showing's interval apart.
    for (int i = 0; i < 5; ++i) {
        memo.AppendLine(QStringLiteral("more %1").arg(i));
        const int shown = viewport.paints;
        QTRY_VERIFY(viewport.paints > shown);
        QTest::qWait(300);
    }
    QTRY_COMPARE(memo.LineAt(lastRow(memo)), 2004);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(counter.paints, 0);
}

void TestWidgets::memoHoldsTheViewWhereAClickDuringAStreamWas()
{
    // Lines that came since the last showing are not on screen yet. A click picks the line it
    // points at as shown, and the view stays there rather than running on under the pointer.
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    for (int i = 0; i < 100; ++i)
        memo.AppendLine(QStringLiteral("line %1").arg(i));
    QTRY_COMPARE(memo.LineAt(lastRow(memo)), 99);
    // A showing was just made: these wait for the next one, a quarter of a second on.
    for (int i = 100; i < 200; ++i)
        memo.AppendLine(QStringLiteral("line %1").arg(i));
    memo.Flush();
    const qsizetype top = memo.LineAt(row(memo, 0)), clicked = memo.LineAt(row(memo, 5));
    QVERIFY(clicked < 100);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, row(memo, 5));
    QTest::keyClicks(&memo, "X");
    QCOMPARE(memo.toPlainText().split(u'\n').at(clicked), QStringLiteral("Xline %1").arg(clicked));
    QCOMPARE(memo.LineAt(row(memo, 0)), top);
    memo.AppendLine("after");
    QTest::qWait(400);
    QCOMPARE(memo.LineAt(row(memo, 0)), top);
}

void TestWidgets::memoShowsAStreamRightWhileResized()
{
    // The view's images are made for its size and the screen's scale; resized again and again
    // while a stream is shown, what the display holds in the end is what the same lines give when
    // shown at once. Run on a screen scaled by 2 too (tst_widgets_xcb_scaled).
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("reads back what the X server shows");
    TMemo memo;
    memo.setGeometry(20, 20, 307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    for (int i = 0; i < 60; ++i) {
        for (int k = 0; k < 3; ++k)
            memo.AppendLine(QStringLiteral("line %1.%2 ").arg(i).arg(k) + QString((i * 7 + k) % 50, u'w'));
        if (i % 3 == 0)
            memo.resize(307 + (i % 4) * 37, 268 + (i % 5) * 13);
        QTest::qWait(i % 2 ? 5 : 40);
    }
    memo.resize(307, 268);
    QTest::qWait(400);

    TMemo atOnce;
    atOnce.setGeometry(360, 20, memo.width(), memo.height());
    for (const QString &line : memo.toPlainText().split(u'\n'))
        atOnce.AppendLine(line);
    atOnce.show();
    QVERIFY(QTest::qWaitForWindowExposed(&atOnce));
    QTest::qWait(100);
    QCOMPARE(onScreen(memo), onScreen(atOnce));
    QCOMPARE(memo.LineAt(lastRow(memo)), memo.LineCount() - 1);
}

void TestWidgets::memoWrapsLongLinesAtItsWidth()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QStringList words;
    for (int i = 0; i < 60; ++i)
        words << QStringLiteral("word%1").arg(i);
    memo.AppendLine(words.join(u' '));
    memo.AppendLine("next");
    memo.Flush();
    const auto rowsOfFirst = [&] {
        int rows = 0;
        while (memo.LineAt(row(memo, rows)) == 0)
            ++rows;
        return rows;
    };
    QTRY_COMPARE(memo.LineAt(row(memo, 0)), 0);
    const int narrow = rowsOfFirst();
    QVERIFY2(narrow >= 3, qPrintable(QString::number(narrow)));
    QCOMPARE(memo.LineAt(row(memo, narrow)), 1);
    memo.resize(614, 268);
    QTRY_VERIFY(rowsOfFirst() < narrow);
    QVERIFY(rowsOfFirst() >= narrow / 2 - 1);
    QCOMPARE(memo.toPlainText(), words.join(u' ') + "\nnext"); // wrapping adds no break
}

void TestWidgets::memoIsEditableByTheUser()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    memo.setFocus();
    memo.AppendLine("first");
    memo.AppendLine("second");
    memo.Flush();

    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&memo, "!");
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "typed");
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.toPlainText(), QStringLiteral("first\nsecond!\ntype"));

    // A click puts the cursor where it points; a shift-click selects up to there, and typing
    // replaces the selection, across lines.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, row(memo, 0) + QPoint(200, 0));
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(memo.SelectedText(), QStringLiteral("st"));
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, Qt::ShiftModifier, row(memo, 1) + QPoint(-1, 0));
    QCOMPARE(memo.SelectedText(), QStringLiteral("\n")); // from where the click was
    QTest::keyClicks(&memo, "X");
    QCOMPARE(memo.toPlainText(), QStringLiteral("firstXsecond!\ntype"));
    QTest::keyClick(&memo, Qt::Key_Delete);
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_Home);
    QTest::keyClick(&memo, Qt::Key_Backspace); // joins the line to the one before
    QCOMPARE(memo.toPlainText(), QStringLiteral("firstXecond!type"));

    // Lines that come in go on at the end, after what was typed; everything can be copied.
    if (QGuiApplication::platformName() == "wayland")
        QSKIP("Qt's Wayland clipboard keeps what it was given to the end of the process, which the "
              "asan preset reports as a leak; the offscreen and xcb runs check copying and pasting");
    memo.AppendLine("third");
    memo.Flush();
    QCOMPARE(memo.toPlainText(), QStringLiteral("firstXecond!type\nthird"));
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), memo.toPlainText());
    QTest::keyClick(&memo, Qt::Key_Delete);
    QCOMPARE(memo.toPlainText(), QString());
    QCOMPARE(memo.CharacterCount(), 0);
    QGuiApplication::clipboard()->setText("a\r\nb");
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QStringLiteral("a\nb"));
    QCOMPARE(memo.CharacterCount(), 3);
}

void TestWidgets::memoMovesAndDeletesByWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start"); // characters from the start
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("cursor"); // offset in the text after
    const QString words = "hello big world";
    const QKeySequence right(Qt::CTRL | Qt::Key_Right), left(Qt::CTRL | Qt::Key_Left);
    QTest::newRow("next word") << words << 0 << right << words << "" << 6;
    QTest::newRow("next word from inside one") << words << 7 << right << words << "" << 10;
    QTest::newRow("last word to the line end") << words << 10 << right << words << "" << 15;
    QTest::newRow("line end to the next line") << "ab cd\nef" << 5 << right << "ab cd\nef" << "" << 6;
    QTest::newRow("end of the log stays") << words << 15 << right << words << "" << 15;
    QTest::newRow("punctuation is a stop") << "foo.bar baz" << 0 << right << "foo.bar baz" << "" << 3;
    QTest::newRow("previous word") << words << 15 << left << words << "" << 10;
    QTest::newRow("previous from inside a word") << words << 8 << left << words << "" << 6;
    QTest::newRow("line start to the line before") << "ab\ncd" << 3 << left << "ab\ncd" << "" << 2;
    QTest::newRow("start of the log stays") << words << 0 << left << words << "" << 0;
    QTest::newRow("select next word") << words << 0 << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right) << words
                                      << "hello " << 6;
    QTest::newRow("select words back across a line")
        << "one two\nthree" << 13
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left, Qt::CTRL | Qt::SHIFT | Qt::Key_Left,
                        Qt::CTRL | Qt::SHIFT | Qt::Key_Left)
        << "one two\nthree" << "two\nthree" << 4;
    const QKeySequence backspace(Qt::CTRL | Qt::Key_Backspace), del(Qt::CTRL | Qt::Key_Delete);
    QTest::newRow("delete the word before") << words << 15 << backspace << "hello big " << "" << 10;
    QTest::newRow("delete to the word's start") << words << 8 << backspace << "hello g world" << "" << 6;
    QTest::newRow("delete the word after") << words << 0 << del << "big world" << "" << 0;
    QTest::newRow("delete to the word's end") << words << 7 << del << "hello bworld" << "" << 7;
    QTest::newRow("delete back over a break") << "ab\ncd" << 3 << backspace << "abcd" << "" << 2;
    QTest::newRow("delete on over a break") << "ab\ncd" << 2 << del << "abcd" << "" << 2;
    QTest::newRow("a selection is what goes")
        << words << 0 << QKeySequence(Qt::SHIFT | Qt::Key_Right, Qt::SHIFT | Qt::Key_Right, Qt::CTRL | Qt::Key_Backspace)
        << "llo big world" << "" << 0;
}

void TestWidgets::memoMovesAndDeletesByWord()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, after);
    QFETCH(QString, selected);
    QFETCH(int, cursor);
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    for (const QString &line : text.split(u'\n'))
        memo.AppendLine(line);
    memo.Flush();
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < start; ++i)
        QTest::keyClick(&memo, Qt::Key_Right);
    QTest::keySequence(&memo, keys);
    QCOMPARE(memo.toPlainText(), after);
    QCOMPARE(memo.SelectedText(), selected);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&memo);
    QCOMPARE(iface->textInterface()->cursorPosition(), cursor);
}

void TestWidgets::memoSelectsAWordOrALineByClicks()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    memo.AppendLine("first line here");
    memo.AppendLine("hello wonderful world");
    memo.AppendLine("last");
    memo.Flush();
    const QFontMetrics metrics = memo.fontMetrics();
    const auto at = [&](int i, const QString &before) {
        return QPoint(4 + metrics.horizontalAdvance(before), row(memo, i).y()); // 4: the margin
    };
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();

    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at(1, "hello won"));
    QCOMPARE(memo.SelectedText(), QStringLiteral("wonderful"));
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, at(1, "hello won")); // a third click
    QCOMPARE(memo.SelectedText(), QStringLiteral("hello wonderful world\n"));
    // The right half of a word's last character is still on the word.
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at(0, "firs") + QPoint(metrics.horizontalAdvance("t") * 3 / 4, 0));
    QCOMPARE(memo.SelectedText(), QStringLiteral("first"));
    // Past the end of a line is on its last word; the last line has no break to take.
    QTest::qWait(interval + 50);
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at(2, "last") + QPoint(40, 0));
    QCOMPARE(memo.SelectedText(), QStringLiteral("last"));
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, at(2, "last") + QPoint(40, 0));
    QCOMPARE(memo.SelectedText(), QStringLiteral("last"));
    // A click well after a double click is a click: it only moves the cursor.
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at(0, "first li"));
    QCOMPARE(memo.SelectedText(), QStringLiteral("line"));
    QTest::qWait(interval + 50);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, at(0, "first li"));
    QCOMPARE(memo.SelectedText(), QString());
    QTest::keyClicks(&memo, "X");
    QCOMPARE(memo.toPlainText(), QStringLiteral("first liXne here\nhello wonderful world\nlast"));
}

void TestWidgets::memoOffersItsSelectionAsThePrimarySelection()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("the primary selection is X's; Qt's Wayland clipboard keeps what it was given to the end of "
              "the process (a leak under asan), and offscreen has none");
    QClipboard *clipboard = QGuiApplication::clipboard();
    QVERIFY(clipboard->supportsSelection());
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.AppendLine("first line here");
    memo.AppendLine("hello wonderful world");
    memo.Flush();
    const QFontMetrics metrics = memo.fontMetrics();
    const auto at = [&](int i, const QString &before) {
        return QPoint(4 + metrics.horizontalAdvance(before), row(memo, i).y());
    };

    // By mouse: a drag, and a double click.
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, at(1, "hel"));
    QMouseEvent drag(QEvent::MouseMove, at(1, "hello wo"), memo.viewport()->mapToGlobal(at(1, "hello wo")),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo.viewport(), &drag);
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, at(1, "hello wo"));
    QCOMPARE(memo.SelectedText(), QStringLiteral("lo wo"));
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("lo wo"));
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at(0, "first li"));
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("line"));
    // By keyboard.
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("first line here"));
    // The clipboard is left as it was.
    QVERIFY(clipboard->text(QClipboard::Clipboard) != QStringLiteral("first line here"));

    // A middle click puts the cursor where it is and pastes there, without the selection going.
    QTest::mouseClick(memo.viewport(), Qt::MiddleButton, {}, at(1, "hello "));
    QCOMPARE(memo.toPlainText(), QStringLiteral("first line here\nhello first line herewonderful world"));
    QCOMPARE(memo.SelectedText(), QString());
    clipboard->setText("from elsewhere", QClipboard::Selection);
    QTest::mouseClick(memo.viewport(), Qt::MiddleButton, {}, at(0, ""));
    QCOMPARE(memo.toPlainText(), QStringLiteral("from elsewherefirst line here\nhello first line herewonderful world"));
    QTest::keyClicks(&memo, "!");
    QCOMPARE(memo.toPlainText().left(16), QStringLiteral("from elsewhere!f"));
}

namespace {

// The areas of a widget that were painted.
struct PaintLog : QObject {
    QList<QRegion> painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted << static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

void TestWidgets::memoBlinksItsCaretOnItsLineAlone()
{
    QStyleHints *hints = QGuiApplication::styleHints();
    const int flashTime = hints->cursorFlashTime();
    const auto restore = qScopeGuard([&] { hints->setCursorFlashTime(flashTime); });
    hints->setCursorFlashTime(400);
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // A Wayland client cannot ask to be active; the compositor makes a new window so.
    if (QGuiApplication::platformName() != "wayland") {
        memo.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&memo));
    }
    memo.setFocus();
    QTRY_VERIFY(memo.hasFocus());
    for (int i = 0; i < 40; ++i)
        memo.AppendLine(QStringLiteral("line %1").arg(i));
    memo.Flush();
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_Down); // the caret on the third row
    const int h = memo.RowHeight();
    const QRect caretRow(0, 2 * h, memo.viewport()->width(), h);
    const auto view = [&] { return memo.viewport()->grab().toImage(); };
    const auto outside = [&](QImage image) {
        QPainter(&image).fillRect(caretRow, Qt::black);
        return image;
    };

    // Solid right after the move, then off and on again, on the caret's row only.
    const QImage solid = view();
    QTRY_VERIFY_WITH_TIMEOUT(view() != solid, 1000);
    QCOMPARE(outside(view()), outside(solid));
    QTRY_VERIFY_WITH_TIMEOUT(view() == solid, 1000);

    // What a blink repaints: the caret's row, never the whole view. On X a blink goes to the
    // display as a showing does, without a repaint: there the display shows it.
    PaintLog log;
    memo.viewport()->installEventFilter(&log);
    const bool x11 = QGuiApplication::platformName() == "xcb";
    const QImage before = x11 ? onScreen(memo, rowsArea(memo)) : QImage();
    QTest::qWait(700);
    memo.viewport()->removeEventFilter(&log);
    if (x11) {
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(memo, rowsArea(memo)) != before, 1000);
        QCOMPARE(outside(onScreen(memo, rowsArea(memo))), outside(before));
    } else {
        QVERIFY2(log.painted.size() >= 2, qPrintable(QString::number(log.painted.size())));
    }
    for (const QRegion &region : log.painted)
        QCOMPARE(region.boundingRect(), caretRow);

    // A move shows it solid at once, wherever it blinked.
    QTRY_VERIFY_WITH_TIMEOUT(view() != solid, 1000);
    QTest::keyClick(&memo, Qt::Key_Right);
    QTest::keyClick(&memo, Qt::Key_Left);
    QCOMPARE(view(), solid);

    // Without focus nothing blinks and nothing is painted, once the view without a caret is.
    log.painted.clear();
    memo.viewport()->installEventFilter(&log);
    memo.clearFocus();
    QVERIFY(!memo.hasFocus());
    QTRY_VERIFY(!log.painted.isEmpty());
    const QImage unfocused = view();
    QVERIFY(unfocused != solid); // no caret
    log.painted.clear();
    QTest::qWait(700);
    QCOMPARE(log.painted.size(), 0);
    QCOMPARE(view(), unfocused);

    // A flash time of 0: the caret shows and stays.
    hints->setCursorFlashTime(0);
    log.painted.clear();
    memo.setFocus();
    QTRY_VERIFY(memo.hasFocus());
    QTRY_VERIFY(!log.painted.isEmpty());
    QCOMPARE(view(), solid);
    log.painted.clear();
    QTest::qWait(700);
    memo.viewport()->removeEventFilter(&log);
    QCOMPARE(log.painted.size(), 0);
    QCOMPARE(view(), solid);
}

void TestWidgets::memoTellsAScreenReaderItsText()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    memo.AppendLine("first");
    memo.AppendLine("second");
    memo.Flush();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().multiLine && iface->state().editable);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 12);
    QCOMPARE(text->text(0, 12), QStringLiteral("first\nsecond"));
    QCOMPARE(text->text(3, 8), QStringLiteral("st\nse"));
    text->setSelection(0, 6, 9);
    QCOMPARE(memo.SelectedText(), QStringLiteral("sec"));
    QCOMPARE(text->selectionCount(), 1);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(text->cursorPosition(), 12);
    QCOMPARE(text->selectionCount(), 0);
    const QPoint second = memo.viewport()->mapToGlobal(row(memo, 1));
    QCOMPARE(text->offsetAtPoint(second), 6);
    QCOMPARE(text->characterRect(6).top(), memo.viewport()->mapToGlobal(QPoint(0, memo.RowHeight())).y());
}

void TestWidgets::memoHoldsEverything()
{
    // Far more than one chunk of its store, and lines of every length up to the longest.
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QString text;
    for (int i = 0; i < 4000; ++i) {
        const QString line = QStringLiteral("%1 Юникод ").arg(i) + QString(i % 700, QChar(u'a' + i % 26));
        memo.AppendLine(line);
        text += (i ? "\n" : "") + line;
    }
    memo.Flush();
    QCOMPARE(memo.LineCount(), 4000);
    QCOMPARE(memo.CharacterCount(), text.size());
    QCOMPARE(memo.toPlainText(), text);
    memo.SelectAll();
    QCOMPARE(memo.SelectedText(), text);
}

void TestWidgets::heldLinesWaitForTheirHeadsABoundedTime()
{
    QStringList out;
    QElapsedTimer clock;
    QList<qint64> at;
    THeldLines lines([&](const QString &line) {
        out << line;
        at << clock.elapsed();
    });
    clock.start();
    TTextToCome late, never, quick;
    late.SetStandIn("old");
    lines.Add(late, ">1");
    lines.Add(TTextToCome::Now(QString()), "connected");
    lines.Add(late, ">2");
    lines.Add(never, ">3");
    QVERIFY(lines.Holding());
    QVERIFY(out.isEmpty());
    // The first head comes in time: its lines go out with it, up to the next that waits.
    QTimer::singleShot(200, [&] { late.Fill("new"); });
    QTRY_COMPARE(out, QStringList({"new>1", "connected", "new>2"}));
    // The next never comes: its line goes out by the bound with what stands in for it (nothing),
    // and the ones behind it with it; a line whose head has come in time keeps it.
    lines.Add(quick, ">4");
    quick.Fill("q");
    QTRY_COMPARE_WITH_TIMEOUT(out, QStringList({"new>1", "connected", "new>2", ">3", "q>4"}), 10000);
    QVERIFY2(at[3] >= THeldLines::kBoundMs - 50, qPrintable(QString::number(at[3])));
    QVERIFY(!lines.Holding());
    // A head that comes after its line went out rewrites nothing.
    never.Fill("too late");
    lines.Add(TTextToCome::Now("now"), ">5");
    QCOMPARE(out.size(), 6);
    QCOMPARE(out.last(), QStringLiteral("now>5"));
}

void TestWidgets::memoShowsANameThatCannotRewriteItsLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("plain"); // the shown name as plain characters, drawn the same
    QTest::newRow("right-to-left override") << "rlo\u202Eevil" << "\u2068rlo\\u202eevil\u2069"
                                            << "rlo\\u202eevil";
    QTest::newRow("escape sequence") << "esc\x1b[7mred" << "\u2068esc\\x1b[7mred\u2069" << "esc\\x1b[7mred";
    QTest::newRow("right-to-left letters") << "\u05D0\u05D1" << "\u2068\u05D0\u05D1\u2069" << "";
    QTest::newRow("line break, tag character")
        << QString("a\u2028b") + QString::fromUcs4(U"\U000E0041") << "\u2068a\\u2028b\\U000e0041\u2069"
        << "a\\u2028b\\U000e0041";
    QTest::newRow("plain") << "pc-a.lan" << "pc-a.lan" << "";
    QTest::newRow("none") << "" << "" << "";
}

// A chunk's bidi override or isolate, left open, reorders at most its own line after the name:
// the line after it is drawn as it is without it.
void TestWidgets::memoKeepsAChunksBidiControlsToItsLine()
{
    const auto shot = [](const QString &first) {
        TMemo memo;
        memo.resize(307, 120);
        memo.AppendLine(first);
        memo.AppendLine(QStringLiteral("localhost>abc def 123"));
        memo.Flush();
        memo.show();
        if (!QTest::qWaitForWindowExposed(&memo))
            return QImage(); // never shown: no picture to compare
        QTest::qWait(300);
        return memo.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage plain = shot(QStringLiteral("localhost>abc"));
    QVERIFY(!plain.isNull());
    const int h = [] { TMemo memo; return memo.RowHeight(); }();
    for (const QString &open : {QStringLiteral("\u202e"), QStringLiteral("\u202b"), QStringLiteral("\u2067"),
                                QStringLiteral("\u200f\u05d0")}) {
        const QImage with = shot(QStringLiteral("localhost>") + open + QStringLiteral("abc"));
        QVERIFY(!with.isNull());
        QCOMPARE(with.copy(0, h, with.width(), h), plain.copy(0, h, plain.width(), h));
        // The name keeps its place at the start of its own line.
        QCOMPARE(with.copy(0, 0, 40, h), plain.copy(0, 0, 40, h));
        // ... and the override does its work after it ("abc" drawn as "cba").
        if (open == QStringLiteral("\u202e"))
            QVERIFY(with.copy(0, 0, with.width(), h) != plain.copy(0, 0, plain.width(), h));
    }
}

void TestWidgets::memoShowsANameThatCannotRewriteItsLine()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, plain);
    QCOMPARE(THostNames::Shown(name), shown);
    const QString rest = QStringLiteral(">live;0-47\r\nnext");
    TMemo memo;
    memo.resize(400, 120);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.AppendLine(TTextToCome::Now(shown), rest);
    memo.Flush();
    QCOMPARE(memo.toPlainText(), shown + ">live;0-47\nnext"); // the chunk's text as it came
    if (QGuiApplication::platformName() != "xcb" || plain.isEmpty() || plain == name)
        return;
    // On the display the isolate's marks take no room, and the name changes nothing after it:
    // drawn as the same characters without them. The name as it came draws otherwise.
    TMemo same, raw;
    int y = memo.frameGeometry().bottom();
    for (auto [other, head] : {std::pair{&same, plain}, std::pair{&raw, name}}) {
        // Apart on the screen, which is what is read back.
        other->setGeometry(QRect(QPoint(memo.geometry().left(), y += 40), memo.size()));
        y = other->geometry().bottom();
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(other));
        other->AppendLine(TTextToCome::Now(head), rest);
        other->Flush();
    }
    const auto text = [](TMemo &m) { return HasInk(onScreen(m, rowsArea(m))); }; // the rows are drawn
    QTRY_VERIFY(text(memo) && text(same) && text(raw));
    QTRY_COMPARE(onScreen(memo, rowsArea(memo)), onScreen(same, rowsArea(same)));
    QVERIFY(onScreen(raw, rowsArea(raw)) != onScreen(same, rowsArea(same)));
}

void TestWidgets::statusBarPanels()
{
    TStatusBar bar;
    bar.setPanelWidths("100,50");
    bar.resize(307, 19);
    bar.show();
    QCOMPARE(bar.PanelCount(), 2);
    bar.SetPanelText(1, "Connections: 3");
    QCOMPARE(bar.PanelText(0), QString());
    QCOMPARE(bar.PanelText(1), QStringLiteral("Connections: 3"));
    const auto panels = bar.findChildren<QLabel *>();
    QCOMPARE(panels[1]->geometry().left(), 100);
    QCOMPARE(panels[1]->geometry().right(), 306); // the last one reaches the right edge
    bar.resize(500, 19);
    QCOMPARE(panels[1]->geometry().right(), 499);
}

void TestWidgets::speedButtonGlyphStrip()
{
    QTemporaryDir dir;
    // Two 2 x 2 images: red / blue over an olive bottom-left pixel, which must come out transparent.
    QImage strip(4, 2, QImage::Format_RGB32);
    strip.fill(qRgb(255, 0, 0));
    strip.setPixel(2, 0, qRgb(0, 0, 255));
    strip.setPixel(3, 0, qRgb(0, 0, 255));
    strip.setPixel(2, 1, qRgb(0, 0, 255));
    strip.setPixel(3, 1, qRgb(0, 0, 255));
    strip.setPixel(0, 1, qRgb(128, 128, 0));
    strip.setPixel(2, 1, qRgb(128, 128, 0));
    const QString path = dir.filePath("g.png");
    QVERIFY(strip.save(path));

    TSpeedButton button;
    button.setNumGlyphs(2);
    button.setGlyph(path);
    button.setHint("Выход");
    QCOMPARE(button.toolTip(), QStringLiteral("Выход"));
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    const QImage normal = button.icon().pixmap(QSize(2, 2), QIcon::Normal).toImage();
    const QImage disabled = button.icon().pixmap(QSize(2, 2), QIcon::Disabled).toImage();
    QCOMPARE(qAlpha(normal.pixel(0, 1)), 0);
    QCOMPARE(normal.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(qAlpha(disabled.pixel(0, 1)), 0);
    QCOMPARE(disabled.pixel(1, 0), qRgb(0, 0, 255));

    // On a screen scaled by 2, every pixel of the art is a sharp 2 x 2 block.
    const QImage sharp = button.icon().pixmap(QSize(2, 2), 2.0, QIcon::Normal).toImage();
    QCOMPARE(sharp.size(), QSize(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            QCOMPARE(sharp.pixel(x, y), normal.pixel(x / 2, y / 2));
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
