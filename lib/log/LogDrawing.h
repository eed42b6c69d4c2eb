#pragma once

#include "log/LogLayout.h"

class QImage;
class QPainter;
class QWidget;

// What the view marks on the text: the selection and the caret.
struct TLogMarks {
    TLogPos from, to;    // the selection, from <= to
    TLogPos caret;
    bool caretShown = false; // in focus, and on in its blink
    // Whether the selection looks the same: an empty one is nothing, wherever it is.
    bool SelectsAs(const TLogMarks &o) const
    {
        return (from == o.from && to == o.to) || (!(from < to) && !(o.from < o.to));
    }
    // Whether a line drawn with these looks as one drawn with o.
    bool DrawnAs(const TLogMarks &o) const
    {
        return SelectsAs(o) && caretShown == o.caretShown && (!caretShown || caret == o.caret);
    }
};

// Draws the log's lines, with the selection and the caret, into images the size of the view.
class TLogDrawing {
public:
    static constexpr int kMargin = 4;

    TLogDrawing(const QWidget *view, TLogLayout &layout);

    // Whether an image is the view's size, in the display's pixels.
    bool Fits(const QImage &image) const;
    // Makes an image the view's size; one that already is keeps its pixels.
    void Fit(QImage &image) const;
    // Draws one piece of a line with its selection and the caret, its rows' background first;
    // returns its height.
    int DrawLine(QPainter &painter, qsizetype line, int y, const TLogMarks &marks) const;
    // Clears the view below y.
    void FillBelow(QPainter &painter, int y) const;
    // Where a line's first row is in a view of visible rows with top at its top.
    int RowY(TLogRow top, qsizetype line, int visible) const;

private:
    const QWidget *view_;
    TLogLayout &layout_;
};
