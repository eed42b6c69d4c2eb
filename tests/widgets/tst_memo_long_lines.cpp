// A long line in the log: kept in pieces, it is one line to everything that reads the text, every
// edit keeps it so, and a flood with no line break leaves the window's event loop turning.
#include "log/LogLines.h"
#include "log/Memo.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>
#include <QScrollBar>
#include <QtTest>

class TestMemoLongLines : public QObject {
    Q_OBJECT

private slots:
    void piecesKeepTheText_data();
    void piecesKeepTheText();
    void aFloodWithNoLineBreakKeepsTheLoopTurning();
    void aSelectionShowsNoLineBreakBetweenPieces();
    void clicksSelectAWordOverTheCutAndTheWholeLine();
};

// Lines appended, then (if from >= 0) the text between two offsets replaced: the pieces must hold
// what a plain string given the same edit holds.
void TestMemoLongLines::piecesKeepTheText_data()
{
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("put");
    const QString x9000(9000, u'x');
    QTest::newRow("a piece exactly") << QStringList{QString(4096, u'x')} << -1 << 0 << QString();
    QTest::newRow("a piece and a character") << QStringList{QString(4097, u'x'), "b"} << -1 << 0 << QString();
    QTest::newRow("10,000 characters between short lines") << QStringList{"a", QString(10000, u'x'), "b"} << -1 << 0
                                                           << QString();
    QTest::newRow("an emoji across the cut")
        << QStringList{QString(4095, u'x') + QStringLiteral("\U0001F600y")} << -1 << 0 << QString();
    QTest::newRow("an accent after the cut")
        << QStringList{QString(4096, u'e') + QStringLiteral("\u0301z")} << -1 << 0 << QString();
    QTest::newRow("a joined emoji across the cut")
        << QStringList{QString(4093, u'x') + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467z")} << -1 << 0
        << QString();
    QTest::newRow("typing at the cut") << QStringList{"a", x9000} << 4098 << 4098 << "ab";
    QTest::newRow("a paste with a line break into a long line")
        << QStringList{x9000} << 100 << 100 << QString(5000, u'p') + "\n" + QString(5000, u'q');
    QTest::newRow("backspace and delete over the cut") << QStringList{x9000} << 4095 << 4097 << QString();
    QTest::newRow("enter inside a long line") << QStringList{x9000, "b"} << 5000 << 5000 << "\n";
    QTest::newRow("enter at the cut") << QStringList{x9000} << 4096 << 4096 << "\n";
    QTest::newRow("a whole middle piece deleted") << QStringList{QString(13000, u'x')} << 4096 << 8192 << QString();
    QTest::newRow("a line break deleted joins two long lines")
        << QStringList{QString(5000, u'x'), QString(5000, u'y')} << 5000 << 5001 << QString();
    QTest::newRow("everything replaced") << QStringList{"a", x9000, "b"} << 0 << 9004 << "z";
    QTest::newRow("early in a line of many pieces") << QStringList{QString(30000, u'x'), "b"} << 10 << 12
                                                   << QString(5000, u'k');
}

void TestMemoLongLines::piecesKeepTheText()
{
    QFETCH(QStringList, appended);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, put);
    TLogLines lines;
    for (const QString &line : appended)
        lines.Append(line);
    QString expected = appended.join(u'\n');
    if (from >= 0) {
        const TLogPos end = lines.Put(lines.PosAt(from), lines.PosAt(to), put);
        expected.replace(from, to - from, put);
        QCOMPARE(lines.OffsetOf(end), from + put.size());
    }

    QCOMPARE(lines.Text(), expected);
    QCOMPARE(lines.TextLength(), expected.size());
    QCOMPARE(lines.LineCount(), expected.count(u'\n') + 1);
    QList<int> seams;
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        const QString piece = lines.Line(i);
        const qsizetype at = lines.OffsetOf(TLogPos{i, 0});
        QVERIFY2(piece.size() <= TLogLines::kPieceChars, qPrintable(QString::number(i)));
        QCOMPARE(lines.LineOf(i), expected.left(at).count(u'\n'));
        if (!lines.Joined(i)) {
            QCOMPARE(lines.Part(i), 0);
            continue;
        }
        // A piece that goes on with a line has text, numbered on, and starts a character.
        seams << int(at);
        QVERIFY(!piece.isEmpty());
        QCOMPARE(lines.Part(i), lines.Part(i - 1) + 1);
        const QString before = lines.Line(i - 1);
        QVERIFY(!piece[0].isLowSurrogate() && !piece[0].isMark() && piece[0] != QChar(0x200D)
                && before.back() != QChar(0x200D));
        QVERIFY(at > 0 && expected[at - 1] != u'\n');
    }
    const QStringList result = expected.split(u'\n');
    if (std::any_of(result.begin(), result.end(), [](const QString &line) { return line.size() > TLogLines::kPieceChars; }))
        QVERIFY(!seams.isEmpty()); // the rows test what they mean to
    for (int offset = 0; offset <= expected.size(); ++offset)
        QCOMPARE(lines.OffsetOf(lines.PosAt(offset)), offset);
    for (const int seam : seams)
        for (const auto &[a, b] : {std::pair{seam - 3, seam + 3}, std::pair{seam, seam + 1}, std::pair{seam - 1, seam}})
            QCOMPARE(lines.Between(lines.PosAt(a), lines.PosAt(b)), expected.mid(a, b - a));
}

