// The log as a text box under the keyboard and the mouse: where the caret goes, what the view
// shows as it goes, and what the user's edits do, as a stock plain text box does them.
#include "log/Memo.h"

#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The log's cursor and selection as offsets into its text, as a screen reader reads them.
QAccessibleTextInterface *text(TMemo &memo)
{
    return QAccessible::queryAccessibleInterface(&memo)->textInterface();
}

int cursor(TMemo &memo)
{
    return text(memo)->cursorPosition();
}

qsizetype cursorLine(TMemo &memo)
{
    return memo.toPlainText().left(cursor(memo)).count(u'\n');
}

void fill(TMemo &memo, const QStringList &lines)
{
    for (const QString &line : lines)
        memo.AppendLine(line);
    memo.Flush();
}

QStringList numbered(int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines;
}

int rowHeight(TMemo &memo)
{
    return memo.RowHeight();
}

QPoint row(TMemo &memo, int i)
{
    return QPoint(5, i * rowHeight(memo) + rowHeight(memo) / 2);
}

int visibleRows(TMemo &memo)
{
    return memo.viewport()->height() / rowHeight(memo);
}

qsizetype topLine(TMemo &memo)
{
    return memo.LineAt(row(memo, 0));
}

qsizetype bottomLine(TMemo &memo)
{
    return memo.LineAt(row(memo, visibleRows(memo) - 1));
}

// A wheel turn: the angle in notches and a touchpad's pixels in rows (up: positive, as Qt gives
// them), and whether Ctrl is held.
struct Turn {
    double angleNotches = 0;
    double pixelRows = 0;
    bool ctrl = false;
};

} // namespace

Q_DECLARE_METATYPE(Turn)

class TestMemoEditing : public QObject {
    Q_OBJECT

private slots:
    void caretAtTheEndStaysAtTheEnd();
    void focusFromTheKeyboardKeepsTheView();
    void aClickThatBringsFocusPicksTheLineShown();
    void pagesMoveTheViewAndTheCaretWithIt();
    void wheelScrollsByRowsAsTheStockBox_data();
    void wheelScrollsByRowsAsTheStockBox();
    void aDragHeldOutsideScrollsUntilReleased();
    void arrowsEndASelectionAtItsEdge_data();
    void arrowsEndASelectionAtItsEdge();
    void upAndDownKeepTheColumnTheyStartedIn();
    void homeAndEndGoToTheEndsOfAWrappedRow();
    void movesAndDeletesKeepCharactersWhole_data();
    void movesAndDeletesKeepCharactersWhole();
    void undoAndRedoTheUsersOwnEdits_data();
    void undoAndRedoTheUsersOwnEdits();
    void receivedLinesAreNotUndone();
    void contextMenuIsTheStockOne();
    void inputMethodComposesAtTheCaret();
    void inputMethodIsAnswered();
    void wheelTurnsAddUp_data();
    void wheelTurnsAddUp();
    void aNewPaletteShowsAtOnce();
};

void TestMemoEditing::caretAtTheEndStaysAtTheEnd()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    fill(memo, numbered(5));
    QCOMPARE(cursor(memo), memo.CharacterCount()); // the empty log's caret was at its end
    QTest::keyClicks(&memo, "X");
    QCOMPARE(memo.toPlainText().section(u'\n', -1), QStringLiteral("line 4X"));
    fill(memo, numbered(100));
    QCOMPARE(cursor(memo), memo.CharacterCount());
    QTRY_COMPARE(bottomLine(memo), 104);

    // A caret put elsewhere stays where it was put.
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    fill(memo, {"after"});
    QCOMPARE(cursor(memo), 0);
    QTest::keyClicks(&memo, "Y");
    QVERIFY(memo.toPlainText().startsWith("Yline 0\n"));
    QVERIFY(memo.toPlainText().endsWith("\nafter"));
}

