#include "LogFrame.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

namespace {

constexpr int kShowIntervalMs = 250;
// How long one step of a showing may keep the event loop: a chunk that comes meanwhile waits at
// most this long.
constexpr qint64 kStepNs = 50'000;

} // namespace

TLogFrame::TLogFrame(QWidget *viewport, TLogLayout &layout, TLogWindow &window)
    : QObject(viewport), view_(viewport), layout_(layout), window_(window), drawing_(viewport, layout)
{
    connect(&window_, &TLogWindow::moved, this, &TLogFrame::Moved);
    paced_.setSingleShot(true);
    paced_.setInterval(kShowIntervalMs);
    connect(&paced_, &QTimer::timeout, this, &TLogFrame::ShowPaced);
    steps_.setSingleShot(true);
    steps_.setInterval(0);
    connect(&steps_, &QTimer::timeout, this, &TLogFrame::ShowSteps);
}

void TLogFrame::Moved()
{
    Invalidate();
    UpdateScrollBar();
}

TLogPos TLogFrame::Hit(QPoint pos, bool onCharacter) const
{
    const int h = layout_.RowHeight();
    const TLogRow t = window_.ShownTop();
    int y = -t.row * h;
    for (qsizetype line = t.line;; ++line) {
        const int rows = layout_.Rows(line);
        if (pos.y() < y + rows * h || line + 1 == layout_.Lines().Shown()) {
            const int row = qBound(0, (pos.y() - y) / h, rows - 1);
            const QTextLine l = layout_.Layout(line)->lineAt(row);
            return layout_.Place(line, l.xToCursor(pos.x() - kMargin, onCharacter ? QTextLine::CursorOnCharacter
                                                                                   : QTextLine::CursorBetweenCharacters));
        }
        y += rows * h;
    }
}

qsizetype TLogFrame::LineAt(QPoint pos) const
{
    if (pos.y() < 0 || layout_.Lines().Count() == 0)
        return -1;
    const TLogRow t = window_.ShownTop();
    int y = -t.row * layout_.RowHeight();
    for (qsizetype line = t.line; line < layout_.Lines().Count(); ++line) {
        y += layout_.Rows(line) * layout_.RowHeight();
        if (pos.y() < y)
            return line;
    }
    return -1;
}

QRectF TLogFrame::CharacterRect(TLogPos p, int reach) const
{
    const TLogRow at = layout_.RowOf(p);
    const TLogRow top = window_.ShownTop();
    int rows = 0;
    if (at < top) {
        rows = -layout_.RowsBetween(at, top, reach);
        if (rows < -reach)
            return QRectF();
    } else {
        rows = layout_.RowsBetween(top, at, window_.VisibleRows() + reach);
        if (rows > window_.VisibleRows() + reach)
            return QRectF();
    }
    const TLogSpot spot = layout_.Where(p);
    const QTextLine row = layout_.Layout(spot.line)->lineForTextPosition(spot.at);
    const qreal x = kMargin + row.cursorToX(spot.at);
    const qreal next = kMargin + row.cursorToX(spot.at + 1);
    return QRectF(x, rows * layout_.RowHeight(), qMax<qreal>(1, next - x), layout_.RowHeight());
}

void TLogFrame::Invalidate()
{
    frameValid_ = false;
    CancelShowing();
    view_->update();
}

// Draws the caret's line alone into the view's image and paints just its rows: drawing the whole
// view anew would cost the whole view twice a second.
void TLogFrame::RedrawLine(qsizetype line)
{
    // Out of view there is nothing to draw; an image out of date is drawn whole at the next paint.
    if (!frameValid_ || line < frameTop_.line || line > frameLast_)
        return;
    int y = -frameTop_.row * layout_.RowHeight();
    for (qsizetype l = frameTop_.line; l < line; ++l)
        y += layout_.Rows(l) * layout_.RowHeight();
    QPainter painter(&frame_);
    const int height = drawing_.DrawLine(painter, line, y, marks_);
    painter.end();
    frameMarks_ = marks_; // only the caret's phase differs, on this line
    view_->update(QRect(0, y, view_->width(), height));
}

void TLogFrame::Changed()
{
    layout_.SetWidth(view_->width() - 2 * kMargin);
    layout_.Forget();
    window_.Unshown();
    Invalidate();
    UpdateScrollBar();
}

