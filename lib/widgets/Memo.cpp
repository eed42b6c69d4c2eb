#include "Memo.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kShowIntervalMs = 250;
// Laying a paragraph out costs more than its length: a flood of bytes with no line break in
// them would freeze the window. Longer lines are shown as several.
constexpr qsizetype kMaxLineChars = 4096;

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

} // namespace

// The plain-text layout, able to hold back the notices of lines appended at the end, so that
// they are laid out all at once when shown (only the visible ones, in fact) instead of one by one.
class TLogLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    bool holding = false;

    void Release()
    {
        if (from_ < 0)
            return;
        const int from = from_, added = added_;
        from_ = -1;
        added_ = 0;
        QPlainTextDocumentLayout::documentChanged(from, 0, added);
    }

protected:
    void documentChanged(int from, int removed, int added) override
    {
        if (holding && removed == 0 && (from_ < 0 || from == from_ + added_)) {
            if (from_ < 0)
                from_ = from;
            added_ += added;
            return;
        }
        Release(); // anything else (an edit by the user, say) sees the layout up to date
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
    }

private:
    int from_ = -1;
    int added_ = 0;
};

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true); // Tab moves on through the window, as in every other field
    setUndoRedoEnabled(false); // the log only grows; an undo history would double its memory
    layout_ = new TLogLayout(document());
    document()->setDocumentLayout(layout_);
    showing_.setSingleShot(true);
    showing_.setInterval(kShowIntervalMs);
    connect(&showing_, &QTimer::timeout, this, &TMemo::Show);
}

void TMemo::AppendLine(const QString &text)
{
    if (held_.Holding())
        held_.Add(TTextToCome::Now(QString()), text);
    else
        Put(text);
}

void TMemo::AppendLine(const TTextToCome &head, const QString &rest)
{
    held_.Add(head, rest);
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
    const bool oneEmptyLine = pendingLines_ == 1 && text.isEmpty();
    pendingLines_ = 0;

    const bool empty = document()->isEmpty();
    const bool afterLine = !empty || holdsOneEmptyLine_;
    holdsOneEmptyLine_ = empty && !holdsOneEmptyLine_ && oneEmptyLine;

    QScrollBar *bar = verticalScrollBar();
    const bool quiet = !showing_.isActive();
    const bool following = bar->value() == bar->maximum();
    if (quiet) {
        followEnd_ = following;
        showing_.start();
    } else if (updatesEnabled()) {
        followEnd_ = following;
        setUpdatesEnabled(false);
        layout_->holding = true;
    }
    QTextCursor end(document());
    end.beginEditBlock(); // inside an edit block the cursor does not lay its line out
    end.movePosition(QTextCursor::End);
    if (afterLine)
        end.insertText(QStringLiteral("\n"));
    end.insertText(text);
    end.endEditBlock();
    if (quiet && following)
        bar->setValue(bar->maximum()); // after a quiet spell a line shows at once
}

void TMemo::Show()
{
    if (updatesEnabled())
        return; // nothing held back since the last showing
    layout_->holding = false;
    layout_->Release();
    if (followEnd_)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    setUpdatesEnabled(true);
    showing_.start();
}
