/*
 * Paints log lines for a view and keeps an image matched to the view's size and pixel ratio. RowY
 * tells where a line starts below the top row, DrawLine paints it there and returns its height,
 * and FillBelow clears the rest of the view.
 */
#include "LogDrawing.h"

#include <QPainter>
#include <QTextLayout>
#include <QWidget>

TLogDrawing::TLogDrawing(const QWidget *view, TLogLayout &layout) : view_(view), layout_(layout) {}

bool TLogDrawing::Fits(const QImage &image) const
{
    const qreal ratio = view_->devicePixelRatio();
    // Fit makes its image from the same product, so rounding at a fractional ratio cannot make a
    // new image fail this test.
    return image.size() == view_->size() * ratio && image.devicePixelRatio() == ratio;
}

void TLogDrawing::Fit(QImage &image) const
{
    if (Fits(image))
        return;
    const qreal ratio = view_->devicePixelRatio();
    // The new image starts with undefined pixels, so it needs a full repaint.
    image = QImage(view_->size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
}

int TLogDrawing::RowY(TLogRow top, qsizetype line, int visible) const
{
    // With the top at row 2 of a line and rows 16 high, that line starts at -32.
    return (line == top.line ? -top.row : layout_.RowsBetween(top, TLogRow{line, 0}, visible)) * layout_.RowHeight();
}

void TLogDrawing::FillBelow(QPainter &painter, int y) const
{
    if (y < view_->height())
        painter.fillRect(QRect(0, y, view_->width(), view_->height() - y), view_->palette().base());
}

int TLogDrawing::DrawLine(QPainter &painter, qsizetype line, int y, const TLogMarks &marks) const
{
    QTextLayout *layout = layout_.Layout(line);
    const int height = layout_.Rows(line) * layout_.RowHeight();
    const QPalette &palette = view_->palette();
    painter.fillRect(QRect(0, y, view_->width(), height), palette.base());
    painter.setPen(palette.text().color());
    QList<QTextLayout::FormatRange> selection;
    const TLogPos from = marks.from, to = marks.to;
    if (from.line <= line && line <= to.line && from < to) {
        QTextCharFormat selected;
        selected.setBackground(palette.highlight());
        selected.setForeground(palette.highlightedText());
        const qsizetype start = line == from.line ? from.col : 0;
        // One past the end where the selection goes on to the next line, so that even an empty
        // line gets a range of length 1.
        const qsizetype end = line == to.line ? to.col : layout_.Lines().Length(line) + 1;
        selection.append({int(start), int(end - start), selected});
    }
    layout->draw(&painter, QPointF(kMargin, y), selection);
    if (marks.caretShown && line == marks.caret.line)
        layout->drawCursor(&painter, QPointF(kMargin, y), int(marks.caret.col));
    return height;
}