void TestMemoEditing::focusFromTheKeyboardKeepsTheView()
{
    QWidget window;
    auto *memo = new TMemo(&window);
    auto *edit = new QLineEdit(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(memo);
    layout->addWidget(edit);
    window.resize(307, 300);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    fill(*memo, numbered(100));
    QTRY_COMPARE(bottomLine(*memo), 99);

    QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(memo->hasFocus());
    QCOMPARE(bottomLine(*memo), 99);
    QTest::keyClick(memo, Qt::Key_Up);
    QCOMPARE(cursorLine(*memo), 98);
    QCOMPARE(bottomLine(*memo), 99);
}

void TestMemoEditing::aClickThatBringsFocusPicksTheLineShown()
{
    // The click gives the log focus, which draws it anew with a caret: lines that came since the
    // last showing must not slide under the pointer meanwhile.
    QWidget window;
    auto *memo = new TMemo(&window);
    auto *edit = new QLineEdit(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(memo);
    layout->addWidget(edit);
    window.resize(307, 300);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    fill(*memo, numbered(100));
    QTRY_COMPARE(bottomLine(*memo), 99);
    fill(*memo, numbered(100)); // shown at the next showing, a quarter of a second on
    const qsizetype clicked = memo->LineAt(row(*memo, 2));
    QVERIFY(clicked < 100);
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, row(*memo, 2));
    QVERIFY(memo->hasFocus());
    QCOMPARE(cursorLine(*memo), clicked);
    QCOMPARE(memo->LineAt(row(*memo, 2)), clicked);
}

void TestMemoEditing::pagesMoveTheViewAndTheCaretWithIt()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    fill(memo, numbered(100));
    const int v = visibleRows(memo);
    QVERIFY(3 * v < 100);
    QTRY_COMPARE(bottomLine(memo), 99);

    // The caret keeps its row of the view; the view moves a page each way.
    QTest::keyClick(&memo, Qt::Key_PageUp);
    QCOMPARE(topLine(memo), 100 - 2 * v);
    QCOMPARE(cursorLine(memo), 99 - v);
    QTest::keyClick(&memo, Qt::Key_PageUp);
    QCOMPARE(topLine(memo), 100 - 3 * v);
    QCOMPARE(cursorLine(memo), 99 - 2 * v);
    QTest::keyClick(&memo, Qt::Key_PageDown);
    QCOMPARE(topLine(memo), 100 - 2 * v);
    QCOMPARE(cursorLine(memo), 99 - v);
    QTest::keyClick(&memo, Qt::Key_PageDown, Qt::ShiftModifier);
    QCOMPARE(bottomLine(memo), 99);
    QCOMPARE(cursorLine(memo), 99);
    QCOMPARE(memo.SelectedText().count(u'\n'), v);

    // At the ends the view stays and the caret goes to the first or the last row.
    QTest::keyClick(&memo, Qt::Key_PageDown);
    QCOMPARE(bottomLine(memo), 99);
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_PageUp);
    QCOMPARE(topLine(memo), 0);
    QCOMPARE(cursorLine(memo), 0);

    // A caret out of view is brought into it first, then paged from there.
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_PageUp);
    QTest::keyClick(&memo, Qt::Key_PageUp);
    const int caret = cursor(memo);
    memo.verticalScrollBar()->setValue(0);
    QCOMPARE(topLine(memo), 0);
    QTest::keyClick(&memo, Qt::Key_PageDown);
    QCOMPARE(topLine(memo), 100 - 2 * v);
    QVERIFY(cursor(memo) > caret);
}

