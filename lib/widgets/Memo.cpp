#include "Memo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWindow>

namespace {

constexpr int kShowIntervalMs = 250;
// Laying a paragraph out costs more than its length: a flood of bytes with no line break in
// them would freeze the window. Longer lines are shown as several.
constexpr qsizetype kMaxLineChars = 4096;
constexpr int kMargin = 4;
constexpr int kWheelRows = 3;
// How long one step of a showing may keep the event loop: a chunk that comes meanwhile waits at
// most this long.
constexpr qint64 kStepNs = 50'000;

// Appends text to out with every line break as LF, and no line longer than kMaxLineChars.
void appendLines(QString &out, QStringView text)
{
    qsizetype run = 0; // characters since the last line break
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && text[j] != u'\r' && text[j] != u'\n')
            ++j;
        while (i < j) {
            if (run == kMaxLineChars) {
                out += u'\n';
                run = 0;
            }
            const qsizetype take = qMin(j - i, kMaxLineChars - run);
            out += text.mid(i, take);
            i += take;
            run += take;
        }
        if (j < n) {
            if (text[j] == u'\r' && j + 1 < n && text[j + 1] == u'\n')
                ++j;
            out += u'\n';
            run = 0;
            i = j + 1;
        }
    }
}

// A scroll bar that repaints only when it would look different: while the view follows the end
// of a long log, the range grows at every showing but the handle stays where it is.
class TQuietScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        const Look look{handle, size(), value() == minimum(), value() == maximum(), isEnabled()};
        if (look == shown_)
            return;
        shown_ = look;
        QScrollBar::sliderChange(change);
    }

private:
    struct Look {
        QRect handle;
        QSize size;
        bool atMinimum = false, atMaximum = false, enabled = false;
        bool operator==(const Look &o) const
        {
            return handle == o.handle && size == o.size && atMinimum == o.atMinimum && atMaximum == o.atMaximum
                && enabled == o.enabled;
        }
    };
    Look shown_;
};

} // namespace

// What a screen reader is told of the log: its text, cursor and selection, as offsets into the
// whole text (lines joined by LF).
class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TMemoAccessible(TMemo *memo)
        : QAccessibleWidget(memo, QAccessible::EditableText), memo_(memo)
    {
    }

    static QAccessibleInterface *Make(const QString &className, QObject *object)
    {
        auto *memo = qobject_cast<TMemo *>(object);
        return className == QLatin1String("TMemo") && memo ? new TMemoAccessible(memo) : nullptr;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface *>(this)
                                                  : QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && !(memo_->anchor_ == memo_->cursor_)) {
            *start = int(memo_->OffsetOf(qMin(memo_->anchor_, memo_->cursor_)));
            *end = int(memo_->OffsetOf(qMax(memo_->anchor_, memo_->cursor_)));
        }
    }
    int selectionCount() const override { return memo_->anchor_ == memo_->cursor_ ? 0 : 1; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { memo_->MoveCursor(memo_->cursor_, false); }
    void setSelection(int, int start, int end) override
    {
        memo_->anchor_ = memo_->PosAt(start);
        memo_->MoveCursor(memo_->PosAt(end), true);
    }
    int cursorPosition() const override { return int(memo_->OffsetOf(memo_->cursor_)); }
    void setCursorPosition(int position) override { memo_->MoveCursor(memo_->PosAt(position), false); }
    QString text(int start, int end) const override
    {
        return memo_->TextBetween(memo_->PosAt(start), memo_->PosAt(end));
    }
    int characterCount() const override { return int(qMin<qsizetype>(memo_->CharacterCount(), INT_MAX)); }
    QRect characterRect(int offset) const override
    {
        const QRect r = memo_->CharacterRect(memo_->PosAt(offset));
        return r.isNull() ? r : QRect(memo_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint at = memo_->viewport()->mapFromGlobal(point);
        return memo_->viewport()->rect().contains(at) ? int(memo_->OffsetOf(memo_->Hit(at))) : -1;
    }
    void scrollToSubstring(int start, int) override { setCursorPosition(start); }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return QString();
    }

private:
    TMemo *memo_;
};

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
    rowHeight_ = qMax(1, fontMetrics().height());
    showing_.setSingleShot(true);
    showing_.setInterval(kShowIntervalMs);
    connect(&showing_, &QTimer::timeout, this, &TMemo::Show);
    steps_.setSingleShot(true);
    steps_.setInterval(0);
    connect(&steps_, &QTimer::timeout, this, &TMemo::ShowSteps);
    connect(&caretBlink_, &QTimer::timeout, this, &TMemo::BlinkCaret);
    static const bool accessible = (QAccessible::installFactory(&TMemoAccessible::Make), true);
    Q_UNUSED(accessible);
}

