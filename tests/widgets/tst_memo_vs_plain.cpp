// The log beside Qt's own text box: the same lines and the same keys, clicks, wheel turns and
// input-method events go to a TMemo and to a QPlainTextEdit of the same size and font, and after
// every step the two must agree on what a user and a screen reader meet. A row where the log is
// behind names the gap per aspect; the check then fails as expected, and passes (which QtTest
// reports as XPASS, a failure) the moment the gap is closed: remove the row's gap then.

#include "log/Memo.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QtTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <functional>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What is compared after each step; a row's gaps name the aspects the log is behind in.
enum Aspect {
    Text,         // the text
    Cursor,       // cursor and selection
    Clipboard,    // the clipboard, and X's primary selection
    View,         // the first line in view
    Scrolling,    // a drag held below the box keeps scrolling
    Events,       // what a screen reader is told: caret, selection and text events
    Answers,      // what a screen reader asks: line and word around the caret, the caret's box
    Runs,         // attribute runs around the caret, the editable-text interface
    InputMethod,  // inputMethodQuery at the caret; a preedit shows
    Menu,         // the context menu: entries, enabled states, shortcuts
    Paint,        // the view's background after a palette change
    AspectCount
};
const char *const kAspectNames[] = {"text", "cursor", "clipboard", "view", "scrolling", "events",
                                    "answers", "runs", "input method", "menu", "paint"};
using Gaps = QMap<int, QString>;
using Snapshot = std::array<QString, AspectCount>;

// A text as a report shows it: long ones by their ends, length and line breaks.
QString brief(const QString &text)
{
    if (text.size() <= 60)
        return text;
    return QStringLiteral("%1...(%2 characters, %3 line breaks)...%4")
        .arg(text.left(25)).arg(text.size()).arg(text.count(u'\n')).arg(text.right(25));
}

// Accessibility events, as a screen reader would get them, per object.
QHash<QObject *, QStringList> *eventLog = nullptr;

void recordEvent(QAccessibleEvent *event)
{
    if (!eventLog || !eventLog->contains(event->object()))
        return;
    QString what;
    switch (event->type()) {
    case QAccessible::TextCaretMoved:
        what = QStringLiteral("caret %1").arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        break;
    case QAccessible::TextSelectionChanged: {
        auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        what = QStringLiteral("selection %1-%2")
                   .arg(qMin(e->selectionStart(), e->selectionEnd()))
                   .arg(qMax(e->selectionStart(), e->selectionEnd()));
        break;
    }
    // Insert, remove and replace are one thing to a reader: what is there now, from where. Qt's
    // box gives a line break as U+2029, the log as its text has it.
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        what = QStringLiteral("text at %1: \"%2\"").arg(e->changePosition()).arg(brief(QString(e->textInserted()).replace(QChar::ParagraphSeparator, u'\n')));
        break;
    }
    case QAccessible::TextRemoved:
        what = QStringLiteral("text at %1: \"\"").arg(static_cast<QAccessibleTextRemoveEvent *>(event)->changePosition());
        break;
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        what = QStringLiteral("text at %1: \"%2\"").arg(e->changePosition()).arg(brief(QString(e->textInserted()).replace(QChar::ParagraphSeparator, u'\n')));
        break;
    }
    default:
        return;
    }
    QStringList &log = (*eventLog)[event->object()];
    if (log.isEmpty() || log.last() != what)
        log << what;
}

// One of the two boxes, with a line edit below it to tab from, as in the windows.
struct Side {
    QAbstractScrollArea *box = nullptr;
    QLineEdit *edit = nullptr;
    QWidget *focus = nullptr;   // where keys go
    int rowHeight = 0;          // the same on both sides, as checked
    QString clipboard, primary; // each side keeps its own between steps
    std::function<void(const QString &)> feed;
    std::function<QString()> text;
    std::function<int()> firstLine;
    QStringList menu;           // the context menu's entries when it last opened
    bool preeditShown = false;
    QString background, scrolled;

    QAccessibleTextInterface *accessible() const { return QAccessible::queryAccessibleInterface(box)->textInterface(); }
    QWidget *viewport() const { return box->viewport(); }
};

// The height of a row of Qt's box: its first line's, leading included.
int qtsRowHeight(const QPlainTextEdit &plain)
{
    const QTextBlock first = plain.document()->firstBlock();
    plain.document()->documentLayout()->blockBoundingRect(first); // lays it out
    return first.layout()->lineCount() > 0 ? qCeil(first.layout()->lineAt(0).height()) : -1;
}

// Where a row of the view is: its middle, x pixels from the viewport's left.
QPoint atRow(const Side &side, int row, int x)
{
    const int h = side.rowHeight;
    return QPoint(x, row * h + h / 2);
}

void sendMove(QWidget *to, QPoint pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, to->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(to, &move);
}

// Opens the box's context menu, reads it and closes it: ours may run a loop of its own (exec),
// Qt's pops up and returns.
QStringList readContextMenu(Side &side)
{
    QStringList entries;
    bool read = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || read)
            return;
        for (QAction *action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("---")
                                              : QStringLiteral("%1 [%2]%3")
                                                    .arg(action->text(), action->isEnabled() ? "on" : "off",
                                                         action->shortcut().isEmpty()
                                                             ? QString()
                                                             : " " + action->shortcut().toString()));
        read = true;
        menu->close();
    });
    poll.start();
    const QPoint pos = atRow(side, 0, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, side.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(side.viewport(), &event);
    for (int i = 0; i < 300 && !read; ++i)
        QTest::qWait(10);
    QTest::qWait(20); // the menu goes
    return read ? entries : QStringList{"(no menu)"};
}