void TestMemoEditing::wheelScrollsByRowsAsTheStockBox_data()
{
    QTest::addColumn<int>("rowsANotch"); // the desktop's setting
    QTest::addColumn<QList<Turn>>("turns");
    QTest::addColumn<QList<int>>("tops"); // the first line in view after each, from line 50
    QTest::newRow("notches") << 3 << QList<Turn>{{-1}, {-2}, {1}} << QList<int>{53, 59, 56};
    QTest::newRow("the desktop's rows a notch") << 5 << QList<Turn>{{-1}, {1}} << QList<int>{55, 50};
    QTest::newRow("parts of a notch add up")
        << 3 << QList<Turn>{{-0.25}, {-0.25}, {-0.25}, {-0.25}, {-1.0 / 3}} << QList<int>{50, 51, 52, 53, 54};
    QTest::newRow("a turn back drops the part before")
        << 3 << QList<Turn>{{-0.5}, {1.0 / 6}, {1.0 / 6}} << QList<int>{51, 51, 50};
    // A touchpad's pixels rule over the angle it gives with them.
    QTest::newRow("touchpad pixels") << 3 << QList<Turn>{{-1, -0.5}, {-1, -0.5}, {0, 2}} << QList<int>{50, 51, 49};
    QTest::newRow("ctrl: a page a notch") << 3 << QList<Turn>{{-1, 0, true}, {1, 0, true}} << QList<int>{-1, 50};
    QTest::newRow("no more than a page at once") << 3 << QList<Turn>{{-10}} << QList<int>{-1};
}

void TestMemoEditing::wheelScrollsByRowsAsTheStockBox()
{
    QFETCH(int, rowsANotch);
    QFETCH(QList<Turn>, turns);
    QFETCH(QList<int>, tops);
    const int before = QApplication::wheelScrollLines();
    QApplication::setWheelScrollLines(rowsANotch);
    const auto restore = qScopeGuard([&] { QApplication::setWheelScrollLines(before); });
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    fill(memo, numbered(200));
    QTRY_COMPARE(bottomLine(memo), 199);
    QTRY_COMPARE(memo.verticalScrollBar()->maximum(), 200 - visibleRows(memo));
    memo.verticalScrollBar()->setValue(50);
    QTRY_COMPARE(topLine(memo), 50);
    const int h = rowHeight(memo);
    const QPoint at = row(memo, 2);
    for (int i = 0; i < turns.size(); ++i) {
        const Turn &t = turns[i];
        QWheelEvent wheel(at, memo.viewport()->mapToGlobal(at), QPoint(0, qRound(t.pixelRows * h)),
                          QPoint(0, qRound(t.angleNotches * 120)), Qt::NoButton,
                          t.ctrl ? Qt::ControlModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(memo.viewport(), &wheel);
        // -1: a page down from line 50.
        QCOMPARE(topLine(memo), tops[i] < 0 ? 50 + visibleRows(memo) : tops[i]);
    }
}

// Held below the view, a drag goes on selecting, a row at a time, until the button is let go.
void TestMemoEditing::aDragHeldOutsideScrollsUntilReleased()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    fill(memo, numbered(500));
    QTRY_COMPARE(bottomLine(memo), 499);
    QTRY_COMPARE(memo.verticalScrollBar()->maximum(), 500 - visibleRows(memo));
    memo.verticalScrollBar()->setValue(0);
    QTRY_COMPARE(topLine(memo), 0);
    QWidget *view = memo.viewport();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, row(memo, 1).y()));
    const QPoint below(5, view->height() + rowHeight(memo));
    QCursor::setPos(view->mapToGlobal(below));
    QMouseEvent move(QEvent::MouseMove, below, view->mapToGlobal(below), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTRY_VERIFY(topLine(memo) > 5);
    QTRY_VERIFY(topLine(memo) > 10); // on its own, with no more moves
    QTest::mouseRelease(view, Qt::LeftButton, {}, below);
    const qsizetype top = topLine(memo);
    const QString selected = memo.SelectedText();
    QVERIFY(selected.startsWith("line 1\n"));
    // What it ended on is in view, and the view stays.
    QCOMPARE(selected.count(u'\n'), bottomLine(memo) - 1);
    QTest::qWait(300);
    QCOMPARE(topLine(memo), top);
    QCOMPARE(memo.SelectedText(), selected);
}

