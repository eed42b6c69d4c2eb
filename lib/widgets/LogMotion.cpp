/*
 * Works out where a cursor lands when it moves by character, word or row, and which word lies at a
 * place. Each method takes a place and returns another, keeping no cursor of its own. Moves within
 * a line ask that line's QTextLayout; crossing a line break is handled here, because a layout
 * knows just its own line.
 */
#include "LogMotion.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

TLogMotion::TLogMotion(const TLogLayout &layout)
    : layout_(layout), lines_(layout.Lines())
{
}

TLogPos TLogMotion::Step(TLogPos p, int direction) const
{
    // The layout steps over whole graphemes, so a surrogate pair is not split. A line break is one
    // step, and at the ends of the log p comes back unchanged.
    if (direction < 0)
        return p.col > 0 ? TLogPos{p.line, layout_.Layout(p.line)->previousCursorPosition(int(p.col))}
            : p.line > 0 ? lines_.LineEnd(p.line - 1)
                         : p;
    return p.col < lines_.Length(p.line) ? TLogPos{p.line, layout_.Layout(p.line)->nextCursorPosition(int(p.col))}
        : p.line + 1 < lines_.Shown()    ? TLogPos{p.line + 1, 0}
                                         : p;
}

// Goes back less than Step may: after an "e" and a combining accent, column 2 becomes 1, where
// Step gives 0.
TLogPos TLogMotion::CodePointBack(TLogPos p) const
{
    if (p.col == 0)
        return Step(p, -1);
    const QString text = lines_.Line(p.line);
    const bool pair = p.col >= 2 && text[p.col - 1].isLowSurrogate() && text[p.col - 2].isHighSurrogate();
    return TLogPos{p.line, p.col - (pair ? 2 : 1)};
}

TLogPos TLogMotion::WordStep(TLogPos p, int direction) const
{
    if (direction > 0)
        return p.col >= lines_.Length(p.line)
            ? Step(p, 1)
            : TLogPos{p.line, layout_.Layout(p.line)->nextCursorPosition(int(p.col), QTextLayout::SkipWords)};
    return p.col == 0 ? Step(p, -1)
                      : TLogPos{p.line, layout_.Layout(p.line)->previousCursorPosition(int(p.col), QTextLayout::SkipWords)};
}

std::pair<TLogPos, TLogPos> TLogMotion::WordAt(TLogPos p) const
{
    const QString text = lines_.Line(p.line);
    if (text.isEmpty())
        return {p, p};
    const qsizetype c = qMin(p.col, text.size() - 1);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(c);
    // In "foo bar" with c at 5, start is 4 and end 7.
    const qsizetype start = words.isAtBoundary() ? c : qMax<qsizetype>(0, words.toPreviousBoundary());
    // The search for the start may have moved the finder, so it is put back before looking for the
    // end.
    words.setPosition(c);
    const qsizetype end = words.toNextBoundary();
    return {TLogPos{p.line, start}, TLogPos{p.line, end < 0 ? text.size() : end}};
}

TLogPos TLogMotion::RowStart(TLogPos p) const
{
    const QTextLine row = layout_.Layout(p.line)->lineForTextPosition(int(p.col));
    return TLogPos{p.line, row.isValid() ? row.textStart() : 0};
}

TLogPos TLogMotion::RowEnd(TLogPos p) const
{
    const QTextLayout *layout = layout_.Layout(p.line);
    const QTextLine row = layout->lineForTextPosition(int(p.col));
    if (!row.isValid())
        return lines_.LineEnd(p.line);
    qsizetype end = row.textStart() + row.textLength();
    // The place after a wrapped row's last space is also the next row's start. A row of 8 from
    // column 10 that ends in a space gives 17, not 18; the line's last row keeps its spaces.
    if (row.lineNumber() < layout->lineCount() - 1 && end > 0 && layout->text().at(end - 1).isSpace())
        --end;
    return TLogPos{p.line, end};
}

qreal TLogMotion::X(TLogPos p) const
{
    const QTextLine row = layout_.Layout(p.line)->lineForTextPosition(int(p.col));
    return row.isValid() ? row.cursorToX(int(p.col)) : 0;
}

TLogPos TLogMotion::AtX(TLogRow row, qreal x) const
{
    // The reverse of X, in the same layout coordinates without margins; row.row must be a row the
    // line has.
    return TLogPos{row.line, layout_.Layout(row.line)->lineAt(row.row).xToCursor(x)};
}