void TestMemoLongLines::aFloodWithNoLineBreakKeepsTheLoopTurning()
{
    // Five million characters with no line break, words and blanks as a chat would flood: the
    // view shows its end, while a timer of the window goes on firing in between.
    QString flood;
    flood.reserve(5'000'010);
    for (int i = 0; flood.size() < 5'000'000; ++i)
        flood += QStringLiteral("w%1 ").arg(i % 997);
    TMemo memo;
    memo.resize(420, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QScrollBar *bar = memo.verticalScrollBar();

    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, &memo, [&] {
        ++ticks;
        longestGap = qMax(longestGap, sinceTick.restart());
    });
    memo.AppendLine(flood);
    memo.Flush();
    timer.start();
    sinceTick.start();
    const auto shown = [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
    QTRY_VERIFY_WITH_TIMEOUT(shown(), 20000);
    const int ticksWhileShowing = ticks;
    QVERIFY2(ticksWhileShowing > 0, "the event loop was held until the flood was shown");
    qInfo("timer ticks while the flood was shown: %d, longest gap %lld ms", ticksWhileShowing, longestGap);

    QCOMPARE(memo.LineCount(), 1);
    QCOMPARE(memo.CharacterCount(), flood.size());
    QCOMPARE(memo.toPlainText(), flood);
    const int h = memo.RowHeight();
    const QPoint lastRow(10, memo.viewport()->height() / h * h - h / 2);
    QCOMPARE(memo.LineAt(lastRow), 0);
    memo.AppendLine("after");
    QTRY_COMPARE(memo.LineAt(lastRow), 1);
    QCOMPARE(memo.LineCount(), 2);
    QCOMPARE(memo.toPlainText(), flood + "\nafter");
}

void TestMemoLongLines::aSelectionShowsNoLineBreakBetweenPieces()
{
    // Far into a line, rows begin anew at a piece (a short row): selected, the row ends with its
    // text, not with the box a line break selected shows.
    const int seam = 16 * TLogLines::kPieceChars;
    TMemo memo;
    memo.resize(420, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.AppendLine(QString(seam + 50, u'x'));
    memo.AppendLine("next");
    memo.Flush();
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    text->setCursorPosition(seam);
    memo.SelectAll(); // the view stays
    QTest::qWait(50);
    const QRect last = text->characterRect(seam - 1).translated(-memo.viewport()->mapToGlobal(QPoint()));
    QVERIFY(memo.viewport()->rect().contains(last));
    const QImage view = memo.viewport()->grab().toImage();
    const qreal ratio = view.devicePixelRatio();
    const auto colour = [&](int x, int y) { return QColor(view.pixel(qRound(x * ratio), qRound(y * ratio))); };
    const QPalette &palette = memo.viewport()->palette();
    QCOMPARE(colour(last.left(), last.top() + 1), palette.color(QPalette::Highlight));
    QCOMPARE(colour(last.right() + 3, last.top() + 1), palette.color(QPalette::Base));
    // The line's own end is a line break: its box shows.
    text->setCursorPosition(text->characterCount());
    memo.SelectAll();
    QTest::qWait(50);
    const QRect end = text->characterRect(seam + 49).translated(-memo.viewport()->mapToGlobal(QPoint()));
    const QImage atEnd = memo.viewport()->grab().toImage();
    QCOMPARE(QColor(atEnd.pixel(qRound((end.right() + 3) * ratio), qRound((end.top() + 1) * ratio))),
             palette.color(QPalette::Highlight));
}

void TestMemoLongLines::clicksSelectAWordOverTheCutAndTheWholeLine()
{
    TMemo memo;
    memo.resize(420, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const int cut = TLogLines::kPieceChars;
    memo.AppendLine(QString(cut - 3, u'a') + " seamword tail");
    memo.Flush();
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    for (const int at : {cut - 2, cut, cut + 2}) { // on each side of the cut, and on it
        text->setCursorPosition(at);
        QTest::qWait(20);
        const QPoint on = text->characterRect(at).center() - memo.viewport()->mapToGlobal(QPoint());
        QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, on);
        QCOMPARE(memo.SelectedText(), QStringLiteral("seamword"));
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20); // no triple click
    }
    // A reader's word over the cut is the whole word, as is one of many pieces.
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(cut, QAccessible::WordBoundary, &start, &end), QStringLiteral("seamword"));
    QCOMPARE(std::pair(start, end), std::pair(cut - 2, cut + 6));
    // A third click soon after: the whole line, all its pieces.
    const QPoint on = text->characterRect(cut).center() - memo.viewport()->mapToGlobal(QPoint());
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, on);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, on);
    QCOMPARE(memo.SelectedText(), memo.toPlainText());

    const QString word(100 * cut + 7, u'w');
    memo.AppendLine(word);
    memo.Flush();
    const int from = text->characterCount() - int(word.size());
    QCOMPARE(text->textAtOffset(from + 50 * cut + 1, QAccessible::WordBoundary, &start, &end), word);
    QCOMPARE(std::pair(start, end), std::pair(from, text->characterCount()));
}

QTEST_MAIN(TestMemoLongLines)
#include "tst_memo_long_lines.moc"