void TestMemoEditing::arrowsEndASelectionAtItsEdge_data()
{
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("selected");
    const int shift = int(Qt::ShiftModifier);
    QTest::newRow("right to the end") << 2 << 5 << int(Qt::Key_Right) << 0 << 5 << "";
    QTest::newRow("left to the start") << 2 << 5 << int(Qt::Key_Left) << 0 << 2 << "";
    QTest::newRow("right, selected backwards") << 5 << 2 << int(Qt::Key_Right) << 0 << 5 << "";
    QTest::newRow("left, selected backwards") << 5 << 2 << int(Qt::Key_Left) << 0 << 2 << "";
    QTest::newRow("left over a line break") << 3 << 14 << int(Qt::Key_Left) << 0 << 3 << "";
    QTest::newRow("shift still moves the caret") << 2 << 5 << int(Qt::Key_Right) << shift << 6 << "llo ";
    QTest::newRow("no selection: a character") << 5 << 5 << int(Qt::Key_Left) << 0 << 4 << "";
}

void TestMemoEditing::arrowsEndASelectionAtItsEdge()
{
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, after);
    QFETCH(QString, selected);
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    fill(memo, {"hello world", "second"});
    text(memo)->setSelection(0, anchor, position);
    QTest::keyClick(&memo, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(cursor(memo), after);
    QCOMPARE(memo.SelectedText(), selected);
}

void TestMemoEditing::upAndDownKeepTheColumnTheyStartedIn()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    fill(memo, {"0123456789abc", "01", "", "0123456789xyz"});
    text(memo)->setCursorPosition(10);
    QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(cursor(memo), 14 + 2); // the short line's end
    QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(cursor(memo), 17);
    QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(cursor(memo), 18 + 10); // the column it started in
    QTest::keyClick(&memo, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(cursor(memo), 10);
    QCOMPARE(memo.SelectedText(), QStringLiteral("abc\n01\n\n0123456789"));
    // A move along the line starts a new column.
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_Left);
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(cursor(memo), 18 + 1);
    // Typing does too (a glyph of the line below, so that its column is the same in any font).
    text(memo)->setCursorPosition(10);
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClicks(&memo, "2");
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(cursor(memo), 19 + 3);
}

void TestMemoEditing::homeAndEndGoToTheEndsOfAWrappedRow()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QStringList words;
    for (int i = 0; i < 60; ++i)
        words << QStringLiteral("word%1").arg(i);
    const QString line = words.join(u' ');
    fill(memo, {line, "next"});
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_Home);
    const int start = cursor(memo);
    QVERIFY2(start > 0 && line[start - 1] == u' ' && line[start] == u'w', qPrintable(QString::number(start)));
    QTest::keyClick(&memo, Qt::Key_End);
    const int end = cursor(memo);
    QVERIFY2(end > start && end < line.size() && line[end] == u' ', qPrintable(QString::number(end)));
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(memo.SelectedText(), line.mid(start, end - start));
    QVERIFY(!memo.SelectedText().contains(u' ') || memo.SelectedText().count(u' ') < 59);
    // The next row starts after the blank where this one ends.
    text(memo)->setCursorPosition(end);
    QTest::keyClick(&memo, Qt::Key_Down);
    QTest::keyClick(&memo, Qt::Key_Home);
    QVERIFY(cursor(memo) > end);
    // On the last row, End is the line's end.
    text(memo)->setCursorPosition(line.size() - 1);
    QTest::keyClick(&memo, Qt::Key_Home);
    QVERIFY(cursor(memo) > end);
    QTest::keyClick(&memo, Qt::Key_End);
    QCOMPARE(cursor(memo), line.size());
}

void TestMemoEditing::movesAndDeletesKeepCharactersWhole_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("position");
    const QString emoji = QStringLiteral("a\U0001F600b"), accent = QStringLiteral("e\u0301x");
    const QString family = QStringLiteral("a\U0001F469\u200D\U0001F467b"); // one grapheme of 5 units
    QTest::newRow("right over an emoji") << emoji << 1 << int(Qt::Key_Right) << emoji << 3;
    QTest::newRow("left over an emoji") << emoji << 3 << int(Qt::Key_Left) << emoji << 1;
    QTest::newRow("backspace an emoji") << emoji << 3 << int(Qt::Key_Backspace) << "ab" << 1;
    QTest::newRow("delete an emoji") << emoji << 1 << int(Qt::Key_Delete) << "ab" << 1;
    QTest::newRow("right over a letter with its accent") << accent << 0 << int(Qt::Key_Right) << accent << 2;
    QTest::newRow("left over a letter with its accent") << accent << 2 << int(Qt::Key_Left) << accent << 0;
    QTest::newRow("delete a letter with its accent") << accent << 0 << int(Qt::Key_Delete) << "x" << 0;
    // As in the stock box, Backspace takes the accent off and leaves the letter.
    QTest::newRow("backspace an accent") << accent << 2 << int(Qt::Key_Backspace) << "ex" << 1;
    QTest::newRow("right over a joined sequence") << family << 1 << int(Qt::Key_Right) << family << 6;
    QTest::newRow("left over a joined sequence") << family << 6 << int(Qt::Key_Left) << family << 1;
}

