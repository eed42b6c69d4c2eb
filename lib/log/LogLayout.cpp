/*
 * Wraps the log's pieces on demand and answers questions about rows from two caches. Layout and
 * Prefix call each other: a piece's layout needs the text its predecessor hands on, and so that
 * predecessor's layout, back to a known prefix or a piece that carries nothing. Row counting and
 * place mapping rest on these two, so even const calls fill the mutable caches. Nothing here
 * watches the lines: after a change the owner must call Appended or Forget, or stale layouts are
 * served.
 */
#include "LogLayout.h"

#include <QTextLayout>
#include <QtMath>

TLogLayout::TLogLayout(const TLogLines &lines)
    : lines_(lines)
{
}

TLogLayout::~TLogLayout() = default;

void TLogLayout::SetFont(const QFont &font)
{
    font_ = font;
    // A row is as tall as a line of the stock box: its leading (line gap) included, where the
    // font's ascent and descent alone would crowd fonts with one.
    QTextLayout sample(QStringLiteral("x"), font);
    sample.beginLayout();
    QTextLine row = sample.createLine();
    row.setLeadingIncluded(true);
    sample.endLayout();
    // Rounded up so that rows set at multiples of it do not overlap: 16.2 gives 17, and the fourth
    // row starts at 51.
    rowHeight_ = qMax(1, qCeil(row.height()));
    Forget();
}

void TLogLayout::SetWidth(qreal width)
{
    width = qMax<qreal>(1, width);
    if (width == width_)
        return;
    width_ = width;
    Forget();
}

QTextLayout *TLogLayout::Layout(qsizetype line) const
{
    if (auto found = layouts_.find(line); found != layouts_.end())
        return found->second.get();
    const int carried = Prefix(line); // lays the pieces before out first
    QString text = line < lines_.Count() ? lines_.Line(line) : QString();
    if (carried > 0)
        text.prepend(prefixes_[line]);
    auto layout = std::make_unique<QTextLayout>(text, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (!preedit_.isEmpty() && line == preeditAt_.line) {
        layout->setPreeditArea(int(preeditAt_.col) + carried, preedit_);
        QList<QTextLayout::FormatRange> formats = preeditFormats_;
        for (QTextLayout::FormatRange &f : formats)
            f.start += carried;
        layout->setFormats(formats);
    }
    layout->beginLayout();
    int rows = 0;
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(width_);
        row.setPosition(QPointF(0, rows++ * rowHeight_));
    }
    layout->endLayout();
    return (layouts_[line] = std::move(layout)).get();
}

bool TLogLayout::Carries(qsizetype line, const QTextLayout &layout) const
{
    // A one-row layout keeps its row, or the piece would have none to show. Part 15 of a line
    // hands nothing on, as 16 % 16 is 0; this also bounds the recursion of Prefix.
    const qsizetype next = line + 1;
    return next < lines_.Count() && lines_.Joined(next) && lines_.Part(next) % kCarriedPieces != 0
        && layout.lineCount() >= 2;
}

int TLogLayout::Prefix(qsizetype line) const
{
    if (line >= lines_.Count() || !lines_.Joined(line) || lines_.Part(line) % kCarriedPieces == 0)
        return 0;
    auto found = prefixes_.find(line);
    if (found == prefixes_.end()) {
        const QTextLayout *before = Layout(line - 1);
        QString carried;
        if (Carries(line - 1, *before))
            carried = before->text().mid(before->lineAt(before->lineCount() - 1).textStart());
        // An empty answer is stored too, so the piece before is not laid out again just to learn
        // that it hands nothing on.
        found = prefixes_.emplace(line, carried).first;
    }
    return int(found->second.size());
}

bool TLogLayout::HandsOver(qsizetype line) const
{
    return Carries(line, *Layout(line));
}

int TLogLayout::Rows(qsizetype line) const
{
    const QTextLayout *layout = Layout(line);
    return qMax(1, layout->lineCount() - (Carries(line, *layout) ? 1 : 0));
}

TLogSpot TLogLayout::Where(TLogPos p) const
{
    const QTextLayout *layout = Layout(p.line);
    const int at = int(p.col) + Prefix(p.line);
    if (Carries(p.line, *layout)) {
        // If piece 4 carries nothing and its last row starts at 4050, column 4060 becomes position
        // 10 in piece 5, whose prefix is that row's text.
        const int handed = layout->lineAt(layout->lineCount() - 1).textStart();
        if (at >= handed)
            return TLogSpot{p.line + 1, at - handed};
    }
    return TLogSpot{p.line, at};
}

