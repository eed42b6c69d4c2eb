#pragma once

#include "log/LogLayout.h"

#include <QTextLayout>
#include <utility>

// Where a cursor goes from a place in the log's text: by whole graphemes, code points and words
// along a line, to the ends of a wrapped row, and to an x on another row. It only computes places.
class TLogMotion {
public:
    explicit TLogMotion(const TLogLayout &layout);

    // The next place (direction > 0) or the one before: a whole grapheme, or a line break.
    TLogPos Step(TLogPos p, int direction) const;
    // Back by one code point (a surrogate pair is one): Backspace takes an accent off its letter.
    TLogPos CodePointBack(TLogPos p) const;
    // Where the next word starts, or the word before (direction < 0); a line's ends are stops too.
    TLogPos WordStep(TLogPos p, int direction) const;
    // The word a place is on (past a line's end: its last word); empty on an empty line.
    std::pair<TLogPos, TLogPos> WordAt(TLogPos p) const;
    // The ends of the row of a wrapped line a place is on; a row that wraps at a blank ends
    // before it.
    TLogPos RowStart(TLogPos p) const;
    TLogPos RowEnd(TLogPos p) const;
    TLogRow RowOf(TLogPos p) const { return layout_.RowOf(p); }
    qreal X(TLogPos p) const;
    // The place on a row nearest an x.
    TLogPos AtX(TLogRow row, qreal x) const;

private:
    // A cursor position of a piece's layout next to a place, or before it (direction < 0).
    TLogPos Next(TLogPos p, int direction, QTextLayout::CursorMode mode) const;
    // The end of the piece before where a place at a piece's start is drawn there too: a line's
    // pieces have one place between them, not two.
    TLogPos AtSeam(TLogPos p) const;

    const TLogLayout &layout_;
    const TLogLines &lines_;
};