// A drag from a row that goes below the box and stays there: the view keeps scrolling in each
// half of the hold, on its own, as it does in Qt's box (which reads where the pointer is).
QString holdBelow(Side &side, int row)
{
    QWidget *viewport = side.viewport();
    const QPoint from = atRow(side, row, 30);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    const QPoint below(30, viewport->height() + side.rowHeight);
    QCursor::setPos(viewport->mapToGlobal(below));
    sendMove(viewport, below);
    QList<int> tops{side.firstLine()};
    for (int i = 0; i < 2; ++i) {
        QTest::qWait(750);
        tops << side.firstLine();
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    QCursor::setPos(viewport->mapToGlobal(from));
    return tops[0] < tops[1] && tops[1] < tops[2] ? QStringLiteral("keeps scrolling")
                                                  : QStringLiteral("stops: first lines %1 %2 %3")
                                                        .arg(tops[0]).arg(tops[1]).arg(tops[2]);
}

// An answer computed in a child process, given a second: Qt's default line and word answers,
// which the log relies on today, never return for the offset at the end of the text, and a screen
// reader asking that would freeze the window. The child only reads and computes, and is ended by
// its id either way.
QString answerWithin(const std::function<QString()> &answer)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return QStringLiteral("(no pipe)");
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const QByteArray text = answer().toUtf8();
        for (qsizetype done = 0; done < text.size();) {
            const ssize_t n = write(pipeEnds[1], text.constData() + done, size_t(text.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    QByteArray got;
    bool done = false;
    QDeadlineTimer deadline(1000);
    while (!done && !deadline.hasExpired()) {
        pollfd p{pipeEnds[0], POLLIN, 0};
        if (poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else
            done = true;
    }
    close(pipeEnds[0]);
    if (!done)
        kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return done ? QString::fromUtf8(got) : QStringLiteral("no answer in a second (the answer loops)");
}

// The lines the rows feed: numbered, some words in each.
QString numberedLine(int i)
{
    return QStringLiteral("line %1 of the log").arg(i);
}

} // namespace

class TestMemoVsPlain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameAsQtsTextBox_data();
    void sameAsQtsTextBox();
    void streamWhileResizingShowsTheLastLine();
    void readerAnswersAtEveryOffset_data();
    void readerAnswersAtEveryOffset();
    void readerEdits_data();
    void readerEdits();
    void readerOffsetsInALongLog();
    void readerPieceAfter_data();
    void readerPieceAfter();
    void readerHearsSelectAllCalled();
    void everyColumnAndClickAsQtsBox();

private:
    void Step(Side &side, const QString &step, bool timed);
    Snapshot Take(Side &side, const Side &reference, bool timed);
    QClipboard *clipboard() const { return QGuiApplication::clipboard(); }
    bool x11() const { return clipboard()->supportsSelection(); }

    QHash<QObject *, QStringList> events_;
};

void TestMemoVsPlain::initTestCase()
{
    eventLog = &events_;
    // Boxes tell a screen reader only while one listens: as if one did, with no bus to tell.
    QAccessible::installUpdateHandler(recordEvent);
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
}

void TestMemoVsPlain::cleanupTestCase()
{
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
    QAccessible::installUpdateHandler(nullptr);
    eventLog = nullptr;
}

// Steps, one a string, compared after each but for those marked "+" (the row's setting up):
// "feed:N" N numbered lines come, "feed=TEXT" that line comes; "keys:K,K*n"
// key combinations (QKeySequence's names) to where the focus is; "type=TEXT" typed, a key press
// per character; "paste=TEXT" put on the clipboard and pasted with the keys; "clip=TEXT" the
// clipboard; "focus:edit" the line edit below the box has the focus; "drag:R,X,R,X" a drag between
// rows at those x; "hold:R" a drag from a row to below the box, held 1.5 s; "wheel:ANGLE" or
// "wheel:ANGLE:px" (with a pixel delta of the same rows) a wheel turn down, "wheel:ANGLE:ctrl" with
// Ctrl held; "menu" the context menu opens; "palette" a dark palette is set, "sheet" dark colours
// by a style sheet; "preedit=TEXT" and "commit=TEXT" input method events;
// "expect=TEXT" the log's text, where it is meant to differ from Qt's box.
void TestMemoVsPlain::sameAsQtsTextBox_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<Gaps>("gaps");

    const auto gaps = [](Gaps own) { return own; };
    QString wrapped; // a line of several rows at the boxes' width
    for (int i = 0; i < 40; ++i)
        wrapped += QStringLiteral("word%1 ").arg(i);
    wrapped.chop(1);
    QString longWords; // a line of words over two of the log's pieces of 4,096 characters
    for (int i = 0; longWords.size() < 10000; ++i)
        longWords += QStringLiteral("w%1 ").arg(i * 7 % 1000);
    longWords.chop(1);

    // The comparer itself: plain moves, selections and copying the log already does as Qt does.
    QTest::newRow("copy a selection made with keys")
        << QStringList{"+feed:5", "keys:Right*3,Shift+Down,Shift+Right", "keys:Ctrl+C", "keys:Ctrl+End"}
        << gaps({});
    QTest::newRow("caret at the end stays at the end as lines come")
        << QStringList{"feed:30", "keys:Ctrl+End", "feed:30"}
        << gaps({});
    QTest::newRow("Shift+Tab into the log then Up keeps the view")
        << QStringList{"focus:edit", "feed:60", "keys:Shift+Tab", "keys:Up"}
        << gaps({});
    QTest::newRow("PgDn then PgUp move the view a page each")
        << QStringList{"+feed:200", "keys:PgDown", "keys:PgDown", "keys:PgUp"}
        << gaps({{Cursor, "meant: the caret keeps its row of the view; Qt's goes from the first row to the second "
                          "at the first page, as its first line stands below a margin the lines after it lack"},
                 {InputMethod, "meant: the caret's row, as the cursor's"},
                 {Events, "gap: the caret events follow the caret to its other place"}});
    // Ctrl+Y redoes in the log everywhere; Qt's box only where the platform's keys have it (not on
    // X without a desktop that says so), and there the log is meant to differ: its text is the row's.
    const bool ctrlYRedoes = QKeySequence::keyBindings(QKeySequence::Redo).contains(QKeySequence(Qt::CTRL | Qt::Key_Y));
    QTest::newRow("Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y after typing")
        << QStringList{"+feed:3", "keys:Ctrl+End", "type=abc def", "keys:Ctrl+Z", "keys:Ctrl+Shift+Z", "keys:Ctrl+Z",
                       ctrlYRedoes ? "keys:Ctrl+Y" : "+keys:Ctrl+Y",
                       "expect=line 0 of the log\nline 1 of the log\nline 2 of the logabc def"}
        << gaps({});
    // Better than Qt's box: a line that comes is not the user's edit, and Ctrl+Z after it undoes
    // what the user typed before (Qt's box would take the line away).
    QTest::newRow("Ctrl+Z after a line came undoes the typing, not the line")
        << QStringList{"+feed:2", "keys:Ctrl+End", "type=abc", "+feed=came", "+keys:Ctrl+Z",
                       "expect=line 0 of the log\nline 1 of the log\ncame"}
        << gaps({});
    QTest::newRow("Ctrl+Z and Ctrl+Shift+Z after a cut")
        << QStringList{"+feed:3", "keys:Shift+End", "keys:Ctrl+X", "keys:Ctrl+Z", "keys:Ctrl+Shift+Z"}
        << gaps({});
    QTest::newRow("context menu with nothing selected and nothing to paste")
        << QStringList{"+feed:3", "clip=", "menu"}
        << gaps({});
    QTest::newRow("context menu after typing, with a selection and text to paste")
        << QStringList{"+feed:3", "keys:Ctrl+End", "type=x", "keys:Shift+Left*3", "clip=pasted", "menu"}
        << gaps({});
    QTest::newRow("drag held below the log keeps scrolling")
        << QStringList{"+feed:2000", "hold:2"}
        << gaps({}); // a timed step: its answers are not compared
    QTest::newRow("Up and Down past a short line keep the column")
        << QStringList{"+feed=the first line is long", "+feed=ab", "+feed=the third line is long too",
                       "keys:Right*12", "keys:Down", "keys:Down", "keys:Up,Up"}
        << gaps({});
    QTest::newRow("Home, End and Shift+Home on a wrapped line")
        << QStringList{"+feed=" + wrapped, "+feed=next", "keys:Down,Right*3", "keys:Home", "keys:End",
                       "keys:Left,Shift+Home"}
        << gaps({});
    QTest::newRow("Left and Right with a selection go to its edge")
        << QStringList{"+feed=hello wide world", "keys:Right*2,Shift+Right*4", "keys:Left",
                       "keys:Shift+Right*4", "keys:Right", "keys:Shift+Left*3", "keys:Right"}
        << gaps({});
    QTest::newRow("arrows over an emoji and a combining accent")
        << QStringList{QStringLiteral("+feed=a\U0001F600b"), QStringLiteral("+feed=e\u0301x"),
                       "keys:Right", "keys:Right", "keys:Right", "keys:Down,End,Left", "keys:Left", "keys:Shift+Right"}
        << gaps({});
    // Text as UTF-8 peers send it: CJK, emoji with a modifier and a joiner, combining marks,
    // right-to-left words; moved over, selected by word, read, and a selection composed over.
    QTest::newRow("CJK, emoji sequences, combining marks and right-to-left text from a peer")
        << QStringList{QStringLiteral("+feed=pc>\u4f60\u597d\uff0c\u4e16\u754c 1\U0001F44B\U0001F3FD 2\U0001F469\u200D\U0001F4BB"),
                       QStringLiteral("+feed=pc>o\u0308\u0304 q\u0323\u0307 \u05e9\u05dc\u05d5\u05dd abc"),
                       "keys:Right*4", "keys:Shift+Right*3", "keys:Ctrl+Right*2", "keys:End", "keys:Left*3",
                       "keys:Down", "keys:Ctrl+Left", "keys:Shift+End", "keys:Ctrl+C", "preedit=ri"}
        << gaps({{Events, "differs, the log better: Qt's box tells its caret's whole line as changed at each preedit; "
                          "the log tells only the selection the composing replaced"}});
    QTest::newRow("Backspace after an emoji")
        << QStringList{QStringLiteral("+feed=a\U0001F600"), "keys:Ctrl+End", "keys:Backspace", "keys:Backspace"}
        << gaps({});
    QTest::newRow("typed and pasted emoji and accent, then Left and Backspace")
        << QStringList{"+feed=x", "keys:Ctrl+End", QStringLiteral("type=\U0001F600"), QStringLiteral("paste=e\u0301"),
                       "keys:Left", "keys:Backspace"}
        << gaps({});
    QTest::newRow("a 5,000-character line copied back is one line")
        << QStringList{"+feed=" + QString(5000, u'z'), "keys:Ctrl+A", "keys:Ctrl+C"}
        << gaps({});
    // The log keeps a long line in pieces of 4,096 characters: none of them shows, in the text, the
    // rows it wraps into, the moves over it or what a reader is answered.
    QTest::newRow("a 10,000-character line of words: its rows, read and copied")
        << QStringList{"+feed=" + longWords, "+feed=next", "keys:Ctrl+End", "keys:Up", "keys:Up*3", "keys:Home", "keys:End",
                       "keys:Shift+Up*30", "keys:Ctrl+C"}
        << gaps({});
    QTest::newRow("a selection across the 4,096th character copied back")
        << QStringList{"+feed=" + QString(5000, u'z'), "keys:Ctrl+End", "keys:Up*21", "keys:Shift+Down*2",
                       "keys:Ctrl+C", "keys:Shift+Up*3", "keys:Ctrl+C"}
        << gaps({});
    // At the 4,096th character: one place, not two, in each direction and for each delete.
    QTest::newRow("Left, Right, Backspace and Delete at the 4,096th character")
        << QStringList{"+feed=" + QString(4090, u'a') + "bcdefghij", "keys:Ctrl+End", "keys:Left*3", "keys:Left",
                       "keys:Right", "keys:Right", "keys:Left*2", "keys:Backspace", "keys:Delete", "keys:Ctrl+A",
                       "keys:Ctrl+C"}
        << gaps({});
    QTest::newRow("words over the 4,096th character, by Ctrl+arrows")
        << QStringList{"+feed=" + QString(4093, u'a') + " seamword tail", "keys:Ctrl+End", "keys:Ctrl+Left",
                       "keys:Ctrl+Left", "keys:Ctrl+Right", "keys:Ctrl+Left", "keys:Ctrl+Shift+Right", "keys:Ctrl+C",
                       "keys:Ctrl+Backspace"}
        << gaps({});
    // The view at the end stays where it is while the caret is in it, as the text grows above
    // the caret and below it; once the caret would leave it, it goes as far as the caret.
    QTest::newRow("a paste at the end of a log shown at its end")
        << QStringList{"+feed:30", "keys:Ctrl+End", "keys:Up*3", "paste=one\ntwo\nthree\nfour", "keys:Ctrl+End",
                       "paste=five\nsix", "keys:Up*5", "paste=1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"}
        << gaps({});
    QTest::newRow("typing, Enter and pasting into a long line")
        << QStringList{"+feed=" + QString(4090, u'a') + "bcdefghij", "+feed:20", "keys:Ctrl+End", "keys:Up*20",
                       "keys:End", "keys:Left*4", "type=xy", "keys:Return", "keys:Up",
                       "paste=" + QString(10000, u'p'), "keys:Backspace", "keys:Ctrl+Z", "keys:Ctrl+Z", "keys:Ctrl+A",
                       "keys:Ctrl+C"}
        << gaps({});
    QTest::newRow("a high-resolution wheel scrolls by parts of a notch")
        << QStringList{"+feed:200", "wheel:40", "wheel:40", "wheel:40", "wheel:-20"}
        << gaps({});
    QTest::newRow("a touchpad's pixel deltas scroll")
        << QStringList{"+feed:200", "wheel:40:px", "wheel:40:px", "wheel:80:px"}
        << gaps({});
    QTest::newRow("a palette change repaints at once")
        << QStringList{"+feed:3", "palette"}
        << gaps({});
    QTest::newRow("a style sheet set after start repaints at once")
        << QStringList{"+feed:3", "sheet"}
        << gaps({});
    QTest::newRow("a wheel turned with Ctrl moves a page a notch")
        << QStringList{"+feed:200", "wheel:120:ctrl", "wheel:-120:ctrl"}
        << gaps({});
    QTest::newRow("a wheel turned back drops the part of a notch turned before")
        << QStringList{"+feed:200", "wheel:120", "wheel:60", "wheel:-30", "wheel:60"}
        << gaps({});
    QTest::newRow("a screen reader hears typing and moving")
        << QStringList{"+feed:3", "keys:Ctrl+End", "type=ab", "keys:Left", "keys:Shift+Left", "keys:Home", "keys:Home"}
        << gaps({});
    QTest::newRow("a screen reader hears Ctrl+A")
        << QStringList{"+feed:3", "keys:Ctrl+A", "keys:Right"}
        << gaps({});
    QTest::newRow("a screen reader hears a drag selecting")
        << QStringList{"+feed:5", "drag:1,20,3,60"}
        << gaps({});
    QTest::newRow("line and word at the caret")
        << QStringList{"+feed=one two three", "+feed=four five", "keys:Right*5", "keys:Right*4",
                       "keys:Down", "keys:Home"}
        << gaps({});
    QTest::newRow("a wrapped line read row by row")
        << QStringList{"+feed=" + wrapped, "keys:Down", "keys:Down"}
        << gaps({});
    QTest::newRow("Orca reads a line: Home and End, attribute runs")
        << QStringList{"+feed=localhost>hello", "+feed=localhost>again", "keys:End", "keys:Down",
                       "keys:Home"}
        << gaps({});
    QTest::newRow("an input method composes at the caret")
        << QStringList{"+feed:3", "keys:Ctrl+End", "preedit=ni", "commit=\u4f60"}
        << gaps({{Events, "differs, the log better: Qt's box tells its caret's whole line as changed at each preedit "
                           "and at the commit; the log tells only what is committed, where it goes"}});
}

void TestMemoVsPlain::sameAsQtsTextBox()
{
    QFETCH(QStringList, steps);
    QFETCH(Gaps, gaps);

    // One window, the log and Qt's box side by side, each with a line edit below to tab from.
    QWidget window;
    window.setWindowTitle("log beside Qt's text box");
    window.setFont(QApplication::font());
    TMemo memo(&window);
    QLineEdit memoEdit(&window);
    QPlainTextEdit plain(&window);
    QLineEdit plainEdit(&window);
    const int h = memo.RowHeight();
    // Ten whole rows in both: Qt's box keeps a margin above the first line, ours does not.
    const int frame = memo.frameWidth();
    const QSize size(307, 10 * h + h / 2 + 4 + 2 * frame);
    memo.setGeometry(QRect(QPoint(0, 0), size));
    memoEdit.setGeometry(0, size.height() + 4, size.width(), 24);
    plain.setGeometry(QRect(QPoint(size.width() + 16, 0), size));
    plainEdit.setGeometry(plain.x(), memoEdit.y(), size.width(), 24);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as the log's: the same width for the text
    QWidget::setTabOrder(&memo, &memoEdit);
    QWidget::setTabOrder(&memoEdit, &plain);
    QWidget::setTabOrder(&plain, &plainEdit);
    window.resize(2 * size.width() + 16, memoEdit.y() + 30);
    window.move(20, 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(plain.viewport()->size(), memo.viewport()->size());

    QCOMPARE(qtsRowHeight(plain), h);
    Side ours{&memo, &memoEdit, &memo, h};
    ours.feed = [&](const QString &line) { memo.AppendLine(line); };
    ours.text = [&] { return memo.toPlainText(); };
    Side qts{&plain, &plainEdit, &plain, h};
    // appendPlainText adds a line at the end as AppendLine does, keeps a view at the end there, and
    // moves a caret at the end on with it. Received lines are not the user's edits: the log does
    // not undo them, so Qt's box forgets them in its undo history too (no row types before a line
    // comes and then undoes). An empty first line would be lost there; no row feeds one.
    qts.feed = [&](const QString &line) {
        plain.appendPlainText(line);
        plain.document()->clearUndoRedoStacks();
    };
    qts.text = [&] { return plain.toPlainText(); };
    // An empty box shows one empty line, as Qt's does; LineAt counts only lines that came.
    ours.firstLine = [&] { return memo.LineCount() == 0 ? 0 : int(memo.LineAt(QPoint(10, 1))); };
    qts.firstLine = [&] { return plain.cursorForPosition(QPoint(10, 1)).blockNumber(); };
    events_.insert(&memo, {});
    events_.insert(&plain, {});
    const auto restore = qScopeGuard([&] { events_.clear(); });

    std::array<QStringList, AspectCount> differences;
    for (int i = 0; i < steps.size(); ++i) {
        const bool setup = steps[i].startsWith(u'+');
        const QString step = setup ? steps[i].mid(1) : steps[i];
        const bool timed = step.startsWith("hold:"); // compared by what happened, not where it ended
        if (step.startsWith("expect=")) {
            // Where the log is meant to differ from Qt's box, its text is the row's.
            if (ours.text() != step.mid(7))
                differences[Text] << QStringLiteral("after step %1: log: %2 | meant: %3")
                                         .arg(i + 1).arg(brief(ours.text()), brief(step.mid(7)));
            continue;
        }
        for (Side *side : {&ours, &qts}) {
            clipboard()->setText(side->clipboard);
            if (x11())
                clipboard()->setText(side->primary, QClipboard::Selection);
            side->focus->setFocus();
            events_[side->box].clear();
            Step(*side, step, timed);
            // Qt's box tells a screen reader nothing of the lines that come; the log telling
            // them (a reader can speak them) is better. What is compared then is where the caret
            // is last told to be: Qt's box tells it once a line, the log may once a batch.
            if (step.startsWith("feed")) {
                const QStringList carets = events_[side->box].filter(QRegularExpression("^caret"));
                events_[side->box] = carets.isEmpty() ? QStringList() : QStringList{carets.last()};
            }
            side->clipboard = clipboard()->text();
            if (x11())
                side->primary = clipboard()->text(QClipboard::Selection);
        }
        const Snapshot seen[2] = {Take(ours, qts, timed), Take(qts, qts, timed)};
        if (setup) {
            // Both carets at the start when the row begins: where a caret goes as lines come is
            // the matter of the rows that compare their lines coming.
            if (i + 1 < steps.size() && !steps[i + 1].startsWith(u'+'))
                for (Side *side : {&ours, &qts})
                    side->accessible()->setCursorPosition(0);
            continue;
        }
        for (int a = 0; a < AspectCount; ++a)
            if (seen[0][a] != seen[1][a])
                differences[a] << QStringLiteral("after step %1 \"%2\": log: %3 | Qt: %4")
                                      .arg(i + 1).arg(step.left(40), seen[0][a], seen[1][a]);
    }

    for (int a = 0; a < AspectCount; ++a) {
        const QByteArray gap = gaps.value(a).toUtf8();
        const QByteArray what = QByteArray(kAspectNames[a]) + " differs:\n  " + differences[a].join("\n  ").toUtf8();
        if (!differences[a].isEmpty() && qEnvironmentVariableIsSet("MEMO_VS_PLAIN_VERBOSE"))
            qInfo("%s", what.constData());
        if (!gap.isEmpty())
            QEXPECT_FAIL(QTest::currentDataTag(), gap.constData(), Continue);
        QVERIFY2(differences[a].isEmpty(), what.constData());
    }
}

void TestMemoVsPlain::Step(Side &side, const QString &step, bool timed)
{
    const qsizetype cut = step.indexOf(QRegularExpression("[:=]"));
    const QString verb = step.left(cut < 0 ? step.size() : cut);
    const QString arg = cut < 0 ? QString() : step.mid(cut + 1);
    const QStringList args = arg.split(u',');
    QWidget *viewport = side.viewport();
    if (verb == "feed") {
        if (step[cut] == u'=')
            side.feed(arg);
        else
            for (int i = 0; i < arg.toInt(); ++i)
                side.feed(numberedLine(i));
        // The log shows lines a quarter of a second after the last showing; Qt's box at once.
        QTest::qWait(qobject_cast<TMemo *>(side.box) ? 300 : 0);
    } else if (verb == "keys") {
        for (const QString &key : args) {
            const QStringList times = key.split(u'*');
            const QKeyCombination combination = QKeySequence::fromString(times[0].trimmed())[0];
            for (int n = 0; n < (times.size() > 1 ? times[1].toInt() : 1); ++n) {
                QTest::keyClick(side.focus, combination.key(), combination.keyboardModifiers());
                side.focus = QApplication::focusWidget();
            }
        }
    } else if (verb == "type") {
        // A key event per character, as a keyboard layout gives it: a character beyond 16 bits
        // comes as its two UTF-16 units in one event.
        for (const uint c : arg.toUcs4()) {
            const QString text = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
            QApplication::sendEvent(side.focus, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
            QApplication::sendEvent(side.focus, &release);
        }
    } else if (verb == "paste") {
        clipboard()->setText(arg);
        QTest::keyClick(side.focus, Qt::Key_V, Qt::ControlModifier);
    } else if (verb == "clip") {
        arg.isEmpty() ? clipboard()->clear() : clipboard()->setText(arg);
    } else if (verb == "focus") {
        side.focus = arg == "edit" ? static_cast<QWidget *>(side.edit) : side.box;
        side.focus->setFocus();
    } else if (verb == "drag") {
        const QPoint from = atRow(side, args[0].toInt(), args[1].toInt());
        const QPoint to = atRow(side, args[2].toInt(), args[3].toInt());
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        sendMove(viewport, (from + to) / 2);
        sendMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    } else if (verb == "hold") {
        Q_ASSERT(timed);
        side.scrolled = holdBelow(side, arg.toInt());
    } else if (verb == "wheel") {
        // A turn down; with ":px" a touchpad's too, its pixels the same rows as the angle's at three
        // rows a notch.
        const QStringList parts = arg.split(u':');
        const int angle = parts[0].toInt();
        const int rows = angle * QGuiApplication::styleHints()->wheelScrollLines();
        const QPoint pixels = parts.contains("px") ? QPoint(0, -rows * side.rowHeight / 120) : QPoint();
        const QPoint pos = atRow(side, 2, 40);
        QWheelEvent wheel(pos, viewport->mapToGlobal(pos), pixels, QPoint(0, -angle), Qt::NoButton,
                          parts.contains("ctrl") ? Qt::ControlModifier : Qt::NoModifier,
                          pixels.isNull() ? Qt::NoScrollPhase : Qt::ScrollUpdate, false);
        QApplication::sendEvent(viewport, &wheel);
    } else if (verb == "menu") {
        side.menu = readContextMenu(side);
    } else if (verb == "palette" || verb == "sheet") {
        viewport->grab(); // painted before the change
        if (verb == "sheet") {
            side.box->setStyleSheet("background-color: #202228; color: #e0e0e0;");
        } else {
            QPalette dark = side.box->palette();
            dark.setColor(QPalette::Base, QColor(0x20, 0x22, 0x28));
            dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
            side.box->setPalette(dark);
        }
        QTest::qWait(50);
        // Below the lines, where only the background is.
        const QImage view = viewport->grab().toImage();
        side.background = QColor(view.pixel(view.width() - 3, view.height() - 3)).name();
    } else if (verb == "preedit" || verb == "commit") {
        const QImage before = viewport->grab().toImage();
        QInputMethodEvent event(verb == "preedit" ? arg : QString(),
                                {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(arg.size()), 1)});
        if (verb == "commit")
            event.setCommitString(arg);
        QApplication::sendEvent(side.box, &event);
        QTest::qWait(20);
        side.preeditShown = viewport->grab().toImage() != before;
    } else {
        QFAIL(qPrintable("no such step: " + step));
    }
    QTest::qWait(10);
}

Snapshot TestMemoVsPlain::Take(Side &side, const Side &reference, bool timed)
{
    Snapshot seen;
    QAccessibleTextInterface *text = side.accessible();
    const int cursor = text->cursorPosition();
    int start = cursor, end = cursor;
    if (text->selectionCount() > 0)
        text->selection(0, &start, &end);
    seen[Text] = side.text();
    seen[Cursor] = timed ? QStringLiteral("selected from %1").arg(qMin(start, end))
                         : QStringLiteral("cursor %1, selected %2-%3").arg(cursor).arg(start).arg(end);
    seen[Clipboard] = "clipboard \"" + brief(side.clipboard) + '"';
    if (x11())
        seen[Clipboard] += timed ? ", primary from \"" + side.primary.left(12) + '"'
                                 : ", primary \"" + brief(side.primary) + '"';
    seen[View] = timed ? QString() : QStringLiteral("first line %1").arg(side.firstLine());
    seen[Scrolling] = side.scrolled;
    side.scrolled.clear();
    // The order within a step is not compared: Qt's box tells the caret before the selection,
    // either serves a reader.
    QStringList events = events_.value(side.box);
    events.sort();
    seen[Events] = timed ? QStringList(events.filter("caret").mid(0, 1) + events.filter("selection").mid(0, 1))
                               .replaceInStrings(QRegularExpression("[0-9-]+"), "#")
                               .join("; ")
                         : events.join("; ");

    // Answers at the reference's caret, the same offset on both sides.
    const int at = reference.accessible()->cursorPosition();
    const int h = side.rowHeight;
    if (!timed) {
        seen[Answers] = answerWithin([&] {
            const auto around = [&](const char *what, QAccessible::TextBoundaryType type, bool before) {
                int s = -1, e = -1, atStart = -1, atEnd = -1;
                const QString t = before ? text->textBeforeOffset(at, type, &s, &e)
                                         : text->textAtOffset(at, type, &s, &e);
                text->textAtOffset(at, type, &atStart, &atEnd);
                // Where nothing comes before, Qt's box answers the piece at the offset again, the
                // log nothing: either tells a reader there is none.
                if (before && (s < 0 || (s == atStart && e == atEnd)))
                    return QStringLiteral("%1: none").arg(what);
                return QStringLiteral("%1 \"%2\" %3-%4").arg(what, t.left(60)).arg(s).arg(e);
            };
            return QStringList{around("line at", QAccessible::LineBoundary, false),
                               around("line before", QAccessible::LineBoundary, true),
                               around("word at", QAccessible::WordBoundary, false),
                               around("word before", QAccessible::WordBoundary, true)}
                .join("; ");
        });
        // The box of the character at the caret in view is where the caret is drawn. Qt's box answers
        // boxes off its view (each line's layout placed as if first, the end of the text off the
        // left): the log's is checked against its own caret, better than Qt's.
        if (&side != &reference && at == text->cursorPosition() && !side.preeditShown) {
            const QRect character = text->characterRect(at).translated(-side.viewport()->mapToGlobal(QPoint()));
            const QRect caret =
                side.box->inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(-side.viewport()->pos());
            // A caret scrolled out of view has no box on screen to check.
            const bool inView = side.viewport()->rect().contains(caret.center());
            if (inView && (character.isNull() || qAbs(character.x() - caret.x()) > 1
                           || character.center().y() / h != caret.center().y() / h))
                seen[Answers] += QStringLiteral("; box of the character at x %1 row %2, the caret at x %3 row %4")
                                     .arg(character.x()).arg(character.center().y() / h)
                                     .arg(caret.x()).arg(caret.center().y() / h);
        }
    }
    int runStart = -1, runEnd = -1;
    text->attributes(at, &runStart, &runEnd);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(side.box);
    seen[Runs] = QStringLiteral("run %1-%2, editable-text interface: %3")
                     .arg(runStart).arg(runEnd).arg(iface->editableTextInterface() ? "yes" : "no");

    const auto query = [&](Qt::InputMethodQuery q) { return side.box->inputMethodQuery(q); };
    // Qt's box answers in its viewport's coordinates where Qt documents the widget's (its candidate
    // window lands a frame's width off); the log answers in its own: both are read in the viewport's.
    QRect caret = query(Qt::ImCursorRectangle).toRect();
    if (!qobject_cast<QPlainTextEdit *>(side.box))
        caret.translate(-side.viewport()->pos());
    // Qt's box shapes a line in runs of at most 4,096 characters, the log a row whole: past the
    // 4,096th character of a line a glyph may stand a fraction of a pixel apart in the two.
    if (&side != &reference && reference.box->inputMethodQuery(Qt::ImCursorPosition).toInt() >= 4096) {
        const int theirs = reference.box->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
        if (qAbs(caret.x() - theirs) <= 1)
            caret.moveLeft(theirs);
    }
    // After a timed step where the caret is depends on the timers: what is compared is whether it
    // is in view, as for the cursor.
    const QString inView = side.viewport()->rect().contains(caret.center()) ? "yes" : "no";
    seen[InputMethod] = timed ? QStringLiteral("caret in view: %1; preedit shown: %2")
                                    .arg(inView, side.preeditShown ? "yes" : "no")
                              : QStringLiteral("caret at x %1 row %2, in view: %3; surrounding \"%4\" at %5, anchor %6; "
                                               "preedit shown: %7")
                                    .arg(caret.x()).arg(caret.center().y() / h).arg(inView)
                                    .arg(query(Qt::ImSurroundingText).toString().left(60))
                                    .arg(query(Qt::ImCursorPosition).toInt())
                                    .arg(query(Qt::ImAnchorPosition).toInt())
                                    .arg(side.preeditShown ? "yes" : "no");
    side.preeditShown = false;
    seen[Menu] = side.menu.join(", ");
    side.menu.clear();
    seen[Paint] = side.background;
    side.background.clear();
    return seen;
}

namespace {

// What the display shows of a window, read back from it (on X, from the X server).
QImage onScreen(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

void TestMemoVsPlain::streamWhileResizingShowsTheLastLine()
{
    // Lines stream in while the window changes size again and again, so showings are drawn for
    // one size and land in another. Each time the stream pauses, the display must show what the
    // same lines give shown at once at that size: no stale rows, nothing torn. Run under the asan
    // preset on X scaled by 2, where the backing store's image is a wrapper that a resize frees.
    TMemo memo;
    memo.setWindowTitle("stream");
    // Neither window shows a caret: where windows are activated as they show (offscreen), the
    // reference would take the focus and draw one.
    memo.setFocusPolicy(Qt::NoFocus);
    // Both windows apart on a screen of 640 x 512 (1280 x 1024 scaled by 2): the display is read.
    memo.move(10, 10);
    const QSize sizes[] = {{260, 180}, {300, 200}, {220, 150}, {280, 190}, {240, 170}};
    memo.resize(sizes[0]);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QStringList lines;
    for (int pause = 1; pause <= 3; ++pause) {
        for (int i = 0; i < 40; ++i) {
            for (int j = 0; j < 15; ++j) {
                lines << QStringLiteral("line %1 ").arg(lines.size()) + QString(lines.size() % 37, u'w');
                memo.AppendLine(lines.last());
            }
            memo.resize(sizes[(i + pause) % 5]);
            QTest::qWait(7); // a showing is under way when the next size comes
        }
        // Then a trickle at the last size: the showings' own way to the display, rows moved up.
        for (int i = 0; i < 6; ++i) {
            lines << QStringLiteral("after %1").arg(i);
            memo.AppendLine(lines.last());
            QTest::qWait(60);
        }
        QTRY_COMPARE(memo.LineCount(), lines.size());
        QCOMPARE(memo.toPlainText(), lines.join(u'\n'));

        TMemo atOnce;
        atOnce.setWindowTitle("at once");
        atOnce.setFocusPolicy(Qt::NoFocus);
        atOnce.setGeometry(QRect(QPoint(10, 240), memo.size()));
        for (const QString &line : lines)
            atOnce.AppendLine(line);
        atOnce.show();
        QVERIFY(QTest::qWaitForWindowExposed(&atOnce));
        // Shown whole, its scroll bar at the end too.
        QScrollBar *bar = atOnce.verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        const int h = atOnce.RowHeight();
        QTRY_COMPARE(atOnce.LineAt(QPoint(10, atOnce.viewport()->height() / h * h - h / 2)), lines.size() - 1);
        QTest::qWait(100);
        const QImage expected = onScreen(atOnce);
        // The reference shows text: a good part of its pixel rows have ink left of the middle.
        const qreal ratio = memo.devicePixelRatio();
        QCOMPARE(expected.size(), memo.size() * ratio);
        const QRgb background = expected.pixel(qRound(3 * ratio), qRound(3 * ratio));
        int inked = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = qRound(3 * ratio); x < expected.width() / 2; ++x)
                if (expected.pixel(x, y) != background) {
                    ++inked;
                    break;
                }
        QVERIFY2(inked > expected.height() / 4, qPrintable(QString::number(inked)));
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(memo), expected, 5000);
    }
}

namespace {

// The log and Qt's box side by side, the same size and font, holding the same lines.
struct Pair {
    QWidget window;
    TMemo memo{&window};
    QPlainTextEdit plain{&window};

    explicit Pair(const QStringList &lines)
    {
        window.setFont(QApplication::font());
        const int h = memo.RowHeight();
        const QSize size(307, 10 * h + h / 2 + 4 + 2 * memo.frameWidth());
        memo.setGeometry(QRect(QPoint(0, 0), size));
        plain.setGeometry(QRect(QPoint(size.width() + 16, 0), size));
        plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        for (const QString &line : lines) {
            memo.AppendLine(line);
            plain.appendPlainText(line);
        }
        plain.document()->clearUndoRedoStacks();
        memo.Flush();
        window.resize(2 * size.width() + 16, size.height());
        window.show();
    }
    static QAccessibleTextInterface *text(QWidget *box) { return QAccessible::queryAccessibleInterface(box)->textInterface(); }
};

// What a reader is answered at an offset, one kind of piece, as the two are compared: Qt's box
// gives a line break as U+2029 and, where nothing comes before, the piece itself again.
QString answerAt(QAccessibleTextInterface *text, int at, const QString &kind)
{
    int s = -1, e = -1;
    if (kind == "run") {
        text->attributes(at, &s, &e);
        return QStringLiteral("%1-%2").arg(s).arg(e);
    }
    static const QHash<QString, QAccessible::TextBoundaryType> types{
        {"char", QAccessible::CharBoundary}, {"word", QAccessible::WordBoundary},
        {"sentence", QAccessible::SentenceBoundary}, {"line", QAccessible::LineBoundary},
        {"paragraph", QAccessible::ParagraphBoundary}};
    const bool before = kind.startsWith("before ");
    const bool after = kind.startsWith("after ");
    const QAccessible::TextBoundaryType type = types.value(kind.mid(kind.indexOf(u' ') + 1));
    QString t = before ? text->textBeforeOffset(at, type, &s, &e)
        : after        ? text->textAfterOffset(at, type, &s, &e)
                       : text->textAtOffset(at, type, &s, &e);
    if (after && (s < 0 || s == e))
        return QStringLiteral("none"); // Qt's box: an empty piece at the end
    if (before) {
        int atStart = -1, atEnd = -1;
        text->textAtOffset(at, type, &atStart, &atEnd);
        if (s < 0 || (s == atStart && e == atEnd))
            return QStringLiteral("none");
    }
    return QStringLiteral("\"%1\" %2-%3").arg(t.replace(QChar::ParagraphSeparator, u'\n')).arg(s).arg(e);
}

} // namespace

// A reader asks at every offset of a small text; the log answers as Qt's box does, each from its
// line (a long log's answers are timed in bench/readeranswers).
void TestMemoVsPlain::readerAnswersAtEveryOffset_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("kinds");
    const QStringList all{"char", "word", "line", "paragraph", "run", "before line", "before word"};
    QString wrapped;
    for (int i = 0; i < 30; ++i)
        wrapped += QStringLiteral("word%1 ").arg(i);
    QTest::newRow("words, blanks and separators")
        << QStringList{"localhost>hello", "one  two, three.", "", "(a-b) c/d  ", "x"} << all;
    QTest::newRow("a line wrapped into rows, a blank at each wrap") << QStringList{wrapped.trimmed(), "next"} << all;
    QTest::newRow("an emoji and a combining accent")
        << QStringList{QStringLiteral("a\U0001F600b e\u0301x")} << QStringList{"char", "line", "paragraph", "run"};
    QTest::newRow("sentences in a line") << QStringList{"One. Two three? Four!", "Five"} << QStringList{"sentence"};
    QTest::newRow("one line") << QStringList{"only"} << all;
    QString longWords;
    for (int i = 0; longWords.size() < 4400; ++i)
        longWords += QStringLiteral("w%1 ").arg(i * 7 % 1000);
    // Kept in two pieces, the 4,096th character in a word: the rows, words and runs over it.
    QTest::newRow("a line over the 4,096th character")
        << QStringList{"a", longWords.trimmed(), "b"} << QStringList{"char", "word", "line", "paragraph", "run", "before line"};
    QTest::newRow("the character after")
        << QStringList{"localhost>hello", "one  two, three.", "", wrapped.trimmed(), "x"} << QStringList{"after char"};
}

void TestMemoVsPlain::readerAnswersAtEveryOffset()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, kinds);
    Pair pair(lines);
    QVERIFY(QTest::qWaitForWindowExposed(&pair.window));
    QAccessibleTextInterface *ours = Pair::text(&pair.memo);
    QAccessibleTextInterface *qts = Pair::text(&pair.plain);
    QCOMPARE(ours->characterCount(), qts->characterCount());
    QStringList differences;
    for (const QString &kind : kinds)
        for (int at = 0; at <= qts->characterCount(); ++at) {
            const QString log = answerAt(ours, at, kind), qt = answerAt(qts, at, kind);
            if (log != qt)
                differences << QStringLiteral("%1 at %2: log %3 | Qt %4").arg(kind).arg(at).arg(log, qt);
        }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join("\n")));
}