TLogPos TLogLayout::Place(qsizetype line, int at) const
{
    // The reverse of Where: position 10 under a prefix of 46 gives -36, and adding the 4096
    // characters of the piece before gives column 4060 there.
    qsizetype col = at - Prefix(line);
    // Carried text is the end of the pieces before (of more than one where they are short).
    while (col < 0 && line > 0) {
        --line;
        col += lines_.Length(line);
    }
    // Past the piece's end only where an input method's text is shown in it.
    return TLogPos{line, qBound<qsizetype>(0, col, lines_.Length(line))};
}

TLogRow TLogLayout::RowOf(TLogPos p) const
{
    const TLogSpot spot = Where(p);
    const QTextLine row = Layout(spot.line)->lineForTextPosition(spot.at);
    return TLogRow{spot.line, row.isValid() ? row.lineNumber() : 0};
}

TLogRow TLogLayout::Walk(TLogRow t, int rows) const
{
    while (rows > 0) {
        // Going 3 down from row 2 of 4, one row is left: 2 are spent on reaching row 0 of the next
        // piece, and the third leads to its row 1.
        const int left = Rows(t.line) - 1 - t.row;
        if (rows <= left) {
            t.row += rows;
            break;
        }
        if (t.line + 1 >= lines_.Shown()) {
            t.row += left;
            break;
        }
        rows -= left + 1;
        ++t.line;
        t.row = 0;
    }
    while (rows < 0) {
        if (t.row >= -rows) {
            t.row += rows;
            break;
        }
        if (t.line == 0) {
            t.row = 0;
            break;
        }
        rows += t.row + 1;
        --t.line;
        t.row = Rows(t.line) - 1;
    }
    return t;
}

int TLogLayout::RowsBetween(TLogRow from, TLogRow to, int limit) const
{
    if (to < from)
        return -1;
    // Counted from the top of from's piece: row 2 of 5 to row 1 of the next piece is -2 + 5 + 1 =
    // 4. Stopping past limit saves laying out the pieces farther down.
    int rows = -from.row;
    for (qsizetype line = from.line; line < to.line; ++line) {
        rows += Rows(line);
        if (rows > limit)
            return limit + 1;
    }
    return qMin(rows + to.row, limit + 1);
}

TLogRow TLogLayout::LastTop(int visible) const
{
    if (lastTop_.line >= 0 && lastTopVisible_ == visible)
        return lastTop_;
    int rows = 0;
    TLogRow top;
    for (qsizetype line = lines_.Shown() - 1; line >= 0; --line) {
        const int r = Rows(line);
        if (rows + r >= visible) {
            // With 10 visible, 4 rows in the last piece and 8 in the one before, the top is row 2
            // of the latter. A text too short to fill the view leaves top at the first row.
            top = TLogRow{line, rows + r - visible};
            break;
        }
        rows += r;
    }
    SetLastTop(top, visible);
    return top;
}

void TLogLayout::SetLastTop(TLogRow top, int visible) const
{
    lastTop_ = top;
    lastTopVisible_ = visible;
}

void TLogLayout::SetPreedit(TLogPos at, const QString &text, const QList<QTextLayout::FormatRange> &formats)
{
    // The line's pieces after the one composed in carry what it lays out.
    const auto drop = [this](qsizetype line) {
        // The piece's own prefix stays, as it comes from the piece before.
        layouts_.erase(line);
        for (qsizetype next = line + 1; next < lines_.Count() && lines_.Joined(next); ++next) {
            layouts_.erase(next);
            prefixes_.erase(next);
        }
    };
    // Done while preeditAt_ still holds the old place, or that piece would go on showing the old
    // composed text.
    if (!preedit_.isEmpty())
        drop(preeditAt_.line);
    preeditAt_ = at;
    preedit_ = text;
    preeditFormats_ = formats;
    drop(at.line);
    lastTop_.line = -1;
}

void TLogLayout::Appended(qsizetype before)
{
    // The old last piece keeps its layout: an appended line starts with part 0, so nothing is
    // handed over to it.
    layouts_.erase(layouts_.lower_bound(before), layouts_.end());
    prefixes_.erase(prefixes_.lower_bound(before), prefixes_.end());
    lastTop_.line = -1;
}

void TLogLayout::Forget()
{
    layouts_.clear();
    prefixes_.clear();
    lastTop_.line = -1;
}

void TLogLayout::Keep(qsizetype first, qsizetype last)
{
    // Both first and last stay. Pointers that Layout gave for the dropped pieces dangle from here
    // on.
    layouts_.erase(layouts_.begin(), layouts_.lower_bound(first));
    layouts_.erase(layouts_.upper_bound(last), layouts_.end());
}
