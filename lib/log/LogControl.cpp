#include "LogControl.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QStyleHints>
#include <QTextLayout>

TLogControl::TLogControl(TLogLines &lines, TLogLayout &layout, QObject *parent)
    : QObject(parent), lines_(lines), layout_(layout), motion_(layout)
{
    connect(&caretBlink_, &QTimer::timeout, this, &TLogControl::BlinkCaret);
}

void TLogControl::Appended(TLogPos oldEnd)
{
    if (anchor_ == oldEnd)
        anchor_ = lines_.End();
    if (cursor_ == oldEnd) {
        // Up and Down go on from the x the user left the caret at, as in the stock box.
        if (goalX_ < 0)
            goalX_ = motion_.X(oldEnd);
        cursor_ = lines_.End();
        if (!preedit_.isEmpty())
            ShowPreedit(); // what is being composed goes with the caret
    }
    TellMoves();
}

// As the stock box tells it: the caret when it moved; the selection when it came or went, or
// moved while there.
void TLogControl::TellMoves(bool caretToo)
{
    const bool caret = !(cursor_ == toldCursor_);
    const bool hadSelection = !(toldAnchor_ == toldCursor_);
    const bool selection = HasSelection() != hadSelection || (HasSelection() && (caret || !(anchor_ == toldAnchor_)));
    toldCursor_ = cursor_;
    toldAnchor_ = anchor_;
    if ((caret && caretToo) || selection)
        emit marksMoved(caret && caretToo, selection);
}

void TLogControl::MoveCursor(TLogPos to, bool select)
{
    EndPreedit();
    cursor_ = to;
    goalX_ = -1;
    if (!select)
        anchor_ = to;
    emit visibilityRequest(cursor_);
    emit updateRequest();
    ShowCaret();
    if (select)
        OfferSelection();
    TellMoves();
}

void TLogControl::SetSelection(TLogPos anchor, TLogPos cursor)
{
    anchor_ = anchor;
    MoveCursor(cursor, true);
}

void TLogControl::SelectAll()
{
    anchor_ = TLogPos{};
    cursor_ = lines_.End();
    emit updateRequest();
    ShowCaret();
    OfferSelection();
    // The stock box tells select all as a selection alone: the selection's end is the caret.
    TellMoves(false);
}

void TLogControl::MoveToRow(TLogRow row, bool select)
{
    const qreal x = goalX_ >= 0 ? goalX_ : motion_.X(cursor_);
    MoveCursor(motion_.AtX(row, x), select);
    goalX_ = x;
}

void TLogControl::SelectWordAt(TLogPos at)
{
    const auto [start, end] = motion_.WordAt(at);
    if (start == end)
        MoveCursor(at, false);
    else
        SetSelection(start, end);
}

// Where the platform has a primary selection (X), what is selected is offered there at once, as
// other programs do: a middle click elsewhere pastes it.
void TLogControl::OfferSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!HasSelection() || !clipboard->supportsSelection())
        return;
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

// The caret shows solid after a move or an edit, and blinks from there while the log has focus.
void TLogControl::ShowCaret()
{
    caretOn_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (focused_ && flash > 0)
        caretBlink_.start(flash / 2);
    else
        caretBlink_.stop();
}

void TLogControl::BlinkCaret()
{
    if (!focused_) {
        caretBlink_.stop();
        caretOn_ = true;
        return;
    }
    caretOn_ = !caretOn_;
    emit caretBlinked(cursor_.line);
}

void TLogControl::SetFocus(bool focused)
{
    focused_ = focused;
    if (focused) {
        ShowCaret();
    } else {
        caretBlink_.stop();
        caretOn_ = true;
    }
    emit updateRequest();
}

void TLogControl::Copy() const
{
    const QString text = SelectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TLogControl::Cut()
{
    Copy();
    Insert(QString());
}

void TLogControl::Paste()
{
    Insert(QGuiApplication::clipboard()->text());
}

void TLogControl::Insert(const QString &typed)
{
    if (!preedit_.isEmpty()) {
        preedit_.clear();
        preeditCursor_ = 0;
        preeditCaret_ = true;
        layout_.SetPreedit(cursor_, QString(), {});
    }
    Edit(SelectionStart(), SelectionEnd(), typed);
}

void TLogControl::Erase(TLogPos to)
{
    if (!HasSelection())
        cursor_ = to;
    Insert(QString());
}

void TLogControl::Edit(TLogPos from, TLogPos to, const QString &typed)
{
    if (lines_.Count() == 0 && typed.isEmpty())
        return;
    QString text;
    TLogLines::AppendWithLineFeeds(text, typed);
    const QString removed = lines_.Between(from, to);
    const qsizetype at = lines_.OffsetOf(from);
    if (!removed.isEmpty() || !text.isEmpty())
        undo_.Record(TLogEdit{at, removed, text});
    Apply(at, removed, text);
}

void TLogControl::Apply(qsizetype at, const QString &removed, const QString &inserted)
{
    cursor_ = anchor_ = lines_.Put(lines_.PosAt(at), lines_.PosAt(at + removed.size()), inserted);
    goalX_ = -1;
    layout_.Forget();
    emit textEdited(lines_.PosAt(at), removed, inserted);
    emit visibilityRequest(cursor_);
    ShowCaret();
    TellMoves();
}

// Undone, an insertion leaves the cursor where it began, and a removal at the end of what came
// back.
void TLogControl::Undo()
{
    if (!undo_.CanUndo())
        return;
    const TLogEdit edit = undo_.TakeUndo();
    Apply(edit.at, edit.inserted, edit.removed);
}

void TLogControl::Redo()
{
    if (!undo_.CanRedo())
        return;
    const TLogEdit edit = undo_.TakeRedo();
    Apply(edit.at, edit.removed, edit.inserted);
}

// What is committed goes into the text as typing does, in the place of what the input method
// asks to replace around the cursor; what is being composed is shown at the cursor, in the
// input method's formats, and is not in the text.
void TLogControl::InputMethod(QInputMethodEvent *event)
{
    // Composing replaces the selection, as typing does.
    if (event->commitString().isEmpty() && event->replacementLength() == 0 && event->preeditString() != preedit_
        && HasSelection())
        Insert(QString());
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0 && !HasSelection()) {
            const qsizetype start = lines_.OffsetOf(TLogPos{lines_.First(cursor_.line), 0});
            const qsizetype end = lines_.OffsetOf(lines_.LineEnd(lines_.Last(cursor_.line)));
            const qsizetype from = qBound(start, lines_.OffsetOf(cursor_) + event->replacementStart(), end);
            anchor_ = lines_.PosAt(from);
            cursor_ = lines_.PosAt(qMin(end, from + event->replacementLength()));
        }
        Insert(event->commitString());
    }
    preeditFormats_.clear();
    preeditCursor_ = 0;
    preeditCaret_ = true;
    const QString preedit = event->preeditString();
    for (const QInputMethodEvent::Attribute &a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            preeditCursor_ = qBound(0, a.start, int(preedit.size()));
            preeditCaret_ = a.length != 0;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
            if (format.isValid())
                preeditFormats_.append({a.start, a.length, format});
        }
    }
    if (preedit.isEmpty())
        preeditCursor_ = 0;
    if (!preedit.isEmpty() || !preedit_.isEmpty()) {
        preedit_ = preedit;
        ShowPreedit();
        emit visibilityRequest(Caret());
        emit updateRequest();
    }
    event->accept();
}