void TLogFrame::Appended()
{
    if (paced_.isActive()) {
        held_ = true; // shown with the others at the timeout
        return;
    }
    paced_.start();
    ShowNew();
}

void TLogFrame::ShowPaced()
{
    if (!held_)
        return; // quiet since the last showing: the next line shows at once
    held_ = false;
    ShowNew();
    paced_.start();
}

// Starts showing what was added at the end: the next image of the view is drawn a few lines at a
// turn. The rows the view already shows move up, and only the new rows are drawn.
void TLogFrame::ShowNew()
{
    if (!view_->isVisible())
        return;
    if (job_.phase != Showing::Idle) {
        again_ = true;
        return;
    }
    job_ = Showing{};
    job_.phase = Showing::Measure;
    job_.lines = layout_.Lines().Count();
    job_.line = qMax<qsizetype>(1, job_.lines) - 1;
    job_.marks = marks_;
    steps_.start();
}

void TLogFrame::ShowSteps()
{
    QElapsedTimer spent;
    spent.start();
    std::optional<QPainter> painter; // on next_, for the rows drawn in this turn
    while (ShowStep(painter) && spent.nsecsElapsed() < kStepNs) {
    }
    if (job_.phase != Showing::Idle)
        steps_.start();
}

// One piece of a showing: a line measured or drawn, or the image handed over. False when the
// turn should end here.
bool TLogFrame::ShowStep(std::optional<QPainter> &painter)
{
    switch (job_.phase) {
    case Showing::Measure:
        return MeasureStep();
    case Showing::Prepare:
        return PrepareStep(painter);
    case Showing::Draw:
        return DrawStep(painter);
    case Showing::Present:
        return PresentStep();
    case Showing::Finish:
        return FinishStep();
    case Showing::Idle:
        break;
    }
    return false;
}

// The top that puts the last line's last row at the bottom, found from the end up, a line a step.
bool TLogFrame::MeasureStep()
{
    const int visible = window_.VisibleRows();
    const int rows = layout_.Rows(job_.line);
    if (job_.rows + rows < visible && job_.line > 0) {
        job_.rows += rows;
        --job_.line;
        return true;
    }
    job_.top = job_.rows + rows >= visible ? TLogRow{job_.line, job_.rows + rows - visible} : TLogRow{};
    // Scrolled back by the user, the view stays: only the scroll bar changes.
    job_.phase = window_.Follows() ? Showing::Prepare : Showing::Finish;
    return true;
}

// Rows the view shows already are copied into the next image, moved up; the caret's lines among
// them are drawn anew.
bool TLogFrame::PrepareStep(std::optional<QPainter> &painter)
{
    const int visible = window_.VisibleRows();
    const int h = layout_.RowHeight();
    painter.reset();
    drawing_.Fit(next_);
    const qreal ratio = next_.devicePixelRatio();
    const int rowPixels = qRound(h * ratio);
    // A caret that moved (with the end of the log, say) is drawn anew on the lines it left
    // and came to; a selection that changed redraws everything.
    const bool caretOnly = frameMarks_.SelectsAs(job_.marks) && frameMarks_.caretShown == job_.marks.caretShown;
    if (frameValid_ && caretOnly && frame_.size() == next_.size() && qFuzzyCompare(h * ratio, qreal(rowPixels))
        && !(job_.top < frameTop_) && job_.top.line - frameTop_.line < visible && frameLines_ > 0) {
        const int moved = layout_.RowsBetween(frameTop_, job_.top, visible);
        const int rows = layout_.RowsBetween(job_.top, TLogRow{frameLines_, 0}, visible);
        if (moved >= 0 && rows > 0 && moved + rows <= visible) {
            job_.moved = moved;
            job_.kept = rows;
            memcpy(next_.scanLine(0), frame_.constScanLine(moved * rowPixels),
                   size_t(rows * rowPixels) * size_t(next_.bytesPerLine()));
        }
    }
    if (job_.kept > 0 && !frameMarks_.DrawnAs(job_.marks)) {
        painter.emplace(&next_);
        // A caret at the end of a piece can be drawn by the next, which carries its last row.
        const auto drawnBy = [&](TLogPos caret) {
            return caret.line + 1 < job_.top.line ? caret.line : layout_.Where(caret).line;
        };
        for (const qsizetype line : {drawnBy(frameMarks_.caret), drawnBy(job_.marks.caret)})
            if (line >= job_.top.line && line < frameLines_) {
                const int y = drawing_.RowY(job_.top, line, visible);
                job_.redrawn += QRect(0, y, view_->width(), drawing_.DrawLine(*painter, line, y, marks_));
            }
    }
    job_.line = job_.kept > 0 ? frameLines_ : job_.top.line;
    job_.y = job_.kept > 0 ? job_.kept * h : -job_.top.row * h;
    job_.phase = Showing::Draw;
    return true;
}