// A reader edits through the editable-text interface: the same text and the same events as in
// Qt's box, and the edit is undone as one typed is.
void TestMemoVsPlain::readerEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("text");
    QTest::newRow("insert in a line") << "insert" << 4 << 4 << "XY";
    QTest::newRow("insert a line break") << "insert" << 6 << 6 << "a\nb";
    QTest::newRow("delete across lines") << "delete" << 3 << 12 << "";
    QTest::newRow("replace a word") << "replace" << 0 << 3 << "uno";
    QTest::newRow("delete backwards ends") << "delete" << 12 << 3 << "";
}

void TestMemoVsPlain::readerEdits()
{
    QFETCH(QString, edit);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, text);
    Pair pair({"one two", "three four", "five"});
    QVERIFY(QTest::qWaitForWindowExposed(&pair.window));
    QStringList told[2];
    int i = 0;
    for (QAbstractScrollArea *box : {static_cast<QAbstractScrollArea *>(&pair.memo), static_cast<QAbstractScrollArea *>(&pair.plain)}) {
        QAccessibleEditableTextInterface *editable = QAccessible::queryAccessibleInterface(box)->editableTextInterface();
        QVERIFY(editable);
        events_.insert(box, {});
        if (edit == "insert")
            editable->insertText(start, text);
        else if (edit == "delete")
            editable->deleteText(start, end);
        else
            editable->replaceText(start, end, text);
        told[i++] = events_.take(box).filter("text at");
    }
    QCOMPARE(pair.memo.toPlainText(), pair.plain.toPlainText());
    // Qt's box tells a replacement as a removal and an insertion, and a line break as U+2029;
    // the log in one event, with the text's own line break: what is there at last, from where,
    // is the same.
    QVERIFY(!told[0].isEmpty() && !told[1].isEmpty());
    QCOMPARE(told[0].last(), told[1].last().replace(QChar::ParagraphSeparator, u'\n'));
    pair.memo.setFocus();
    QTest::keyClick(&pair.memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pair.memo.toPlainText(), QStringLiteral("one two\nthree four\nfive"));
}

