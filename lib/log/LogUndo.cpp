/*
 * Keeps edits on two stacks: Record adds to undo_ or lengthens its last edit, and each Take moves
 * one edit across to the other stack.
 */
#include "LogUndo.h"

void TLogUndo::Record(const TLogEdit &edit)
{
    // The undone edits hold offsets into a text that this edit has changed.
    redo_.clear();
    if (!undo_.empty()) {
        TLogEdit &last = undo_.back();
        const bool plain = !edit.removed.contains(u'\n') && !edit.inserted.contains(u'\n')
            && !last.removed.contains(u'\n') && !last.inserted.contains(u'\n');
        if (plain && edit.removed.isEmpty() && last.removed.isEmpty() && !edit.inserted.isEmpty()
            && edit.at == last.at + last.inserted.size()) {
            last.inserted += edit.inserted;
            return;
        }
        if (plain && edit.inserted.isEmpty() && last.inserted.isEmpty() && !edit.removed.isEmpty()) {
            // After c was removed at 7, removing b at 6 ends at 7, so the entry becomes bc at 6.
            if (edit.at + edit.removed.size() == last.at) { // Backspace
                last.at = edit.at;
                last.removed.prepend(edit.removed);
                return;
            }
            if (edit.at == last.at) { // Delete
                last.removed += edit.removed;
                return;
            }
        }
    }
    undo_.push_back(edit);
}

TLogEdit TLogUndo::TakeUndo()
{
    // Needs CanUndo() to be true: back() of an empty vector is undefined.
    TLogEdit edit = undo_.back();
    undo_.pop_back();
    redo_.push_back(edit);
    return edit;
}

TLogEdit TLogUndo::TakeRedo()
{
    TLogEdit edit = redo_.back();
    redo_.pop_back();
    undo_.push_back(edit);
    return edit;
}