// The lines that came after, a line a step.
bool TLogFrame::DrawStep(std::optional<QPainter> &painter)
{
    if (!painter)
        painter.emplace(&next_);
    if (job_.line < qMax<qsizetype>(1, job_.lines) && job_.y < view_->height()) {
        job_.y += drawing_.DrawLine(*painter, job_.line, job_.y, marks_);
        ++job_.line;
        return true;
    }
    drawing_.FillBelow(*painter, job_.y);
    job_.phase = Showing::Present;
    return false; // next_ is handed over in a turn of its own, once the painter on it is gone
}

// The view takes the new image whole. What the display shows already moves up there, and only
// the rows below it are painted.
bool TLogFrame::PresentStep()
{
    const int h = layout_.RowHeight();
    std::swap(frame_, next_);
    frameValid_ = true;
    frameTop_ = job_.top;
    window_.Shown(frameTop_);
    frameLines_ = job_.lines;
    frameLast_ = job_.line - 1;
    frameMarks_ = job_.marks;
    if (job_.kept > 0) {
        if (job_.moved > 0)
            view_->scroll(0, -job_.moved * h);
        view_->update(job_.redrawn + QRect(0, job_.kept * h, view_->width(), view_->height() - job_.kept * h));
    } else {
        view_->update();
    }
    job_.phase = Showing::Finish;
    return false;
}

// The scroll bar, and the next showing if lines came meanwhile.
bool TLogFrame::FinishStep()
{
    const int visible = window_.VisibleRows();
    if (job_.lines == layout_.Lines().Count())
        layout_.SetLastTop(job_.top, visible);
    emit scrollBarChanged(job_.top.line, window_.ScrollLine(job_.top));
    job_.phase = Showing::Idle;
    DropLayoutsOutOfView();
    if (again_) {
        again_ = false;
        ShowNew();
    }
    return false;
}

// A showing is dropped when the view is drawn whole at once: the scroll bar, which the showing
// would have set at its end, is set once the drawing is done.
void TLogFrame::CancelShowing()
{
    if (job_.phase == Showing::Idle)
        return;
    job_.phase = Showing::Idle;
    steps_.stop();
    again_ = false;
    QMetaObject::invokeMethod(this, &TLogFrame::UpdateScrollBar, Qt::QueuedConnection);
}

// The scroll bar counts lines: its range needs no layout of the lines in between.
void TLogFrame::UpdateScrollBar()
{
    emit scrollBarChanged(window_.LastTop().line, window_.CurrentTop().line);
}

void TLogFrame::Paint()
{
    if (!frameValid_ || !drawing_.Fits(frame_))
        RenderFrame();
    QPainter painter(view_);
    painter.drawImage(QPointF(0, 0), frame_); // clipped to what needs painting
}

// Draws the view whole, at once: after what a person did, or when it was never drawn.
void TLogFrame::RenderFrame()
{
    CancelShowing(); // what it was drawing is older than what is drawn here
    drawing_.Fit(frame_);
    QPainter painter(&frame_);
    const TLogRow top = window_.CurrentTop();
    int y = -top.row * layout_.RowHeight();
    qsizetype line = top.line;
    for (; line < layout_.Lines().Shown() && y < view_->height(); ++line)
        y += drawing_.DrawLine(painter, line, y, marks_);
    drawing_.FillBelow(painter, y);
    frameValid_ = true;
    frameTop_ = top;
    window_.Shown(frameTop_);
    frameLines_ = layout_.Lines().Count();
    frameLast_ = line - 1;
    frameMarks_ = marks_;
    DropLayoutsOutOfView();
}

// Layouts of lines out of view are not kept.
void TLogFrame::DropLayoutsOutOfView()
{
    if (!frameValid_ || job_.phase != Showing::Idle)
        return;
    layout_.Keep(frameTop_.line, frameLast_);
}