// Offsets in a log of many blocks of lines, before and after an edit near its start moves every
// line after it.
void TestMemoVsPlain::readerOffsetsInALongLog()
{
    QStringList lines;
    for (int i = 0; i < 3000; ++i)
        lines << numberedLine(i);
    Pair pair(lines);
    QVERIFY(QTest::qWaitForWindowExposed(&pair.window));
    QAccessibleTextInterface *ours = Pair::text(&pair.memo);
    QAccessibleTextInterface *qts = Pair::text(&pair.plain);
    const auto compare = [&] {
        const int count = qts->characterCount();
        QCOMPARE(ours->characterCount(), count);
        for (const int at : {0, 30000, count / 2, count - 40, count}) {
            QCOMPARE(answerAt(ours, at, "line"), answerAt(qts, at, "line"));
            QCOMPARE(answerAt(ours, at, "before word"), answerAt(qts, at, "before word"));
        }
    };
    compare();
    for (QAbstractScrollArea *box : {static_cast<QAbstractScrollArea *>(&pair.memo), static_cast<QAbstractScrollArea *>(&pair.plain)})
        QAccessible::queryAccessibleInterface(box)->editableTextInterface()->insertText(5, "longer\nand more ");
    compare();
}

// The word, row or line after an offset is the next one, past blanks, separators' own pieces and
// line breaks. Qt's box answers the piece that holds the end of the one at the offset, mostly that
// piece again: not compared.
void TestMemoVsPlain::readerPieceAfter_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("after");
    QTest::newRow("word from a word's start") << "after word" << 10 << "\"one\" 16-19";
    QTest::newRow("word from a double blank") << "after word" << 19 << "\"two\" 21-24";
    QTest::newRow("word from a separator") << "after word" << 24 << "\"three\" 26-31";
    QTest::newRow("word over an empty line") << "after word" << 31 << "\"word0\" 34-39";
    // Where a font wraps is Qt's box's: its row at an offset, or the row after the one there.
    QTest::newRow("row of a wrapped line") << "after line" << 36 << "Qt's row after 36";
    QTest::newRow("row over an empty line") << "after line" << 20 << "Qt's row at 34";
    QTest::newRow("line from the first") << "after paragraph" << 3 << "\"one  two, three.\" 16-32";
    QTest::newRow("nothing after the last") << "after word" << 300 << "none";
}

