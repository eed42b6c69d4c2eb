#pragma once

#include "log/LogMotion.h"
#include "log/LogUndo.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <QVariant>

class QInputMethodEvent;

// The log's editing: the cursor and the selection, the caret's blink, the clipboard and the
// primary selection, undo, clicks given as places in the text and the input method (TLogKeys
// turns keys and the context menu into its commands). It changes the text and asks the view to be drawn or moved through its signals; it never
// paints.
class TLogControl : public QObject {
    Q_OBJECT

public:
    TLogControl(TLogLines &lines, TLogLayout &layout, QObject *parent);

    const TLogLines &Lines() const { return lines_; }
    TLogPos Cursor() const { return cursor_; }
    TLogPos Anchor() const { return anchor_; }
    bool HasSelection() const { return !(anchor_ == cursor_); }
    TLogPos SelectionStart() const { return qMin(anchor_, cursor_); }
    TLogPos SelectionEnd() const { return qMax(anchor_, cursor_); }
    QString SelectedText() const { return lines_.Between(SelectionStart(), SelectionEnd()); }
    bool CaretShown() const { return focused_ && caretOn_ && preeditCaret_; }

    // Lines came at the end of a text that ended at oldEnd: a cursor or an anchor there stays at
    // the end.
    void Appended(TLogPos oldEnd);
    void MoveCursor(TLogPos to, bool select);
    void SetSelection(TLogPos anchor, TLogPos cursor);
    void SelectAll();
    // Puts the cursor on a row, as near as it goes to the x where a run of moves up and down
    // began (the goal column).
    void MoveToRow(TLogRow row, bool select);
    TLogRow CursorRow() const { return motion_.RowOf(cursor_); }
    const TLogMotion &Motion() const { return motion_; }

    void Copy() const;
    void Cut();
    void Paste();
    // The user's own edits are undone and redone; lines that came in are not.
    bool CanUndo() const { return undo_.CanUndo(); }
    bool CanRedo() const { return undo_.CanRedo(); }
    void Undo();
    void Redo();
    // Puts text (LF, CR LF or CR between lines) in the place of the selection, as typing does.
    void Insert(const QString &text);
    // Deletes the selection, or, with none, what is between the cursor and to.
    void Erase(TLogPos to);
    // Puts text in the place of what is between two places, as typing there would: undone as
    // typing is, the cursor after it.
    void Edit(TLogPos from, TLogPos to, const QString &text);

    void InputMethod(QInputMethodEvent *event);
    // The text an input method answers from: the cursor's line.
    QVariant InputMethodQuery(Qt::InputMethodQuery query, const QVariant &argument) const;
    // Where the caret is drawn: within the text being composed, if any, counted as in the line.
    TLogPos Caret() const { return TLogPos{cursor_.line, cursor_.col + preeditCursor_}; }
    // Whether a press of the button does something here.
    static bool TakesPress(Qt::MouseButton button);
    void Press(TLogPos at, QPoint point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void DoubleClick(TLogPos onCharacter, QPoint point);
    void DragTo(TLogPos at);
    void Release(Qt::MouseButton button);
    void SetFocus(bool focused);

signals:
    // The cursor, the selection or the caret changed: the view is drawn anew.
    void updateRequest();
    // Only the caret's phase changed: its line alone is drawn anew.
    void caretBlinked(qsizetype line);
    // The view is to show this place.
    void visibilityRequest(TLogPos at);
    // The user's edit: what was between from and its end is now inserted (lines joined by LF).
    void textEdited(TLogPos from, const QString &removed, const QString &inserted);
    // What a screen reader is told after each change: the caret moved, the selection changed
    // (it came, went, or moved while there).
    void marksMoved(bool caretMoved, bool selectionChanged);

private:
    // Puts inserted in the place of removed at from; the cursor goes to its end.
    void Apply(qsizetype at, const QString &removed, const QString &inserted);

    // Tells what moved since last told; the caret too, or only the selection.
    void TellMoves(bool caretToo = true);
    void SelectWordAt(TLogPos at);
    void OfferSelection();
    void ShowCaret();
    void ShowPreedit();
    void EndPreedit();
    void BlinkCaret();

    TLogLines &lines_;
    TLogLayout &layout_;
    TLogMotion motion_;
    TLogPos cursor_, anchor_;
    TLogPos toldCursor_, toldAnchor_; // as last told by marksMoved
    qreal goalX_ = -1; // the x moves up and down keep to; -1: the cursor's own
    bool focused_ = false;
    bool caretOn_ = true; // the caret's phase while it blinks
    QTimer caretBlink_;
    TLogUndo undo_;
    QString preedit_;          // what an input method is composing at the cursor
    QList<QTextLayout::FormatRange> preeditFormats_; // its look, from its start
    int preeditCursor_ = 0;    // the caret in it
    bool preeditCaret_ = true; // whether the input method shows the caret
    QElapsedTimer sinceDoubleClick_; // a click soon after a double click, near it, selects the line
    QPoint doubleClickAt_;
};
