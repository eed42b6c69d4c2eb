#include "Memo.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace {
constexpr int kShowIntervalMs = 250;
}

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
    if (pendingLines_ == 0)
        QMetaObject::invokeMethod(this, &TMemo::Flush, Qt::QueuedConnection);
    else
        pending_ += u'\n';
    ++pendingLines_;
    const qsizetype start = pending_.size();
    pending_ += text;
    if (text.contains(u'\r')) {
        QString tail = pending_.mid(start);
        tail.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        tail.replace(u'\r', u'\n');
        pending_.replace(start, pending_.size() - start, tail);
    }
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
    if (!empty || holdsOneEmptyLine_)
        text.prepend(u'\n');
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
