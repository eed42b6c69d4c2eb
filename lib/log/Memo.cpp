#include "Memo.h"

#include "app/EndOfTurn.h"
#include "log/LogAccessible.h"
#include "log/LogControl.h"
#include "log/LogFrame.h"
#include "log/LogKeys.h"
#include "log/LogScrollBar.h"
#include "log/LogWindow.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMetaObject>

namespace {

constexpr int kCaretReach = 256; // rows

} // namespace

TMemo::TMemo(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setVerticalScrollBar(new TQuietScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Every pixel is painted from the view's image: nothing needs clearing first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    layout_.SetFont(font());
    window_ = new TLogWindow(viewport(), layout_, this);
    frame_ = new TLogFrame(viewport(), layout_, *window_);
    control_ = new TLogControl(lines_, layout_, this);
    keys_ = std::make_unique<TLogKeys>(*control_, layout_);
    connect(frame_, &TLogFrame::scrollBarChanged, this, &TMemo::SetScrollBar);
    connect(control_, &TLogControl::updateRequest, this, [this] {
        MarkFrame();
        frame_->Invalidate();
        updateMicroFocus();
    });
    connect(control_, &TLogControl::caretBlinked, this, [this] {
        MarkFrame();
        frame_->RedrawLine(layout_.Where(control_->Caret()).line); // where the caret is drawn
    });
    connect(control_, &TLogControl::visibilityRequest, window_, &TLogWindow::EnsureVisible);
    connect(control_, &TLogControl::textEdited, this,
            [this](TLogPos from, const QString &removed, const QString &inserted) {
                MarkFrame();
                // The user's own edit moves the view only as far as the caret needs, as in a
                // stock box, even where it was following the end.
                window_->KeepShownTop();
                frame_->Changed();
                updateMicroFocus();
                TLogAccessible::TellEdited(this, *control_, from, removed, inserted);
            });
    connect(control_, &TLogControl::marksMoved, this, [this](bool caretMoved, bool selectionChanged) {
        TLogAccessible::TellMoved(this, *control_, caretMoved, selectionChanged);
    });
    connect(window_, &TLogWindow::dragScrolled, this, &TMemo::DragTo);
    TLogAccessible::Install("TMemo");
}

// The controller, the frame and the window go before the text and the layout they work on.
TMemo::~TMemo()
{
    keys_.reset();
    delete control_;
    delete frame_;
    delete window_;
}

// The frame draws the controller's cursor and selection.
void TMemo::MarkFrame()
{
    frame_->SetMarks(TLogMarks{control_->SelectionStart(), control_->SelectionEnd(), control_->Caret(),
                               control_->CaretShown()});
}

void TMemo::AppendLine(const QString &text)
{
    waiting_.Add(text);
}

void TMemo::AppendLine(const TTextToCome &head, const QString &rest)
{
    waiting_.Add(head, rest);
}

void TMemo::Put(const QString &text)
{
    if (pendingLines_ == 0)
        TEndOfTurn::Run(this, [this] { Flush(); });
    else
        pending_ += u'\n';
    ++pendingLines_;
    if (!text.contains(u'\r'))
        pending_ += text; // the common case, as it is
    else
        TLogLines::AppendWithLineFeeds(pending_, text);
}

void TMemo::Flush()
{
    if (pendingLines_ == 0)
        return;
    QString text;
    text.swap(pending_);
    pendingLines_ = 0;
    const qsizetype before = lines_.Count();
    const qsizetype offset = lines_.TextLength();
    const TLogPos oldEnd = lines_.End();
    for (qsizetype from = 0;;) {
        const qsizetype end = text.indexOf(u'\n', from);
        lines_.Append(QStringView(text).mid(from, (end < 0 ? text.size() : end) - from));
        if (end < 0)
            break;
        from = end + 1;
    }
    layout_.Appended(before);
    // The text is told before a caret that moves on with it.
    TLogAccessible::TellAppended(this, offset, before > 0, text);
    control_->Appended(oldEnd);
    MarkFrame();
    frame_->Appended();
}

QString TMemo::toPlainText() const
{
    return lines_.Text();
}

qsizetype TMemo::LineAt(const QPoint &pos) const
{
    const qsizetype piece = frame_->LineAt(pos);
    return piece < 0 ? piece : lines_.LineOf(piece);
}

QString TMemo::SelectedText() const
{
    return control_->SelectedText();
}

void TMemo::SelectAll()
{
    control_->SelectAll();
}

void TMemo::SetScrollBar(qsizetype last, qsizetype value)
{
    auto *bar = static_cast<TQuietScrollBar *>(verticalScrollBar());
    syncing_ = true;
    bar->Hold();
    bar->setRange(0, int(qMin<qsizetype>(last, INT_MAX)));
    bar->setPageStep(window_->VisibleRows());
    bar->setSingleStep(1);
    bar->setValue(int(qMin<qsizetype>(value, INT_MAX)));
    bar->Release();
    syncing_ = false;
}

void TMemo::scrollContentsBy(int, int)
{
    if (syncing_)
        return;
    QScrollBar *bar = verticalScrollBar();
    window_->SetTop(bar->value() >= bar->maximum() ? window_->LastTop() : TLogRow{bar->value(), 0});
}

void TMemo::paintEvent(QPaintEvent *)
{
    frame_->Paint();
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    frame_->Changed();
}

void TMemo::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    frame_->Changed();
}

