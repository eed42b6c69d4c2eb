/*
 * Paints laid-out lines of the log, with selection and caret, into an image that matches the view.
 * A caller fits its image, draws lines downward while adding each returned height to y, then fills
 * what is left below. Rows and places come from the shared layout, while size, palette and pixel
 * ratio are read from the widget at each call.
 */
#include "LogDrawing.h"

#include <QPainter>
#include <QTextLayout>
#include <QWidget>

TLogDrawing::TLogDrawing(const QWidget *view, TLogLayout &layout) : view_(view), layout_(layout) {}

bool TLogDrawing::Fits(const QImage &image) const
{
    // The same product is used in Fit, so a fractional ratio rounds alike in both: 101 wide at
    // 1.25 gives 126 pixels.
    const qreal ratio = view_->devicePixelRatio();
    return image.size() == view_->size() * ratio && image.devicePixelRatio() == ratio;
}

void TLogDrawing::Fit(QImage &image) const
{
    if (Fits(image))
        return;
    const qreal ratio = view_->devicePixelRatio();
    image = QImage(view_->size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
}

int TLogDrawing::RowY(TLogRow top, qsizetype line, int visible) const
{
    return (line == top.line ? -top.row : layout_.RowsBetween(top, TLogRow{line, 0}, visible)) * layout_.RowHeight();
}

void TLogDrawing::FillBelow(QPainter &painter, int y) const
{
    if (y < view_->height())
        painter.fillRect(QRect(0, y, view_->width(), view_->height() - y), view_->palette().base());
}

// A last row a piece hands to the next piece is that piece's to draw.
int TLogDrawing::DrawLine(QPainter &painter, qsizetype line, int y, const TLogMarks &marks) const
{
    QTextLayout *layout = layout_.Layout(line);
    const int height = layout_.Rows(line) * layout_.RowHeight();
    const QPalette &palette = view_->palette();
    const TLogLines &lines = layout_.Lines();
    const bool handsOver = layout_.HandsOver(line);
    if (handsOver) {
        // The layout would paint the handed-over row too, so the clip holds it to the rows counted
        // in height.
        painter.save();
        painter.setClipRect(QRect(0, y, view_->width(), height));
    }
    painter.fillRect(QRect(0, y, view_->width(), height), palette.base());
    painter.setPen(palette.text().color());
    QList<QTextLayout::FormatRange> selection;
    const TLogPos from = marks.from, to = marks.to;
    const int prefix = layout_.Prefix(line);
    // The text carried in from the pieces before starts at a place of theirs.
    const TLogPos carried = layout_.Place(line, 0);
    if (from < to && from.line <= line && carried.line <= to.line) {
        QTextCharFormat selected;
        selected.setBackground(palette.highlight());
        selected.setForeground(palette.highlightedText());
        const int size = int(layout->text().size());
        // Turns a place into an index in the layout's text, which starts with prefix carried
        // characters. With prefix 10, column 5 here gives 15, and a place 4 characters before this
        // line gives 6. A later line gives size + 1, taking in the line break.
        const auto at = [&](TLogPos p) {
            if (p.line >= line)
                return p.line == line ? int(p.col) + prefix : size + 1;
            if (p.line < carried.line)
                return 0;
            return qMax(0, prefix - int(lines.OffsetOf(TLogPos{line, 0}) - lines.OffsetOf(p)));
        };
        const int start = at(from);
        // A line break selected shows as a box after the line; a piece that goes on has none.
        int end = at(to);
        if (end > size && lines.Joined(line + 1))
            end = size;
        if (end > start)
            selection.append({start, end - start, selected});
    }
    layout->draw(&painter, QPointF(kMargin, y), selection);
    // A caret on the previous line may sit in the text carried here; Where decides which of the
    // two draws it.
    if (marks.caretShown && (marks.caret.line == line || marks.caret.line + 1 == line)) {
        const TLogSpot caret = layout_.Where(marks.caret);
        if (caret.line == line)
            layout->drawCursor(&painter, QPointF(kMargin, y), caret.at);
    }
    if (handsOver)
        painter.restore();
    return height;
}
