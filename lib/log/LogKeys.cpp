/*
 * Turns key presses into edits and cursor moves, and builds the context menu. A key is matched
 * against the desktop's standard shortcuts first, then against a few plain keys, and last taken as
 * text to insert. Targets of a move or deletion are worked out by the control's motion object and
 * the layout; the control then carries them out. Menu entries are connected straight to the
 * control and do not pass through the key handling.
 */
#include "LogKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QClipboard>
#include <QMimeData>
#include <QStyleHints>

TLogKeys::TLogKeys(TLogControl &control, const TLogLayout &layout) : control_(control), layout_(layout) {}

namespace {

// Whether a key's text is typed: a printable character, one beyond 16 bits (its two units come in
// one event), or an invisible format mark (joiners, direction marks).
bool Typed(const QString &text)
{
    // Keys such as a lone modifier carry no text, and text[0] below needs at least one unit.
    if (text.isEmpty())
        return false;
    // U+1F600 comes as the units D83D DE00 and is judged as one code point; either half alone
    // would not count as printable.
    const char32_t c = text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate()
        ? QChar::surrogateToUcs4(text[0], text[1])
        : text[0].unicode();
    // isPrint refuses format marks such as U+200D and private use characters, so both are let in
    // by category. Control characters, Tab among them, stay out.
    return QChar::isPrint(c) || QChar::category(c) == QChar::Other_Format || QChar::category(c) == QChar::Other_PrivateUse;
}

} // namespace

// Returns whether the key was taken, which is also true when a move had nowhere to go. The first
// match wins, so the order matters: word deletion is tested before plain Backspace, which looks at
// the key alone and would otherwise swallow Ctrl+Backspace, and typed text comes last so that
// shortcuts never end up in the log.
bool TLogKeys::Key(QKeyEvent *event)
{
    // Most moves share a branch with their selecting twin, and Shift tells the two apart. Left and
    // Right have separate branches because without Shift they collapse a selection instead of
    // stepping.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Compared with its modifiers, so Ctrl+Y and Ctrl+Shift+Z both redo even where the platform
    // binds only one of them.
    const QKeyCombination key = event->keyCombination();
    const TLogMotion &motion = control_.Motion();
    const TLogPos cursor = control_.Cursor();
    // Erase is given the place to delete up to. Backspace gets it from CodePointBack, while Delete
    // uses Step, the same stride as the arrow keys.
    if (event == QKeySequence::Undo)
        control_.Undo();
    else if (event == QKeySequence::Redo || key == QKeyCombination(Qt::ControlModifier, Qt::Key_Y)
             || key == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z))
        control_.Redo();
    else if (event == QKeySequence::SelectAll)
        control_.SelectAll();
    else if (event == QKeySequence::Copy)
        control_.Copy();
    else if (event == QKeySequence::Cut)
        control_.Cut();
    else if (event == QKeySequence::Paste)
        control_.Paste();
    // An arrow without Shift ends a selection at its edge.
    else if (event == QKeySequence::MoveToNextChar)
        control_.MoveCursor(control_.HasSelection() ? control_.SelectionEnd() : motion.Step(cursor, 1), false);
    else if (event == QKeySequence::MoveToPreviousChar)
        control_.MoveCursor(control_.HasSelection() ? control_.SelectionStart() : motion.Step(cursor, -1), false);
    else if (event == QKeySequence::SelectNextChar)
        control_.MoveCursor(motion.Step(cursor, 1), true);
    else if (event == QKeySequence::SelectPreviousChar)
        control_.MoveCursor(motion.Step(cursor, -1), true);
    else if (event == QKeySequence::MoveToNextLine || event == QKeySequence::SelectNextLine)
        control_.MoveToRow(layout_.Walk(control_.CursorRow(), 1), shift);
    else if (event == QKeySequence::MoveToPreviousLine || event == QKeySequence::SelectPreviousLine)
        control_.MoveToRow(layout_.Walk(control_.CursorRow(), -1), shift);
    else if (event == QKeySequence::MoveToStartOfLine || event == QKeySequence::SelectStartOfLine)
        control_.MoveCursor(motion.RowStart(cursor), shift);
    else if (event == QKeySequence::MoveToEndOfLine || event == QKeySequence::SelectEndOfLine)
        control_.MoveCursor(motion.RowEnd(cursor), shift);
    else if (event == QKeySequence::MoveToStartOfDocument || event == QKeySequence::SelectStartOfDocument)
        control_.MoveCursor(TLogPos{}, shift);
    else if (event == QKeySequence::MoveToEndOfDocument || event == QKeySequence::SelectEndOfDocument)
        control_.MoveCursor(control_.Lines().End(), shift);
    else if (event == QKeySequence::MoveToNextWord || event == QKeySequence::SelectNextWord)
        control_.MoveCursor(motion.WordStep(cursor, 1), shift);
    else if (event == QKeySequence::MoveToPreviousWord || event == QKeySequence::SelectPreviousWord)
        control_.MoveCursor(motion.WordStep(cursor, -1), shift);
    else if (event == QKeySequence::DeleteStartOfWord || event == QKeySequence::DeleteEndOfWord)
        control_.Erase(motion.WordStep(cursor, event == QKeySequence::DeleteEndOfWord ? 1 : -1));
    else if (event->key() == Qt::Key_Backspace)
        control_.Erase(motion.CodePointBack(cursor));
    else if (event == QKeySequence::Delete)
        control_.Erase(motion.Step(cursor, 1));
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        control_.Insert(QStringLiteral("\n"));
    else if (Typed(event->text()))
        control_.Insert(event->text());
    else
        return false;
    return true;
}