void TLogControl::ShowPreedit()
{
    QList<QTextLayout::FormatRange> formats = preeditFormats_;
    for (QTextLayout::FormatRange &f : formats)
        f.start += int(cursor_.col);
    layout_.SetPreedit(cursor_, preedit_, formats);
}

// A move away from where the text was being composed leaves it as it is: the input method puts
// it into the text.
void TLogControl::EndPreedit()
{
    if (preedit_.isEmpty())
        return;
    if (QInputMethod *method = QGuiApplication::inputMethod())
        method->commit();
    if (preedit_.isEmpty())
        return;
    preedit_.clear();
    preeditCursor_ = 0;
    preeditCaret_ = true;
    layout_.SetPreedit(cursor_, QString(), {});
}

QVariant TLogControl::InputMethodQuery(Qt::InputMethodQuery query, const QVariant &argument) const
{
    // Counted from the start of the cursor's line, as the stock box does.
    const TLogPos lineStart{lines_.First(cursor_.line), 0};
    const qsizetype start = lines_.OffsetOf(lineStart);
    const qsizetype cursor = lines_.OffsetOf(cursor_);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImSurroundingText:
        return lines_.Between(lineStart, lines_.LineEnd(lines_.Last(cursor_.line)));
    case Qt::ImCursorPosition:
        return int(cursor - start);
    case Qt::ImAnchorPosition: // before the line: negative
        return int(lines_.OffsetOf(anchor_) - start);
    case Qt::ImCurrentSelection:
        return SelectedText();
    case Qt::ImAbsolutePosition:
        return int(cursor);
    case Qt::ImMaximumTextLength:
        return QVariant(); // no limit
    // The cursor's line on each side, and whole lines before or after it until there is enough.
    case Qt::ImTextBeforeCursor: {
        const int most = argument.isValid() ? argument.toInt() : 1024;
        const TLogPos from = lines_.PosAt(qMax<qsizetype>(0, qMin(start, cursor - most)));
        return lines_.Between(TLogPos{lines_.First(from.line), 0}, cursor_);
    }
    case Qt::ImTextAfterCursor: {
        const int most = argument.isValid() ? argument.toInt() : 1024;
        const TLogPos end = lines_.LineEnd(lines_.Last(cursor_.line));
        const TLogPos to = qMax(end, lines_.PosAt(qMin(lines_.TextLength(), cursor + most)));
        return lines_.Between(cursor_, lines_.LineEnd(lines_.Last(to.line)));
    }
    default:
        return QVariant();
    }
}

bool TLogControl::TakesPress(Qt::MouseButton button)
{
    return button == Qt::LeftButton || (button == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection());
}

void TLogControl::Press(TLogPos at, QPoint point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (button == Qt::MiddleButton) {
        MoveCursor(at, false);
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!text.isEmpty())
            Insert(text);
        return;
    }
    const QStyleHints *hints = QGuiApplication::styleHints();
    const bool tripleClick = sinceDoubleClick_.isValid() && sinceDoubleClick_.elapsed() < hints->mouseDoubleClickInterval()
        && (point - doubleClickAt_).manhattanLength() < hints->startDragDistance();
    sinceDoubleClick_.invalidate();
    if (tripleClick) {
        // The whole line, with its break: pasted, it is a line again.
        const qsizetype last = lines_.Last(at.line);
        SetSelection(TLogPos{lines_.First(at.line), 0}, last + 1 < lines_.Shown() ? TLogPos{last + 1, 0} : lines_.LineEnd(last));
        return;
    }
    MoveCursor(at, modifiers & Qt::ShiftModifier);
}

void TLogControl::DoubleClick(TLogPos onCharacter, QPoint point)
{
    SelectWordAt(onCharacter);
    sinceDoubleClick_.start();
    doubleClickAt_ = point;
}

void TLogControl::DragTo(TLogPos at)
{
    cursor_ = at;
    goalX_ = -1;
    emit updateRequest();
    ShowCaret();
    TellMoves();
}

void TLogControl::Release(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        OfferSelection();
}
