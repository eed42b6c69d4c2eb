#pragma once

#include "log/LogLayout.h"

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <optional>

class QWidget;

// The window onto the log: which rows a view of the viewport's height shows, whether it keeps to
// the end as lines come, and the parts of a row a wheel turned. It only decides where the view
// is and tells of each move by moved(); the frame draws it. The frame tells it in turn what the
// display shows (Shown), which during a stream can be behind the end the window follows.
class TLogWindow : public QObject {
    Q_OBJECT

public:
    TLogWindow(const QWidget *viewport, const TLogLayout &layout, QObject *parent);

    int VisibleRows() const;
    TLogRow LastTop() const { return layout_.LastTop(VisibleRows()); }
    TLogRow CurrentTop() const;
    // What the display shows: it can be behind CurrentTop while a stream is being shown.
    TLogRow ShownTop() const { return shown_ ? *shown_ : CurrentTop(); }
    bool Follows() const { return follow_; }
    // The line the scroll bar puts at the top once a showing with this last top is on display.
    qsizetype ScrollLine(TLogRow lastTop) const { return follow_ ? lastTop.line : qMin(top_.line, lastTop.line); }

    void SetTop(TLogRow top);
    void ScrollRows(int rows) { SetTop(layout_.Walk(ShownTop(), rows)); }
    // A wheel turn (angle in eighths of a degree, or a touchpad's pixels) down (negative) or up;
    // page: a page a notch. False when the view cannot go that way.
    bool Wheel(int angle, int pixels, bool page);
    // A page down (direction > 0) or up from a cursor: the view moves by its height, and the
    // row the cursor goes to is on the same row of the view; where the view can go no farther,
    // the first or the last row.
    TLogRow Page(TLogPos cursor, int direction);
    // During a stream the view can be behind the log: it stays as it is.
    void HoldShown();
    // The view stops following the end and keeps the top the display shows.
    void KeepShownTop();
    void EnsureVisible(TLogPos p);

    // A drag held outside the view scrolls on by itself, a row at a time, until it comes back
    // (DragAt inside) or ends (EndDrag: true when it was scrolling).
    void DragAt(QPoint at);
    bool EndDrag();

    // The display shows this top now, until the window moves.
    void Shown(TLogRow top) { shown_ = top; }
    // The rows were laid out anew: what the display showed says nothing of where the view is.
    void Unshown() { shown_.reset(); }

signals:
    // The view is to show another top: drawn anew, and the scroll bar follows.
    void moved();
    // A held drag scrolled a row: it goes on to the point where it is held.
    void dragScrolled(QPoint at);

private:
    void DragScroll();

    const QWidget *viewport_;
    const TLogLayout &layout_;
    bool follow_ = true; // the view keeps to the end
    TLogRow top_;
    std::optional<TLogRow> shown_;
    qreal wheelRows_ = 0; // a part of a row the wheel turned, kept until it makes a row
    QTimer dragScroll_;
    QPoint dragAt_; // where the drag's pointer last was (the view has the pointer while dragging)
};