TMemo::~TMemo() = default;

void TMemo::AppendLine(const QString &text)
{
    if (waiting_.Holding())
        waiting_.Add(TTextToCome::Now(QString()), text);
    else
        Put(text);
}

void TMemo::AppendLine(const TTextToCome &head, const QString &rest)
{
    waiting_.Add(head, rest);
}

void TMemo::Put(const QString &text)
{
    if (pendingLines_ == 0)
        QMetaObject::invokeMethod(this, &TMemo::Flush, Qt::QueuedConnection);
    else
        pending_ += u'\n';
    ++pendingLines_;
    if (text.size() <= kMaxLineChars && !text.contains(u'\r'))
        pending_ += text; // the common case, as it is
    else
        appendLines(pending_, text);
}

void TMemo::Flush()
{
    if (pendingLines_ == 0)
        return;
    QString text;
    text.swap(pending_);
    pendingLines_ = 0;
    const qsizetype before = lines_.TextLength();
    const bool afterLine = lines_.Count() > 0;
    // An empty log showed an empty line where the first one now goes.
    layouts_.erase(layouts_.lower_bound(lines_.Count()), layouts_.end());
    for (qsizetype from = 0;;) {
        const qsizetype end = text.indexOf(u'\n', from);
        lines_.Append(QStringView(text).mid(from, (end < 0 ? text.size() : end) - from));
        if (end < 0)
            break;
        from = end + 1;
    }
    maxTop_.line = -1;
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent inserted(this, int(before), afterLine ? u'\n' + text : text);
        QAccessible::updateAccessibility(&inserted);
    }
    if (showing_.isActive()) {
        held_ = true; // shown with the others at the timeout
        return;
    }
    showing_.start();
    ShowNew();
}

void TMemo::Show()
{
    if (!held_)
        return; // quiet since the last showing: the next line shows at once
    held_ = false;
    ShowNew();
    showing_.start();
}

// Starts showing what was added at the end: the next image of the view is drawn a few lines at a
// turn. The rows the view already shows move up, and only the new rows are drawn.
void TMemo::ShowNew()
{
    if (!isVisible())
        return;
    if (job_.phase != Showing::Idle) {
        again_ = true;
        return;
    }
    job_ = Showing{};
    job_.phase = Showing::Measure;
    job_.lines = lines_.Count();
    job_.line = qMax<qsizetype>(1, job_.lines) - 1;
    steps_.start();
}