void TestMemoEditing::movesAndDeletesKeepCharactersWhole()
{
    QFETCH(QString, line);
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(QString, after);
    QFETCH(int, position);
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    fill(memo, {line});
    text(memo)->setCursorPosition(start);
    QTest::keyClick(&memo, Qt::Key(key));
    QCOMPARE(memo.toPlainText(), after);
    QCOMPARE(cursor(memo), position);
}

void TestMemoEditing::undoAndRedoTheUsersOwnEdits_data()
{
    QTest::addColumn<QKeySequence>("redo");
    QTest::newRow("ctrl+shift+z") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    QTest::newRow("ctrl+y") << QKeySequence(Qt::CTRL | Qt::Key_Y);
    QTest::newRow("the platform's redo") << QKeySequence(QKeySequence::Redo);
}

void TestMemoEditing::undoAndRedoTheUsersOwnEdits()
{
    QFETCH(QKeySequence, redo);
    const QKeySequence undo(Qt::CTRL | Qt::Key_Z);
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    fill(memo, {"abc", "def"});
    QTest::keySequence(&memo, undo); // nothing of the user's yet
    QCOMPARE(memo.toPlainText(), QStringLiteral("abc\ndef"));

    // Typing is one step, even across moves, as long as it goes on where it stopped.
    text(memo)->setCursorPosition(3);
    QTest::keyClicks(&memo, "xyz");
    QTest::keyClick(&memo, Qt::Key_Left);
    QTest::keyClick(&memo, Qt::Key_Right);
    QTest::keyClicks(&memo, "q");
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxyzq\ndef"));
    QTest::keySequence(&memo, undo);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abc\ndef"));
    QCOMPARE(cursor(memo), 3); // where the typing began
    QTest::keySequence(&memo, redo);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxyzq\ndef"));
    QCOMPARE(cursor(memo), 7);

    // A run of Backspace is one step; undone, the cursor is after what came back.
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxy\ndef"));
    QTest::keySequence(&memo, undo);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxyzq\ndef"));
    QCOMPARE(cursor(memo), 7);
    QCOMPARE(memo.SelectedText(), QString());

    // A cut across a line break, and a line break typed, are steps of their own.
    text(memo)->setSelection(0, 5, 9);
    // Qt's Wayland clipboard keeps what it was given to the end of the process (a leak under
    // asan): there the selection goes by Delete.
    if (QGuiApplication::platformName() == "wayland")
        QTest::keyClick(&memo, Qt::Key_Delete);
    else
        QTest::keyClick(&memo, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxyef"));
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "n");
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxy\nnef"));
    QTest::keySequence(&memo, undo);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxy\nef"));
    QTest::keySequence(&memo, undo);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxyef"));
    QTest::keySequence(&memo, undo);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxyzq\ndef"));
    QCOMPARE(cursor(memo), 9);
    QTest::keySequence(&memo, redo);
    QTest::keySequence(&memo, redo);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxy\nef"));
    // A new edit ends what could be redone.
    QTest::keyClicks(&memo, "!");
    QTest::keySequence(&memo, redo);
    QCOMPARE(memo.toPlainText(), QStringLiteral("abcxy\n!ef"));
}

void TestMemoEditing::receivedLinesAreNotUndone()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    fill(memo, {"first"});
    QTest::keyClicks(&memo, " typed");
    fill(memo, {"came", "in"});
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QStringLiteral("first\ncame\nin"));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QStringLiteral("first\ncame\nin"));
    QTest::keyClick(&memo, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QStringLiteral("first typed\ncame\nin"));
}

