/*
 * Wraps log lines into rows of one height and does the row arithmetic that scrolling needs.
 * Layout() builds a line's QTextLayout on first request and keeps it in a map by line number; the
 * row counts, walks and distances are worked out from there. The map and the remembered last top
 * are mutable, so const calls fill them. A change of width, font, preedit or text has to drop the
 * stale layouts and set lastTop_.line to -1, or old row counts live on.
 */
#include "LogLayout.h"

#include <QFontMetrics>
#include <QTextLayout>

TLogLayout::TLogLayout(const TLogLines &lines)
    : lines_(lines)
{
}

TLogLayout::~TLogLayout() = default;

void TLogLayout::SetFont(const QFont &font)
{
    font_ = font;
    rowHeight_ = qMax(1, QFontMetrics(font).height());
    Forget();
}

void TLogLayout::SetWidth(qreal width)
{
    // Clamped before the comparison, so widths of 0 and -5 in turn both count as 1 and keep the
    // layouts.
    width = qMax<qreal>(1, width);
    if (width == width_)
        return;
    width_ = width;
    Forget();
}

QTextLayout *TLogLayout::Layout(qsizetype line) const
{
    auto &slot = layouts_[line];
    if (slot)
        return slot.get();
    slot = std::make_unique<QTextLayout>(line < lines_.Count() ? lines_.Line(line) : QString(), font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    slot->setTextOption(option);
    slot->setCacheEnabled(true);
    if (!preedit_.isEmpty() && line == preeditAt_.line) {
        // Set before beginLayout, so the composed text takes part in wrapping and in the row
        // count.
        slot->setPreeditArea(int(preeditAt_.col), preedit_);
        slot->setFormats(preeditFormats_);
    }
    slot->beginLayout();
    int rows = 0;
    for (QTextLine row = slot->createLine(); row.isValid(); row = slot->createLine()) {
        // The width decides where this row ends, and so where the next createLine() starts.
        row.setLineWidth(width_);
        row.setPosition(QPointF(0, rows++ * rowHeight_));
    }
    slot->endLayout();
    return slot.get();
}

int TLogLayout::Rows(qsizetype line) const
{
    return qMax(1, Layout(line)->lineCount());
}

int TLogLayout::RowOf(TLogPos p) const
{
    const QTextLine row = Layout(p.line)->lineForTextPosition(int(p.col));
    return row.isValid() ? row.lineNumber() : 0;
}

TLogRow TLogLayout::Walk(TLogRow t, int rows) const
{
    while (rows > 0) {
        const int left = Rows(t.line) - 1 - t.row;
        if (rows <= left) {
            t.row += rows;
            break;
        }
        if (t.line + 1 >= lines_.Shown()) {
            t.row += left;
            break;
        }
        // From row 1 of a three-row line, 4 down: left is 1, so 2 rows go to reach the next line's
        // row 0 and 2 remain.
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
    // Rows above from are taken off first: from row 2 of a three-row line to row 1 of the next is
    // -2 + 3 + 1 = 2.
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
    // The old place is dropped before preeditAt_ is overwritten, or its line would go on showing
    // the composed text.
    if (!preedit_.isEmpty())
        layouts_.erase(preeditAt_.line);
    preeditAt_ = at;
    preedit_ = text;
    preeditFormats_ = formats;
    layouts_.erase(at.line);
    lastTop_.line = -1;
}

void TLogLayout::Appended(qsizetype before)
{
    layouts_.erase(layouts_.lower_bound(before), layouts_.end());
    lastTop_.line = -1;
}

void TLogLayout::Forget()
{
    layouts_.clear();
    lastTop_.line = -1;
}

void TLogLayout::Keep(qsizetype first, qsizetype last)
{
    // Pointers that Layout() gave for the dropped lines die here; lastTop_ stays, since no row
    // count changes.
    layouts_.erase(layouts_.begin(), layouts_.lower_bound(first));
    layouts_.erase(layouts_.upper_bound(last), layouts_.end());
}