void TestMemoVsPlain::readerPieceAfter()
{
    QFETCH(QString, kind);
    QFETCH(int, offset);
    QFETCH(QString, after);
    QString wrapped;
    for (int i = 0; i < 30; ++i)
        wrapped += QStringLiteral("word%1 ").arg(i);
    Pair pair({"localhost>hello", "one  two, three.", "", wrapped.trimmed()});
    QVERIFY(QTest::qWaitForWindowExposed(&pair.window));
    QAccessibleTextInterface *qts = Pair::text(&pair.plain);
    if (after.startsWith("Qt's row ")) {
        int at = after.section(u' ', -1).toInt();
        if (after.contains(" after ")) {
            int start = -1;
            qts->textAtOffset(at, QAccessible::LineBoundary, &start, &at);
            const QString text = qts->text(0, qts->characterCount());
            while (at < text.size() && text[at] == u' ')
                ++at;
        }
        after = answerAt(qts, at, "line");
        QVERIFY2(after.startsWith("\"word"), qPrintable(after));
    }
    QCOMPARE(answerAt(Pair::text(&pair.memo), qMin(offset, Pair::text(&pair.memo)->characterCount()), kind), after);
}

// In the font of the moment, the caret's x at every place, Up and Down from every column, and a
// click at every pixel of a row are Qt's box's: fractional advances, kerning and wrapping taken
// as Qt's layout gives them, none rounded on the way.
void TestMemoVsPlain::everyColumnAndClickAsQtsBox()
{
    QString wrapped;
    for (int i = 0; i < 24; ++i)
        wrapped += QStringLiteral("w%1rd%2 ").arg(QString(i % 3 + 1, u'o')).arg(i);
    const QStringList lines{"Sphinx of black quartz, judge my vow! 0123456789 AV Wa To",
                            "iiii llll WWWW mmmm .,;:!| fi fl ffi rn tt \u00e9t\u00e9",
                            wrapped.trimmed(), "x"};
    Pair pair(lines);
    QVERIFY(QTest::qWaitForWindowExposed(&pair.window));
    const std::array<QAbstractScrollArea *, 2> boxes{&pair.memo, &pair.plain};
    std::array<QStringList, 2> seen;
    const qsizetype wrappedAt = lines[0].size() + lines[1].size() + 2;
    const qsizetype end = wrappedAt + lines[2].size();
    for (int side = 0; side < 2; ++side) {
        QAbstractScrollArea *box = boxes[side];
        QAccessibleTextInterface *text = Pair::text(box);
        const QPoint origin = box->viewport()->mapToGlobal(QPoint(0, 0));
        QStringList &out = seen[side];
        // Where the caret is drawn, and where it goes from there.
        for (int at = 0; at < end; ++at) {
            const QRect r = text->characterRect(at);
            out << QStringLiteral("x at %1: %2").arg(at).arg(r.x() - origin.x());
            for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
                text->setCursorPosition(at);
                QTest::keyClick(box, key);
                out << QStringLiteral("%1 from %2: %3").arg(key == Qt::Key_Down ? "down" : "up").arg(at).arg(text->cursorPosition());
            }
        }
        // A click at every pixel of the first two rows of each line, each box's rows where it
        // draws them (Qt's box has a margin above its first line).
        for (const qsizetype first : {qsizetype(0), lines[0].size() + 1, wrappedAt}) {
            // (Qt's box tells a reader every character's y as if it were in the first row.)
            QTextCursor at(pair.plain.document());
            at.setPosition(int(first));
            const QRect row = side == 0 ? text->characterRect(int(first)).translated(-origin) : pair.plain.cursorRect(at);
            for (int r = 0; r < 2; ++r) {
                for (int x = 0; x < box->viewport()->width(); ++x) {
                    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(x, row.y() + r * row.height() + row.height() / 2));
                    out << QStringLiteral("click at %1 on row %2 of %3: %4").arg(x).arg(r).arg(first).arg(text->cursorPosition());
                }
            }
        }
    }
    QCOMPARE(seen[0].size(), seen[1].size());
    QStringList differences;
    for (int i = 0; i < seen[0].size(); ++i)
        if (seen[0][i] != seen[1][i])
            differences << QStringLiteral("log: %1 | Qt: %2").arg(seen[0][i], seen[1][i]);
    QVERIFY2(differences.isEmpty(), qPrintable(QStringLiteral("%1 of %2 differ, in %3:\n").arg(differences.size()).arg(seen[0].size())
                                                  .arg(QFontInfo(pair.memo.font()).family())
                                              + differences.mid(0, 12).join(u'\n')));
}

// The window's own SelectAll() is told as Ctrl+A is, as Qt's box tells its selectAll(), and a
// second one, which changes nothing, tells nothing.
void TestMemoVsPlain::readerHearsSelectAllCalled()
{
    Pair pair({"one two", "three"});
    QVERIFY(QTest::qWaitForWindowExposed(&pair.window));
    QStringList told[2];
    for (int time = 0; time < 2; ++time) {
        for (QObject *box : {static_cast<QObject *>(&pair.memo), static_cast<QObject *>(&pair.plain)})
            events_.insert(box, {});
        pair.memo.SelectAll();
        pair.plain.selectAll();
        told[0] = events_.take(&pair.memo);
        told[1] = events_.take(&pair.plain);
        QCOMPARE(told[0], told[1]);
        QCOMPARE(told[0].isEmpty(), time == 1);
    }
}

QTEST_MAIN(TestMemoVsPlain)
#include "tst_memo_vs_plain.moc"
