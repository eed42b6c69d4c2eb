#include "LogWindow.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

TLogWindow::TLogWindow(const QWidget *viewport, const TLogLayout &layout, QObject *parent)
    : QObject(parent), viewport_(viewport), layout_(layout)
{
    dragScroll_.setSingleShot(true);
    connect(&dragScroll_, &QTimer::timeout, this, &TLogWindow::DragScroll);
}

int TLogWindow::VisibleRows() const
{
    return qMax(1, viewport_->height() / layout_.RowHeight());
}

TLogRow TLogWindow::CurrentTop() const
{
    if (follow_)
        return LastTop();
    TLogRow t = top_;
    t.line = qMin(t.line, layout_.Lines().Shown() - 1);
    t.row = qMin(t.row, layout_.Rows(t.line) - 1);
    return qMin(t, LastTop());
}

void TLogWindow::SetTop(TLogRow top)
{
    const TLogRow last = LastTop();
    follow_ = !(top < last);
    top_ = follow_ ? last : top;
    shown_.reset();
    emit moved();
}

// As the stock box: wheelScrollLines rows a notch of 120, a high-resolution wheel's parts of a
// notch added up until they make a row, a touchpad's pixels by the row height, never more than a
// page at once; a turn the other way drops what was added up.
bool TLogWindow::Wheel(int angle, int pixels, bool page)
{
    const int visible = VisibleRows();
    int rows = 0;
    if (page) {
        rows = qBound(-visible, int(-angle / 120.0 * visible), visible);
        wheelRows_ = 0;
    } else {
        const qreal add = pixels != 0 ? -pixels / qreal(layout_.RowHeight())
                                      : -angle / 120.0 * QGuiApplication::styleHints()->wheelScrollLines();
        if (wheelRows_ * add < 0)
            wheelRows_ = 0;
        wheelRows_ += add;
        rows = qBound(-visible, int(wheelRows_), visible);
        wheelRows_ -= int(wheelRows_);
    }
    const TLogRow from = ShownTop();
    if (rows == 0) {
        // Less than a row: kept while the view can still go that way.
        const bool can = wheelRows_ > 0 ? from < LastTop() : wheelRows_ < 0 && !(from == TLogRow{});
        if (!can)
            wheelRows_ = 0;
        return can;
    }
    ScrollRows(rows);
    if (CurrentTop() == from) {
        wheelRows_ = 0;
        return false;
    }
    return true;
}

TLogRow TLogWindow::Page(TLogPos cursor, int direction)
{
    EnsureVisible(cursor);
    const int visible = VisibleRows();
    const TLogRow top = CurrentTop();
    const int onView = qMax(0, layout_.RowsBetween(top, layout_.RowOf(cursor), visible));
    const TLogLines &lines = layout_.Lines();
    if (direction > 0 && !(top < LastTop()))
        return TLogRow{lines.Shown() - 1, layout_.Rows(lines.Shown() - 1) - 1};
    if (direction < 0 && top == TLogRow{})
        return TLogRow{};
    SetTop(layout_.Walk(top, direction * visible));
    return layout_.Walk(CurrentTop(), onView);
}

void TLogWindow::KeepShownTop()
{
    if (follow_ && shown_) {
        follow_ = false;
        top_ = *shown_;
    }
}

void TLogWindow::HoldShown()
{
    if (follow_ && shown_ && !(*shown_ == CurrentTop()))
        SetTop(*shown_);
}

void TLogWindow::EnsureVisible(TLogPos p)
{
    const TLogRow at = layout_.RowOf(p);
    const TLogRow top = CurrentTop();
    const int visible = VisibleRows();
    if (at < top)
        SetTop(at);
    else if (layout_.RowsBetween(top, at, visible) >= visible)
        SetTop(layout_.Walk(at, 1 - visible));
    else if (!follow_ && !(top < LastTop()))
        SetTop(top); // a view at the end (after the user's own edit there) follows it again
}

void TLogWindow::DragAt(QPoint at)
{
    dragAt_ = at;
    if (viewport_->rect().contains(at))
        dragScroll_.stop();
    else if (!dragScroll_.isActive())
        dragScroll_.start(100);
}

bool TLogWindow::EndDrag()
{
    const bool scrolling = dragScroll_.isActive();
    dragScroll_.stop();
    return scrolling;
}

// A row up or down at a time, faster the farther the pointer is from the view, as the stock box
// goes: from ten rows a second next to it.
void TLogWindow::DragScroll()
{
    const QPoint at = dragAt_;
    const QRect visible = viewport_->rect();
    const int beyond = qMax(at.y() - visible.top(), visible.bottom() - at.y()) - visible.height();
    if (beyond <= 0)
        return;
    const int d = qMax(7, beyond);
    dragScroll_.start(4900 / (d * d));
    ScrollRows(at.y() < visible.center().y() ? -1 : 1);
    emit dragScrolled(at);
}