namespace {

// An entry of the menu as the stock text box has it: its words as Qt translates them there, and
// its shortcut where the desktop shows shortcuts in menus.
QAction *addEntry(QMenu *menu, const char *name, const char *text, QKeySequence::StandardKey key, bool enabled)
{
    // The text must equal Qt's own source string, ampersand included, for its translation to be
    // found; without one the English text is returned as it is.
    QString label = QCoreApplication::translate("QWidgetTextControl", text);
    // QMenu sets what follows a tab in the shortcut column. This is only text: no shortcut is
    // registered on the action, so the keys still arrive through Key. UnknownKey marks an entry
    // that has none.
    if (key != QKeySequence::UnknownKey && QGuiApplication::styleHints()->showShortcutsInContextMenus())
        label += u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
    QAction *action = menu->addAction(label);
    // The name is not translated, so an action can be looked up by it in any language.
    action->setObjectName(QLatin1String(name));
    action->setEnabled(enabled);
    return action;
}

} // namespace

// What is enabled is settled here once and not updated later, so a menu should be created for each
// showing. The parent, if there is one, owns it; otherwise the caller must delete it.
QMenu *TLogKeys::CreateMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    TLogControl *control = &control_;
    // The clipboard can give no data at all, and data that claims to have text can still hold an
    // empty string; Paste is greyed out in both cases.
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    const bool pastable = clipboard && clipboard->hasText() && !clipboard->text().isEmpty();
    const bool selected = control->HasSelection();
    // With the control as receiver, the connection ends by itself if the control is destroyed
    // before the menu.
    QObject::connect(addEntry(menu, "edit-undo", "&Undo", QKeySequence::Undo, control->CanUndo()),
                     &QAction::triggered, control, &TLogControl::Undo);
    QObject::connect(addEntry(menu, "edit-redo", "&Redo", QKeySequence::Redo, control->CanRedo()),
                     &QAction::triggered, control, &TLogControl::Redo);
    menu->addSeparator();
    QObject::connect(addEntry(menu, "edit-cut", "Cu&t", QKeySequence::Cut, selected), &QAction::triggered, control,
                     &TLogControl::Cut);
    QObject::connect(addEntry(menu, "edit-copy", "&Copy", QKeySequence::Copy, selected), &QAction::triggered, control,
                     &TLogControl::Copy);
    QObject::connect(addEntry(menu, "edit-paste", "&Paste", QKeySequence::Paste, pastable), &QAction::triggered,
                     control, &TLogControl::Paste);
    // Inserting an empty string over the selection removes it. The lambda copies the pointer,
    // since it runs after this method has returned.
    QObject::connect(addEntry(menu, "edit-delete", "Delete", QKeySequence::UnknownKey, selected),
                     &QAction::triggered, control, [control] { control->Insert(QString()); });
    menu->addSeparator();
    // Greyed out only when the log holds no text, whether or not everything is selected already.
    QObject::connect(addEntry(menu, "select-all", "Select All", QKeySequence::SelectAll, control->Lines().TextLength() > 0),
                     &QAction::triggered, control, &TLogControl::SelectAll);
    return menu;
}