void TMemo::ShowSteps()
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
bool TMemo::ShowStep(std::optional<QPainter> &painter)
{
    const int visible = VisibleRows();
    switch (job_.phase) {
    case Showing::Measure: {
        // The top that puts the last line's last row at the bottom, found from the end up.
        const int rows = Rows(job_.line);
        if (job_.rows + rows < visible && job_.line > 0) {
            job_.rows += rows;
            --job_.line;
            return true;
        }
        job_.top = job_.rows + rows >= visible ? Top{job_.line, job_.rows + rows - visible} : Top{};
        // Scrolled back by the user, the view stays: only the scroll bar changes.
        job_.phase = follow_ ? Showing::Prepare : Showing::Send;
        return true;
    }
    case Showing::Prepare: {
        Fit(next_);
        // Rows the view shows already are copied, moved up; the lines that came after are drawn.
        const qreal ratio = next_.devicePixelRatio();
        const int rowPixels = qRound(rowHeight_ * ratio);
        int kept = 0;
        if (frameValid_ && frame_.size() == next_.size() && qFuzzyCompare(rowHeight_ * ratio, qreal(rowPixels))
            && !(job_.top < frameTop_) && job_.top.line - frameTop_.line < visible && frameLines_ > 0) {
            const int moved = RowsBetween(frameTop_, job_.top, visible);
            const int rows = RowsBetween(job_.top, Top{frameLines_, 0}, visible);
            if (moved >= 0 && rows > 0 && moved + rows <= visible)
                kept = rows;
            if (kept > 0)
                memcpy(next_.scanLine(0), frame_.constScanLine(moved * rowPixels),
                       size_t(kept * rowPixels) * size_t(next_.bytesPerLine()));
        }
        job_.line = kept > 0 ? frameLines_ : job_.top.line;
        job_.y = kept > 0 ? kept * rowHeight_ : -job_.top.row * rowHeight_;
        job_.phase = Showing::Draw;
        return true;
    }
    case Showing::Draw:
        if (!painter)
            painter.emplace(&next_);
        if (job_.line < qMax<qsizetype>(1, job_.lines) && job_.y < viewport()->height()) {
            job_.y += DrawLine(*painter, job_.line, job_.y);
            ++job_.line;
            return true;
        }
        FillBelow(*painter, job_.y);
        job_.phase = Showing::Present;
        return false; // next_ is handed over in a turn of its own, once the painter on it is gone
    case Showing::Present:
        // The view takes the new image whole.
        std::swap(frame_, next_);
        frameValid_ = true;
        frameTop_ = job_.top;
        frameLines_ = job_.lines;
        frameLast_ = job_.line - 1;
        job_.direct = StoreWritable();
        if (job_.direct)
            job_.sent = PutInStore(viewport()->rect());
        else
            viewport()->update();
        job_.phase = Showing::Send;
        return false;
    case Showing::Send:
        if (job_.direct) {
            if (StoreWritable())
                SendFromStore(job_.sent);
            else
                viewport()->update(); // the window went meanwhile: it paints when it is back
        }
        if (job_.lines == lines_.Count())
            maxTop_ = job_.top;
        SetScrollBar(job_.top.line, follow_ ? job_.top.line : qMin(top_.line, job_.top.line));
        job_.phase = Showing::Idle;
        DropLayoutsOutOfView();
        if (again_) {
            again_ = false;
            ShowNew();
        }
        return false;
    case Showing::Idle:
        break;
    }
    return false;
}

QString TMemo::toPlainText() const
{
    return lines_.Text();
}

QTextLayout *TMemo::Layout(qsizetype line) const
{
    auto &slot = layouts_[line];
    if (slot)
        return slot.get();
    slot = std::make_unique<QTextLayout>(line < lines_.Count() ? lines_.Line(line) : QString(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    slot->setTextOption(option);
    slot->setCacheEnabled(true);
    const qreal width = qMax(1, viewport()->width() - 2 * kMargin);
    slot->beginLayout();
    int rows = 0;
    for (QTextLine row = slot->createLine(); row.isValid(); row = slot->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, rows++ * rowHeight_));
    }
    slot->endLayout();
    return slot.get();
}

int TMemo::Rows(qsizetype line) const
{
    return qMax(1, Layout(line)->lineCount());
}

int TMemo::RowOf(const Pos &p) const
{
    const QTextLine row = Layout(p.line)->lineForTextPosition(int(p.col));
    return row.isValid() ? row.lineNumber() : 0;
}

int TMemo::VisibleRows() const
{
    return qMax(1, viewport()->height() / rowHeight_);
}

// The top that shows the last row at the bottom: only the last lines are laid out to find it.
TMemo::Top TMemo::MaxTop() const
{
    if (maxTop_.line >= 0)
        return maxTop_;
    const int visible = VisibleRows();
    int rows = 0;
    maxTop_ = Top{0, 0};
    for (qsizetype line = Lines() - 1; line >= 0; --line) {
        const int r = Rows(line);
        if (rows + r >= visible) {
            maxTop_ = Top{line, rows + r - visible};
            break;
        }
        rows += r;
    }
    return maxTop_;
}

TMemo::Top TMemo::CurrentTop() const
{
    if (follow_)
        return MaxTop();
    Top t = top_;
    t.line = qMin(t.line, Lines() - 1);
    t.row = qMin(t.row, Rows(t.line) - 1);
    return qMin(t, MaxTop());
}

