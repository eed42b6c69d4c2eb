#pragma once

#include "log/LogLines.h"

#include <vector>

// An edit of the log's text: what was from an offset on, and what took its place. An offset, not a
// place: an edit can cut the pieces after it anew.
struct TLogEdit {
    qsizetype at = 0;
    QString removed, inserted;
};

// The user's own edits, to be undone and redone. Typing on where it stopped, and Backspace or
// Delete again and again, add to the edit before, so that one undo takes the whole run back; a
// line break stands alone.
class TLogUndo {
public:
    void Record(const TLogEdit &edit);
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // The edit to take back (put removed in the place of inserted), kept to be redone.
    TLogEdit TakeUndo();
    // The edit to make again, kept to be undone.
    TLogEdit TakeRedo();

private:
    std::vector<TLogEdit> undo_, redo_;
};