namespace {

struct Entry {
    QString name, text;
    bool enabled;
    bool operator==(const Entry &o) const { return name == o.name && text == o.text && enabled == o.enabled; }
};

QList<Entry> entries(const QMenu *menu)
{
    QList<Entry> list;
    for (const QAction *action : menu->actions())
        list << Entry{action->objectName(), action->text(), action->isEnabled()};
    return list;
}

// The log's context menu, as it pops up at a right click.
QMenu *contextMenu(TMemo &memo)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), memo.viewport()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(memo.viewport(), &event);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

} // namespace

void TestMemoEditing::contextMenuIsTheStockOne()
{
    if (QGuiApplication::platformName() == "wayland")
        QSKIP("a popup needs pointer input on Wayland");
    TMemo memo;
    QPlainTextEdit plain;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    const auto same = [&] {
        QMenu *menu = contextMenu(memo);
        if (!menu)
            return false;
        std::unique_ptr<QMenu> stock(plain.createStandardContextMenu());
        const bool equal = entries(menu) == entries(stock.get());
        if (!equal) {
            for (const Entry &e : entries(menu))
                qInfo() << "log:" << e.name << e.text << e.enabled;
            for (const Entry &e : entries(stock.get()))
                qInfo() << "stock:" << e.name << e.text << e.enabled;
        }
        menu->close();
        return equal;
    };
    // Empty, nothing to undo, nothing to paste: only what can act is enabled.
    QVERIFY(same());

    // Text, a selection, an edit to undo, text to paste.
    fill(memo, {"hello world"});
    plain.setPlainText("hello world");
    QTest::keyClicks(&memo, "!");
    QTest::keyClicks(&plain, "!");
    text(memo)->setSelection(0, 0, 5);
    QTextCursor c = plain.textCursor();
    c.setPosition(0);
    c.setPosition(5, QTextCursor::KeepAnchor);
    plain.setTextCursor(c);
    clipboard->setText("clip");
    QVERIFY(same());

    // Each entry acts: Delete takes the selection, Undo brings it back, Redo takes it again.
    const auto trigger = [&](const char *name) {
        QMenu *menu = contextMenu(memo);
        QVERIFY(menu);
        QAction *action = menu->findChild<QAction *>(QLatin1String(name));
        QVERIFY(action);
        action->trigger();
        menu->close();
    };
    trigger("edit-delete");
    QCOMPARE(memo.toPlainText(), QStringLiteral(" world!"));
    trigger("edit-undo");
    QCOMPARE(memo.toPlainText(), QStringLiteral("hello world!"));
    trigger("edit-redo");
    QCOMPARE(memo.toPlainText(), QStringLiteral(" world!"));
    trigger("edit-paste");
    QCOMPARE(memo.toPlainText(), QStringLiteral("clip world!"));
    trigger("select-all");
    QCOMPARE(memo.SelectedText(), memo.toPlainText());
    trigger("edit-cut");
    QCOMPARE(memo.toPlainText(), QString());
    QCOMPARE(clipboard->text(), QStringLiteral("clip world!"));
    clipboard->clear();
}

namespace {

// What the view shows, without a caret (neither log has focus).
QImage view(TMemo &memo)
{
    return memo.viewport()->grab().toImage();
}

void compose(TMemo &memo, const QString &preedit, int cursor, const QString &commit = QString())
{
    QList<QInputMethodEvent::Attribute> attributes{{QInputMethodEvent::Cursor, cursor, 1, QVariant()}};
    QInputMethodEvent event(preedit, attributes);
    if (!commit.isEmpty())
        event.setCommitString(commit);
    QApplication::sendEvent(&memo, &event);
}

} // namespace