// The row that lies rows away from a row, down (positive) or up, within the text.
TMemo::Top TMemo::Walk(Top t, int rows) const
{
    while (rows > 0) {
        const int left = Rows(t.line) - 1 - t.row;
        if (rows <= left) {
            t.row += rows;
            break;
        }
        if (t.line + 1 >= Lines()) {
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

// Rows from one row down to another, counted up to limit (limit + 1: farther).
int TMemo::RowsBetween(Top from, Top to, int limit) const
{
    if (to < from)
        return -1;
    int rows = -from.row;
    for (qsizetype line = from.line; line < to.line; ++line) {
        rows += Rows(line);
        if (rows > limit)
            return limit + 1;
    }
    return qMin(rows + to.row, limit + 1);
}

void TMemo::SetTop(Top top)
{
    const Top last = MaxTop();
    follow_ = !(top < last);
    top_ = follow_ ? last : top;
    Invalidate();
    UpdateScrollBar();
}

// The scroll bar counts lines: its range needs no layout of the lines in between.
void TMemo::UpdateScrollBar()
{
    SetScrollBar(MaxTop().line, CurrentTop().line);
}

void TMemo::SetScrollBar(qsizetype last, qsizetype value)
{
    QScrollBar *bar = verticalScrollBar();
    syncing_ = true;
    bar->setRange(0, int(qMin<qsizetype>(last, INT_MAX)));
    bar->setPageStep(VisibleRows());
    bar->setSingleStep(1);
    bar->setValue(int(qMin<qsizetype>(value, INT_MAX)));
    syncing_ = false;
}

void TMemo::scrollContentsBy(int, int)
{
    if (syncing_)
        return;
    QScrollBar *bar = verticalScrollBar();
    SetTop(bar->value() >= bar->maximum() ? MaxTop() : Top{bar->value(), 0});
}

void TMemo::paintEvent(QPaintEvent *)
{
    if (!frameValid_ || !Fits(frame_))
        RenderFrame();
    QPainter painter(viewport());
    painter.drawImage(QPointF(0, 0), frame_); // clipped to what needs painting
}

// Whether an image is the view's size, in the display's pixels.
bool TMemo::Fits(const QImage &image) const
{
    const qreal ratio = viewport()->devicePixelRatio();
    return image.size() == viewport()->size() * ratio && image.devicePixelRatio() == ratio;
}

// Makes an image the view's size; one that already is keeps its pixels.
void TMemo::Fit(QImage &image) const
{
    if (Fits(image))
        return;
    const qreal ratio = viewport()->devicePixelRatio();
    image = QImage(viewport()->size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
}

// Draws the view whole, at once: after what a person did, or when it was never drawn.
void TMemo::RenderFrame()
{
    CancelShowing(); // what it was drawing is older than what is drawn here
    Fit(frame_);
    QPainter painter(&frame_);
    const Top top = CurrentTop();
    int y = -top.row * rowHeight_;
    qsizetype line = top.line;
    for (; line < Lines() && y < viewport()->height(); ++line)
        y += DrawLine(painter, line, y);
    FillBelow(painter, y);
    frameValid_ = true;
    frameTop_ = top;
    frameLines_ = lines_.Count();
    frameLast_ = line - 1;
    DropLayoutsOutOfView();
}

// Clears the view below the last line.
void TMemo::FillBelow(QPainter &painter, int y) const
{
    if (y < viewport()->height())
        painter.fillRect(QRect(0, y, viewport()->width(), viewport()->height() - y), palette().base());
}

// Draws one line with its selection and the cursor, its rows' background first; returns its height.
int TMemo::DrawLine(QPainter &painter, qsizetype line, int y) const
{
    QTextLayout *layout = Layout(line);
    const int height = Rows(line) * rowHeight_;
    painter.fillRect(QRect(0, y, viewport()->width(), height), palette().base());
    painter.setPen(palette().text().color());
    QList<QTextLayout::FormatRange> selection;
    const Pos from = qMin(anchor_, cursor_), to = qMax(anchor_, cursor_);
    if (from.line <= line && line <= to.line && from < to) {
        QTextCharFormat selected;
        selected.setBackground(palette().highlight());
        selected.setForeground(palette().highlightedText());
        const qsizetype start = line == from.line ? from.col : 0;
        const qsizetype end = line == to.line ? to.col : lines_.Length(line) + 1;
        selection.append({int(start), int(end - start), selected});
    }
    layout->draw(&painter, QPointF(kMargin, y), selection);
    if (hasFocus() && caretOn_ && line == cursor_.line)
        layout->drawCursor(&painter, QPointF(kMargin, y), int(cursor_.col));
    return height;
}

// On X, a repaint first waits for the server to be done reading the window's last image: a round
// trip, a millisecond on a busy machine, taken at every showing on the thread that relays. The
// view's new image is written straight into the window's backing store instead, where a repaint
// would have put it, and sent from there in the next turn: were the server still reading that area
// from before, the image sent after covers it whole. Returns the area written.
QRegion TMemo::PutInStore(const QRect &part)
{
    QWidget *top = window();
    const QPoint at = viewport()->mapTo(top, QPoint());
    const QRegion area = (viewport()->visibleRegion() & part).translated(at);
    if (!area.isEmpty()) {
        QPainter painter(top->backingStore()->paintDevice());
        painter.setClipRegion(area);
        painter.drawImage(at, frame_);
    }
    return area;
}

// Whether the view's image can go through the window's backing store, as PutInStore does.
bool TMemo::StoreWritable() const
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    const QWidget *top = window();
    return top->backingStore() && top->windowHandle() && top->windowHandle()->isExposed()
        && top->backingStore()->paintDevice();
}

// Sends what PutInStore wrote to the display; the store is writable (StoreWritable).
void TMemo::SendFromStore(const QRegion &area)
{
    if (!area.isEmpty())
        window()->backingStore()->flush(area, window()->windowHandle());
}

// What the view shows: it can be behind the log while a stream is being shown.
TMemo::Top TMemo::ShownTop() const
{
    return frameValid_ ? frameTop_ : CurrentTop();
}

// Layouts of lines out of view are not kept.
void TMemo::DropLayoutsOutOfView()
{
    if (!frameValid_ || job_.phase != Showing::Idle)
        return;
    layouts_.erase(layouts_.begin(), layouts_.lower_bound(frameTop_.line));
    layouts_.erase(layouts_.upper_bound(frameLast_), layouts_.end());
}

// Something a person did changed what the view shows: it is drawn anew, at once.
void TMemo::Invalidate()
{
    frameValid_ = false;
    CancelShowing();
    viewport()->update();
}

// A showing is dropped when the view is drawn whole at once: the scroll bar, which the showing
// would have set at its end, is set once the drawing is done.
void TMemo::CancelShowing()
{
    if (job_.phase == Showing::Idle)
        return;
    job_.phase = Showing::Idle;
    steps_.stop();
    again_ = false;
    QMetaObject::invokeMethod(this, &TMemo::UpdateScrollBar, Qt::QueuedConnection);
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    Changed();
}

void TMemo::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    Changed();
}

void TMemo::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        rowHeight_ = qMax(1, fontMetrics().height());
        Changed();
    }
}