void TMemo::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layout_.SetFont(font());
        frame_->Changed();
    }
}

// The view paints in its own palette, which a new palette of the log's, the desktop's or a style
// sheet's changes: the view's image, in the old colours, goes at once.
bool TMemo::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        frame_->Invalidate();
    return QAbstractScrollArea::viewportEvent(event);
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event == QKeySequence::MoveToNextPage || event == QKeySequence::SelectNextPage)
        Page(1, shift);
    else if (event == QKeySequence::MoveToPreviousPage || event == QKeySequence::SelectPreviousPage)
        Page(-1, shift);
    else if (!keys_->Key(event))
        QAbstractScrollArea::keyPressEvent(event);
}

void TMemo::Page(int direction, bool select)
{
    control_->MoveToRow(window_->Page(control_->Cursor(), direction), select);
}

void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    control_->InputMethod(event);
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImCursorRectangle:
        return CaretRect(control_->Caret());
    case Qt::ImAnchorRectangle:
        return CaretRect(control_->Anchor());
    case Qt::ImFont:
        return font();
    case Qt::ImHints:
        return QAbstractScrollArea::inputMethodQuery(query);
    default: {
        const QVariant v = control_->InputMethodQuery(query, QVariant());
        return v.isValid() || query == Qt::ImMaximumTextLength ? v : QAbstractScrollArea::inputMethodQuery(query);
    }
    }
}

QRectF TMemo::CaretRect(TLogPos at) const
{
    // Out of view too, as the stock box answers, but no farther than the lines a few pages away
    // (an input method asks at every move: lines in between are laid out to answer).
    const QRectF r = frame_->CharacterRect(at, kCaretReach);
    return r.isNull() ? r : QRectF(r.topLeft() + viewport()->pos(), QSizeF(1, r.height()));
}

void TMemo::mousePressEvent(QMouseEvent *event)
{
    if (!TLogControl::TakesPress(event->button()))
        return;
    window_->HoldShown();
    const QPoint at = event->position().toPoint();
    control_->Press(frame_->Hit(at), at, event->button(), event->modifiers());
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    control_->DoubleClick(frame_->Hit(at, true), at);
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    window_->DragAt(at);
    DragTo(at);
}

void TMemo::DragTo(QPoint at)
{
    at.setY(qBound(0, at.y(), viewport()->height() - 1));
    control_->DragTo(frame_->Hit(at));
}

void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    // A drag that ended scrolling shows where it ended, as the stock box does.
    if (event->button() == Qt::LeftButton && window_->EndDrag())
        window_->EnsureVisible(control_->Cursor());
    control_->Release(event->button());
    event->accept();
}

// Wheel turns are added up by the window as the stock scroll bar adds them.
void TMemo::wheelEvent(QWheelEvent *event)
{
    // Ctrl or Shift: a page a notch, as the stock box scrolls.
    const bool page = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    const int angle = event->angleDelta().y();
    const int pixels = page ? 0 : event->pixelDelta().y();
    if (angle == 0 && pixels == 0)
        event->ignore();
    else
        event->setAccepted(window_->Wheel(angle, pixels, page));
}

void TMemo::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    control_->SetFocus(true);
}

void TMemo::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    window_->EndDrag();
    control_->SetFocus(false);
}

void TMemo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = keys_->CreateMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