void TestMemoEditing::inputMethodComposesAtTheCaret()
{
    TMemo memo, typed;
    for (TMemo *m : {&memo, &typed}) {
        m->setFocusPolicy(Qt::NoFocus); // no caret in either, whichever window the desktop activates
        m->resize(307, 268);
        m->show();
        QVERIFY(QTest::qWaitForWindowExposed(m));
    }
    fill(memo, {"first", "abxy"});
    fill(typed, {"first", "abcdxy"});
    text(memo)->setCursorPosition(8); // after "ab"

    // Shown where the caret is, and not in the text.
    compose(memo, "cd", 2);
    QCOMPARE(memo.toPlainText(), QStringLiteral("first\nabxy"));
    QTRY_COMPARE(view(memo), view(typed));
    const QRect caret = memo.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int advance = memo.fontMetrics().horizontalAdvance("abcd");
    QVERIFY2(qAbs(caret.x() - memo.viewport()->x() - 4 - advance) <= 1, qPrintable(QString::number(caret.x())));

    // Composing on, then committing: the text has it, the view is as before.
    compose(memo, "c", 1);
    QVERIFY(view(memo) != view(typed));
    compose(memo, QString(), 0, "cd");
    QCOMPARE(memo.toPlainText(), QStringLiteral("first\nabcdxy"));
    QCOMPARE(cursor(memo), 10);
    QTRY_COMPARE(view(memo), view(typed));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier); // what was committed is an edit
    QCOMPARE(memo.toPlainText(), QStringLiteral("first\nabxy"));

    // Lines that come while a word is composed at the end: it goes on at the end with the caret.
    TMemo end, endTyped;
    for (TMemo *m : {&end, &endTyped}) {
        m->setFocusPolicy(Qt::NoFocus);
        m->resize(307, 268);
        m->show();
        QVERIFY(QTest::qWaitForWindowExposed(m));
    }
    fill(end, {"first"});
    compose(end, "ab", 2);
    fill(end, {"came"});
    fill(endTyped, {"first", "cameab"});
    QCOMPARE(end.toPlainText(), QStringLiteral("first\ncame"));
    QTRY_COMPARE(view(end), view(endTyped));
    compose(end, QString(), 0, "ab");
    QCOMPARE(end.toPlainText(), QStringLiteral("first\ncameab"));

    // A replacement around the cursor, as some input methods send.
    QInputMethodEvent replace(QString(), {});
    replace.setCommitString("XY", -2, 2);
    QApplication::sendEvent(&memo, &replace);
    QCOMPARE(memo.toPlainText(), QStringLiteral("first\nXYxy"));
}

void TestMemoEditing::inputMethodIsAnswered()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    fill(memo, {"first", "hello world"});
    text(memo)->setSelection(0, 3, 12); // "st\nhello "
    QCOMPARE(memo.inputMethodQuery(Qt::ImEnabled).toBool(), true);
    QCOMPARE(memo.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("hello world"));
    QCOMPARE(memo.inputMethodQuery(Qt::ImCursorPosition).toInt(), 6);
    QCOMPARE(memo.inputMethodQuery(Qt::ImAnchorPosition).toInt(), -3); // on the line before
    QCOMPARE(memo.inputMethodQuery(Qt::ImCurrentSelection).toString(), QStringLiteral("st\nhello "));
    QCOMPARE(memo.inputMethodQuery(Qt::ImAbsolutePosition).toInt(), 12);
    QCOMPARE(memo.inputMethodQuery(Qt::ImTextBeforeCursor).toString(), QStringLiteral("first\nhello "));
    QCOMPARE(memo.inputMethodQuery(Qt::ImTextAfterCursor).toString(), QStringLiteral("world"));
    QCOMPARE(memo.inputMethodQuery(Qt::ImFont).value<QFont>(), memo.font());
    // The caret's rectangle: on its row, at its x, in the log's own coordinates.
    const QRect caret = memo.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QPoint view = memo.viewport()->pos();
    QCOMPARE(caret.top(), view.y() + rowHeight(memo));
    QCOMPARE(caret.height(), rowHeight(memo));
    QVERIFY(qAbs(caret.left() - view.x() - 4 - memo.fontMetrics().horizontalAdvance("hello ")) <= 1);
    const QRect anchor = memo.inputMethodQuery(Qt::ImAnchorRectangle).toRect();
    QCOMPARE(anchor.top(), view.y());
    // The same as a stock box gives, where they share the font and the margins.
    QPlainTextEdit plain;
    plain.setPlainText("first\nhello world");
    QTextCursor c = plain.textCursor();
    c.setPosition(3);
    c.setPosition(12, QTextCursor::KeepAnchor);
    plain.setTextCursor(c);
    for (Qt::InputMethodQuery query : {Qt::ImSurroundingText, Qt::ImCursorPosition, Qt::ImAnchorPosition,
                                       Qt::ImAbsolutePosition, Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor})
        QCOMPARE(memo.inputMethodQuery(query), plain.inputMethodQuery(query));
}