// The width, the font or the text changed: what was laid out is laid out again when seen.
void TMemo::Changed()
{
    Invalidate();
    layouts_.clear();
    maxTop_.line = -1;
    UpdateScrollBar();
}

TMemo::Pos TMemo::Hit(QPoint pos, bool onCharacter) const
{
    Top t = ShownTop();
    int y = -t.row * rowHeight_;
    for (qsizetype line = t.line;; ++line) {
        const int rows = Rows(line);
        if (pos.y() < y + rows * rowHeight_ || line + 1 == Lines()) {
            const int row = qBound(0, (pos.y() - y) / rowHeight_, rows - 1);
            const QTextLine l = Layout(line)->lineAt(row);
            return Pos{line, l.xToCursor(pos.x() - kMargin,
                                         onCharacter ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters)};
        }
        y += rows * rowHeight_;
    }
}

qsizetype TMemo::LineAt(const QPoint &pos) const
{
    if (pos.y() < 0 || lines_.Count() == 0)
        return -1;
    const Top t = ShownTop();
    int y = -t.row * rowHeight_;
    for (qsizetype line = t.line; line < Lines(); ++line) {
        y += Rows(line) * rowHeight_;
        if (pos.y() < y)
            return line;
    }
    return -1;
}

// Offsets into the whole text walk the lines: only a screen reader asks for them.
qsizetype TMemo::OffsetOf(Pos p) const
{
    qsizetype offset = 0;
    for (qsizetype line = 0; line < p.line && line < lines_.Count(); ++line)
        offset += lines_.Length(line) + 1;
    return offset + p.col;
}

TMemo::Pos TMemo::PosAt(qsizetype offset) const
{
    for (qsizetype line = 0; line < lines_.Count(); ++line) {
        if (offset <= lines_.Length(line))
            return Pos{line, qMax<qsizetype>(0, offset)};
        offset -= lines_.Length(line) + 1;
    }
    return LineEnd(Lines() - 1);
}

