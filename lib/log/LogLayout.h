#pragma once

#include "log/LogLines.h"

#include <QFont>
#include <QTextLayout>
#include <map>
#include <memory>

// A row of the log as wrapped: a line and a row of its layout.
struct TLogRow {
    qsizetype line = 0;
    int row = 0;
    bool operator<(const TLogRow &o) const { return line != o.line ? line < o.line : row < o.row; }
    bool operator==(const TLogRow &o) const { return line == o.line && row == o.row; }
};

// Where a place of the text is drawn: the piece whose layout has it, and the place in that layout.
struct TLogSpot {
    qsizetype line = 0;
    int at = 0;
};

// The log's pieces wrapped at a width in a font, and the arithmetic of rows: a piece is laid out
// when it is first asked for, and its layout kept until it is dropped (Keep) or the width, the
// font or the text changes.
//
// A line's wrapping goes on across its pieces, as if it were laid out whole: a piece's last row is
// handed to the next piece of the line, whose layout begins with that row's text (its prefix).
// That takes the pieces before it laid out; so that a long line's end is not laid out from its
// start, rows begin anew at every kCarriedPieces-th piece of a line (a short row there).
class TLogLayout {
public:
    explicit TLogLayout(const TLogLines &lines);
    ~TLogLayout();

    const TLogLines &Lines() const { return lines_; }
    void SetFont(const QFont &font);
    // The width rows are wrapped at, margins left out.
    void SetWidth(qreal width);
    int RowHeight() const { return rowHeight_; }

    static constexpr qsizetype kCarriedPieces = 16;

    // A piece's layout: the text carried from the piece before (Prefix), then its own.
    QTextLayout *Layout(qsizetype line) const;
    int Prefix(qsizetype line) const;
    // Rows the piece shows: its layout's, less a last one handed to the next piece.
    int Rows(qsizetype line) const;
    bool HandsOver(qsizetype line) const;
    // Where a place is drawn, and the place a spot of a piece's layout is.
    TLogSpot Where(TLogPos p) const;
    TLogPos Place(qsizetype line, int at) const;
    TLogRow RowOf(TLogPos p) const;
    // The row that lies rows away from a row, down (positive) or up, within the text.
    TLogRow Walk(TLogRow from, int rows) const;
    // Rows from one row down to another, counted up to limit (limit + 1: farther; -1: above).
    int RowsBetween(TLogRow from, TLogRow to, int limit) const;
    // The top row that shows the last row at the bottom of a view of visible rows: only the last
    // lines are laid out to find it.
    TLogRow LastTop(int visible) const;
    // What the showing found for the same (it lays those lines out anyway).
    void SetLastTop(TLogRow top, int visible) const;

    // Text an input method is composing, shown at a place but not yet in the text; empty: none.
    void SetPreedit(TLogPos at, const QString &text, const QList<QTextLayout::FormatRange> &formats);

    // Lines were added at the end of a log of before lines: the empty log's one line, if laid
    // out, is its first now.
    void Appended(qsizetype before);
    // The text changed anywhere: everything is laid out anew when asked for.
    void Forget();
    // Drops the layouts of lines outside first..last.
    void Keep(qsizetype first, qsizetype last);

private:
    const TLogLines &lines_;
    QFont font_;
    qreal width_ = 1;
    int rowHeight_ = 1;
    // Whether the next piece carries a piece's last row on, with the layout at hand.
    bool Carries(qsizetype line, const QTextLayout &layout) const;

    mutable std::map<qsizetype, std::unique_ptr<QTextLayout>> layouts_;
    // What each piece carries from the one before, as far as found; kept when layouts are dropped.
    mutable std::map<qsizetype, QString> prefixes_;
    TLogPos preeditAt_;
    QString preedit_;
    QList<QTextLayout::FormatRange> preeditFormats_;
    mutable TLogRow lastTop_{-1, 0};
    mutable int lastTopVisible_ = 0;
};