void TestMemoEditing::wheelTurnsAddUp_data()
{
    // Each row: wheel events (an angle delta, or pixels where the second column says so), and how
    // many rows up the view has moved after each.
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<bool>("pixels");
    QTest::addColumn<QList<int>>("rowsUp");
    QTest::newRow("a notch: the desktop's lines") << QList<int>{120} << false << QList<int>{3};
    QTest::newRow("notch by notch") << QList<int>{120, 120, -120} << false << QList<int>{3, 6, 3};
    QTest::newRow("a high-resolution wheel") << QList<int>{40, 40, 40} << false << QList<int>{1, 2, 3};
    QTest::newRow("smaller steps add up") << QList<int>{15, 15, 15, 15, 15, 15} << false
                                          << QList<int>{0, 0, 1, 1, 1, 2};
    QTest::newRow("turned back, the part is dropped") << QList<int>{30, -60} << false << QList<int>{0, -1};
    // In rows of the font's height: h means one row.
    QTest::newRow("touchpad pixels") << QList<int>{2, 1} << true << QList<int>{2, 3};
    QTest::newRow("touchpad, half rows") << QList<int>{-1, -1} << true << QList<int>{0, -1};
}

void TestMemoEditing::wheelTurnsAddUp()
{
    QFETCH(QList<int>, deltas);
    QFETCH(bool, pixels);
    QFETCH(QList<int>, rowsUp);
    QStyleHints *hints = QGuiApplication::styleHints();
    const int lines = hints->wheelScrollLines();
    const auto restore = qScopeGuard([&] { hints->setWheelScrollLines(lines); });
    hints->setWheelScrollLines(3);
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    fill(memo, numbered(100));
    QTRY_COMPARE(bottomLine(memo), 99);
    QTest::keyClick(&memo, Qt::Key_PageUp); // room to go down too
    const qsizetype top = topLine(memo);
    const int h = rowHeight(memo);
    for (int i = 0; i < deltas.size(); ++i) {
        // Half rows for the pixel row that asks for them: -1 there is half a row down.
        const QPoint pixel = !pixels ? QPoint() : QPoint(0, deltas[i] == -1 ? -h / 2 - 1 : deltas[i] * h);
        const QPoint angle(0, pixels ? pixel.y() : deltas[i]);
        QWheelEvent wheel(QPointF(20, 20), memo.viewport()->mapToGlobal(QPointF(20, 20)), pixel, angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(memo.viewport(), &wheel);
        QCOMPARE(top - topLine(memo), rowsUp[i]);
    }
}

void TestMemoEditing::aNewPaletteShowsAtOnce()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    fill(memo, {"one line"});
    const QPoint below(100, memo.viewport()->height() - 5);
    QTRY_COMPARE(view(memo).pixelColor(below), memo.palette().color(QPalette::Base));
    QPalette dark = memo.palette();
    dark.setColor(QPalette::Base, QColor(20, 30, 40));
    dark.setColor(QPalette::Text, QColor(220, 220, 220));
    memo.setPalette(dark);
    QTRY_COMPARE(view(memo).pixelColor(below), QColor(20, 30, 40));
    memo.setStyleSheet("TMemo { background: rgb(90, 10, 10); }");
    QTRY_COMPARE(view(memo).pixelColor(below), QColor(90, 10, 10));
}

QTEST_MAIN(TestMemoEditing)
#include "tst_memo_editing.moc"