// Where a character is in the viewport; null when it is out of view.
QRect TMemo::CharacterRect(Pos p) const
{
    const Top top = ShownTop();
    const int rows = RowsBetween(top, Top{p.line, RowOf(p)}, VisibleRows());
    if (rows < 0 || rows > VisibleRows())
        return QRect();
    const QTextLine row = Layout(p.line)->lineForTextPosition(int(p.col));
    const int x = kMargin + int(row.cursorToX(int(p.col)));
    const int next = kMargin + int(row.cursorToX(int(p.col + 1)));
    return QRect(x, rows * rowHeight_, qMax(1, next - x), rowHeight_);
}

TMemo::Pos TMemo::LineEnd(qsizetype line) const
{
    return Pos{line, line < lines_.Count() ? lines_.Length(line) : 0};
}

TMemo::Pos TMemo::Step(Pos p, int chars) const
{
    if (chars < 0)
        return p.col > 0 ? Pos{p.line, p.col - 1} : p.line > 0 ? LineEnd(p.line - 1) : p;
    return p.col < LineEnd(p.line).col ? Pos{p.line, p.col + 1} : p.line + 1 < Lines() ? Pos{p.line + 1, 0} : p;
}

// Where the next word starts, or the word before (direction < 0); the ends of a line are stops too.
TMemo::Pos TMemo::WordStep(Pos p, int direction) const
{
    if (direction > 0)
        return p.col >= LineEnd(p.line).col
            ? Step(p, 1)
            : Pos{p.line, Layout(p.line)->nextCursorPosition(int(p.col), QTextLayout::SkipWords)};
    return p.col == 0 ? Step(p, -1)
                      : Pos{p.line, Layout(p.line)->previousCursorPosition(int(p.col), QTextLayout::SkipWords)};
}

void TMemo::SelectWordAt(QPoint pos)
{
    const Pos at = Hit(pos, true);
    const QString text = at.line < lines_.Count() ? lines_.Line(at.line) : QString();
    if (text.isEmpty()) {
        MoveCursor(at, false);
        return;
    }
    // Past the end of a line is on its last character.
    const qsizetype c = qMin(at.col, text.size() - 1);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(c);
    const qsizetype start = words.isAtBoundary() ? c : qMax<qsizetype>(0, words.toPreviousBoundary());
    words.setPosition(c);
    const qsizetype end = words.toNextBoundary();
    SelectRange(Pos{at.line, start}, Pos{at.line, end < 0 ? text.size() : end});
}

void TMemo::SelectRange(Pos from, Pos to)
{
    anchor_ = from;
    MoveCursor(to, true);
}

// Where the platform has a primary selection (X), what is selected is offered there at once, as
// other programs do: a middle click elsewhere pastes it.
void TMemo::OfferSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (anchor_ == cursor_ || !clipboard->supportsSelection())
        return;
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

// The caret shows solid after a move or an edit, and blinks from there while the log has focus.
void TMemo::ShowCaret()
{
    caretOn_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        caretBlink_.start(flash / 2);
    else
        caretBlink_.stop();
}

// A blink draws the caret's line alone into the view's image and shows just its rows (on X, as a
// showing does): drawing the whole view anew would cost the whole view twice a second.
void TMemo::BlinkCaret()
{
    if (!hasFocus()) {
        caretBlink_.stop();
        caretOn_ = true;
        return;
    }
    caretOn_ = !caretOn_;
    // Out of view there is nothing to draw; an image out of date is drawn whole at the next paint.
    if (!frameValid_ || cursor_.line < frameTop_.line || cursor_.line > frameLast_)
        return;
    int y = -frameTop_.row * rowHeight_;
    for (qsizetype line = frameTop_.line; line < cursor_.line; ++line)
        y += Rows(line) * rowHeight_;
    QPainter painter(&frame_);
    const int height = DrawLine(painter, cursor_.line, y);
    painter.end();
    const QRect rows(0, y, viewport()->width(), height);
    if (StoreWritable())
        SendFromStore(PutInStore(rows));
    else
        viewport()->update(rows);
}

// The place rows up or down from p, as near as it goes to the same x.
TMemo::Pos TMemo::StepRows(Pos p, int rows) const
{
    const QTextLine from = Layout(p.line)->lineForTextPosition(int(p.col));
    const qreal x = from.isValid() ? from.cursorToX(int(p.col)) : 0;
    const Top t = Walk(Top{p.line, RowOf(p)}, rows);
    return Pos{t.line, Layout(t.line)->lineAt(t.row).xToCursor(x)};
}

