#pragma once

#include "widgets/LogLines.h"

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

// The log's lines wrapped at a width in a font, and the arithmetic of rows: a line is laid out
// when it is first asked for, and its layout kept until it is dropped (Keep) or the width, the
// font or the text changes.
class TLogLayout {
public:
    explicit TLogLayout(const TLogLines &lines);
    ~TLogLayout();

    const TLogLines &Lines() const { return lines_; }
    void SetFont(const QFont &font);
    // The width rows are wrapped at, margins left out.
    void SetWidth(qreal width);
    int RowHeight() const { return rowHeight_; }

    QTextLayout *Layout(qsizetype line) const;
    int Rows(qsizetype line) const;
    int RowOf(TLogPos p) const;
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
    mutable std::map<qsizetype, std::unique_ptr<QTextLayout>> layouts_;
    TLogPos preeditAt_;
    QString preedit_;
    QList<QTextLayout::FormatRange> preeditFormats_;
    mutable TLogRow lastTop_{-1, 0};
    mutable int lastTopVisible_ = 0;
};