void TMemo::MoveCursor(Pos to, bool select)
{
    const bool hadSelection = !(anchor_ == cursor_);
    cursor_ = to;
    if (!select)
        anchor_ = to;
    EnsureCursorVisible();
    Invalidate();
    ShowCaret();
    if (select)
        OfferSelection();
    if (QAccessible::isActive()) {
        if (select || hadSelection) {
            QAccessibleTextSelectionEvent selected(this, int(OffsetOf(qMin(anchor_, cursor_))),
                                                   int(OffsetOf(qMax(anchor_, cursor_))));
            QAccessible::updateAccessibility(&selected);
        }
        QAccessibleTextCursorEvent moved(this, int(OffsetOf(cursor_)));
        QAccessible::updateAccessibility(&moved);
    }
}

void TMemo::EnsureCursorVisible()
{
    const Top at{cursor_.line, RowOf(cursor_)};
    const Top top = CurrentTop();
    const int visible = VisibleRows();
    if (at < top)
        SetTop(at);
    else if (RowsBetween(top, at, visible) >= visible)
        SetTop(Walk(at, 1 - visible));
}

void TMemo::SelectAll()
{
    anchor_ = Pos{};
    cursor_ = LineEnd(Lines() - 1);
    Invalidate();
    ShowCaret();
    OfferSelection();
}

QString TMemo::SelectedText() const
{
    return TextBetween(qMin(anchor_, cursor_), qMax(anchor_, cursor_));
}

QString TMemo::TextBetween(Pos from, Pos to) const
{
    if (!(from < to) || lines_.Count() == 0)
        return QString();
    if (from == Pos{} && to == LineEnd(Lines() - 1))
        return lines_.Text();
    if (from.line == to.line)
        return lines_.Line(from.line).mid(from.col, to.col - from.col);
    QString text = lines_.Line(from.line).mid(from.col);
    for (qsizetype line = from.line + 1; line < to.line; ++line)
        text += u'\n' + lines_.Line(line);
    return text + u'\n' + lines_.Line(to.line).left(to.col);
}

void TMemo::Copy()
{
    const QString text = SelectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

// Puts text (LF, CR LF or CR between lines) in the place of the selection, as typing does.
void TMemo::Insert(const QString &typed)
{
    const Pos from = qMin(anchor_, cursor_), to = qMax(anchor_, cursor_);
    if (lines_.Count() == 0 && typed.isEmpty())
        return;
    QString text;
    appendLines(text, typed);
    const bool tell = QAccessible::isActive();
    const QString replaced = tell ? SelectedText() : QString();
    const QString first = from.line < lines_.Count() ? lines_.Line(from.line) : QString();
    const QString last = to.line == from.line ? first : lines_.Line(to.line);
    const QStringList put = (first.left(from.col) + text + last.mid(to.col)).split(u'\n');
    lines_.Replace(from.line, qMin(to.line + 1, lines_.Count()) - from.line, put);
    const qsizetype lastBreak = text.lastIndexOf(u'\n');
    cursor_ = lastBreak < 0 ? Pos{from.line, from.col + text.size()}
                            : Pos{from.line + text.count(u'\n'), text.size() - lastBreak - 1};
    anchor_ = cursor_;
    Changed();
    EnsureCursorVisible();
    ShowCaret();
    if (tell) {
        QAccessibleTextUpdateEvent updated(this, int(OffsetOf(from)), replaced, text);
        QAccessible::updateAccessibility(&updated);
    }
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event == QKeySequence::SelectAll)
        SelectAll();
    else if (event == QKeySequence::Copy)
        Copy();
    else if (event == QKeySequence::Cut) {
        Copy();
        Insert(QString());
    } else if (event == QKeySequence::Paste)
        Insert(QGuiApplication::clipboard()->text());
    else if (event == QKeySequence::MoveToNextChar || event == QKeySequence::SelectNextChar)
        MoveCursor(Step(cursor_, 1), shift);
    else if (event == QKeySequence::MoveToPreviousChar || event == QKeySequence::SelectPreviousChar)
        MoveCursor(Step(cursor_, -1), shift);
    else if (event == QKeySequence::MoveToNextLine || event == QKeySequence::SelectNextLine)
        MoveCursor(StepRows(cursor_, 1), shift);
    else if (event == QKeySequence::MoveToPreviousLine || event == QKeySequence::SelectPreviousLine)
        MoveCursor(StepRows(cursor_, -1), shift);
    else if (event == QKeySequence::MoveToNextPage || event == QKeySequence::SelectNextPage)
        MoveCursor(StepRows(cursor_, VisibleRows() - 1), shift);
    else if (event == QKeySequence::MoveToPreviousPage || event == QKeySequence::SelectPreviousPage)
        MoveCursor(StepRows(cursor_, 1 - VisibleRows()), shift);
    else if (event == QKeySequence::MoveToStartOfLine || event == QKeySequence::SelectStartOfLine)
        MoveCursor(Pos{cursor_.line, 0}, shift);
    else if (event == QKeySequence::MoveToEndOfLine || event == QKeySequence::SelectEndOfLine)
        MoveCursor(LineEnd(cursor_.line), shift);
    else if (event == QKeySequence::MoveToStartOfDocument || event == QKeySequence::SelectStartOfDocument)
        MoveCursor(Pos{}, shift);
    else if (event == QKeySequence::MoveToEndOfDocument || event == QKeySequence::SelectEndOfDocument)
        MoveCursor(LineEnd(Lines() - 1), shift);
    else if (event == QKeySequence::MoveToNextWord || event == QKeySequence::SelectNextWord)
        MoveCursor(WordStep(cursor_, 1), shift);
    else if (event == QKeySequence::MoveToPreviousWord || event == QKeySequence::SelectPreviousWord)
        MoveCursor(WordStep(cursor_, -1), shift);
    else if (event == QKeySequence::DeleteStartOfWord || event == QKeySequence::DeleteEndOfWord) {
        if (anchor_ == cursor_)
            cursor_ = WordStep(cursor_, event == QKeySequence::DeleteEndOfWord ? 1 : -1);
        Insert(QString());
    } else if (event->key() == Qt::Key_Backspace || event == QKeySequence::Delete) {
        if (anchor_ == cursor_)
            cursor_ = Step(cursor_, event->key() == Qt::Key_Backspace ? -1 : 1);
        Insert(QString());
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        Insert(QStringLiteral("\n"));
    else if (!event->text().isEmpty() && event->text().front().isPrint())
        Insert(event->text());
    else
        QAbstractScrollArea::keyPressEvent(event);
}

void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty())
        Insert(event->commitString());
    event->accept();
}

void TMemo::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::MiddleButton && !clipboard->supportsSelection())
        return;
    // During a stream the view can be behind the log: it stays as it is, where the click was.
    if (follow_ && frameValid_ && !(frameTop_ == CurrentTop()))
        SetTop(frameTop_);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) {
        MoveCursor(Hit(at), false);
        const QString text = clipboard->text(QClipboard::Selection);
        if (!text.isEmpty())
            Insert(text);
        return;
    }
    const bool tripleClick = sinceDoubleClick_.isValid()
        && sinceDoubleClick_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (at - doubleClickAt_).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
    sinceDoubleClick_.invalidate();
    if (tripleClick) {
        // The whole line, with its break: pasted, it is a line again.
        const qsizetype line = Hit(at).line;
        SelectRange(Pos{line, 0}, line + 1 < Lines() ? Pos{line + 1, 0} : LineEnd(line));
        return;
    }
    MoveCursor(Hit(at), event->modifiers() & Qt::ShiftModifier);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    SelectWordAt(event->position().toPoint());
    sinceDoubleClick_.start();
    doubleClickAt_ = event->position().toPoint();
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past an edge scrolls on, a row a move.
    QPoint at = event->position().toPoint();
    if (at.y() < 0)
        SetTop(Walk(ShownTop(), -1));
    else if (at.y() >= viewport()->height())
        SetTop(Walk(ShownTop(), 1));
    at.setY(qBound(0, at.y(), viewport()->height() - 1));
    cursor_ = Hit(at);
    Invalidate();
    ShowCaret();
}

void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        OfferSelection();
    event->accept();
}

void TMemo::wheelEvent(QWheelEvent *event)
{
    const int notches = event->angleDelta().y() / 120;
    if (notches != 0)
        SetTop(Walk(ShownTop(), -notches * kWheelRows));
    event->accept();
}

void TMemo::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    Invalidate();
    ShowCaret();
}

void TMemo::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    caretBlink_.stop();
    caretOn_ = true;
    Invalidate();
}

void TMemo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, &TMemo::Copy)->setEnabled(!(anchor_ == cursor_));
    menu.addAction(tr("Paste"), this, [this] { Insert(QGuiApplication::clipboard()->text()); });
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, &TMemo::SelectAll);
    menu.exec(event->globalPos());
}
