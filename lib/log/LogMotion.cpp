/*
 * Computes cursor moves without keeping a cursor: a place comes in and a new one goes out. Most
 * moves turn the place into a position in a piece's layout, ask Qt there and map the answer back
 * with Place; WordAt works on joined text and offsets instead. Where a line goes on in the next
 * piece, the end of one and the start of the other are the same offset, so stepping first picks
 * the side that has text in its direction.
 */
#include "LogMotion.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

TLogMotion::TLogMotion(const TLogLayout &layout)
    : layout_(layout), lines_(layout.Lines())
{
}

TLogPos TLogMotion::AtSeam(TLogPos p) const
{
    // The end of piece 4 and column 0 of piece 5 are one offset. If piece 4 hands its last row
    // over, both are drawn at one spot and the end of 4 is returned; if not, piece 5 starts a row
    // of its own and its column 0 stays.
    return p.col == 0 && p.line > 0 && lines_.Joined(p.line) && layout_.HandsOver(p.line - 1) ? lines_.LineEnd(p.line - 1)
                                                                                             : p;
}

// In the piece's own layout, which begins with what it carries from the piece before: a
// grapheme or a word reaching back into that is the place just before the piece.
TLogPos TLogMotion::Next(TLogPos p, int direction, QTextLayout::CursorMode mode) const
{
    const QTextLayout *layout = layout_.Layout(p.line);
    const int at = int(p.col) + layout_.Prefix(p.line);
    const int to = direction > 0 ? layout->nextCursorPosition(at, mode) : layout->previousCursorPosition(at, mode);
    return AtSeam(layout_.Place(p.line, to));
}

TLogPos TLogMotion::Step(TLogPos p, int direction) const
{
    if (direction < 0) {
        // Without this, a step back from a seam would end at the same offset and the cursor would
        // seem stuck.
        if (p.col == 0 && p.line > 0 && lines_.Joined(p.line))
            p = lines_.LineEnd(p.line - 1); // the pieces' one place between them
        return p.col > 0 ? Next(p, -1, QTextLayout::SkipCharacters) : p.line > 0 ? lines_.LineEnd(p.line - 1) : p;
    }
    if (p.col >= lines_.Length(p.line) && p.line + 1 < lines_.Count() && lines_.Joined(p.line + 1))
        p = TLogPos{p.line + 1, 0};
    return p.col < lines_.Length(p.line) ? Next(p, 1, QTextLayout::SkipCharacters)
        : p.line + 1 < lines_.Shown()    ? TLogPos{p.line + 1, 0}
                                         : p;
}

TLogPos TLogMotion::CodePointBack(TLogPos p) const
{
    if (p.col == 0 && p.line > 0 && lines_.Joined(p.line))
        p = lines_.LineEnd(p.line - 1);
    if (p.col == 0)
        return Step(p, -1);
    const QString text = lines_.Line(p.line);
    // CutAt keeps a pair in one piece, so looking back within this piece is enough.
    const bool pair = p.col >= 2 && text[p.col - 1].isLowSurrogate() && text[p.col - 2].isHighSurrogate();
    return AtSeam(TLogPos{p.line, p.col - (pair ? 2 : 1)});
}

TLogPos TLogMotion::WordStep(TLogPos p, int direction) const
{
    if (direction > 0) {
        if (p.col >= lines_.Length(p.line) && p.line + 1 < lines_.Count() && lines_.Joined(p.line + 1))
            p = TLogPos{p.line + 1, 0};
        if (p.col >= lines_.Length(p.line))
            return Step(p, 1);
        const TLogPos to = Next(p, 1, QTextLayout::SkipWords);
        // A piece's layout ends with it: a word that goes on in the next piece ends there.
        const qsizetype next = p.line + 1;
        // With "foo" ending this piece and "bar " starting the next, the stop is after "bar ", not
        // between the two halves.
        if (to == lines_.LineEnd(p.line) && next < lines_.Count() && lines_.Joined(next)
            && lines_.Line(p.line).back().isLetterOrNumber() && lines_.Line(next).front().isLetterOrNumber())
            return Next(TLogPos{next, 0}, 1, QTextLayout::SkipWords);
        return to;
    }
    if (p.col == 0 && p.line > 0 && lines_.Joined(p.line))
        p = lines_.LineEnd(p.line - 1);
    return p.col == 0 ? Step(p, -1) : Next(p, -1, QTextLayout::SkipWords);
}

// Found in the piece and those of its line on each side: a word over the end of a piece is whole.
std::pair<TLogPos, TLogPos> TLogMotion::WordAt(TLogPos p) const
{
    const qsizetype first = p.line > 0 && lines_.Joined(p.line) ? p.line - 1 : p.line;
    const qsizetype last = p.line + 1 < lines_.Count() && lines_.Joined(p.line + 1) ? p.line + 1 : p.line;
    QString text;
    for (qsizetype piece = first; piece <= last; ++piece)
        text += lines_.Line(piece);
    if (text.isEmpty())
        return {p, p};
    const qsizetype start0 = lines_.OffsetOf(TLogPos{first, 0});
    // Held to the last character: the end of "foo bar", 7, becomes 6 and finds the word from 4 to
    // 7. Empty text has returned above, so the bound is at least 0.
    const qsizetype c = qMin(lines_.OffsetOf(p) - start0, text.size() - 1);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(c);
    const qsizetype start = words.isAtBoundary() ? c : qMax<qsizetype>(0, words.toPreviousBoundary());
    // Set again, as toPreviousBoundary may have moved the finder.
    words.setPosition(c);
    const qsizetype end = words.toNextBoundary();
    return {lines_.PosAt(start0 + start), lines_.PosAt(start0 + (end < 0 ? text.size() : end))};
}

TLogPos TLogMotion::RowStart(TLogPos p) const
{
    const TLogSpot spot = layout_.Where(p);
    const QTextLine row = layout_.Layout(spot.line)->lineForTextPosition(spot.at);
    // A row may begin in carried text; Place then answers with a place in a piece before.
    return layout_.Place(spot.line, row.isValid() ? row.textStart() : 0);
}

TLogPos TLogMotion::RowEnd(TLogPos p) const
{
    const TLogSpot spot = layout_.Where(p);
    const QTextLayout *layout = layout_.Layout(spot.line);
    const QTextLine row = layout->lineForTextPosition(spot.at);
    if (!row.isValid())
        return lines_.LineEnd(p.line);
    int end = row.textStart() + row.textLength();
    // The position after the blank is drawn on the next row: "foo " wrapped before "bar" ends at
    // 3, not 4. The layout's last row keeps its blank.
    if (row.lineNumber() < layout->lineCount() - 1 && end > 0 && layout->text().at(end - 1).isSpace())
        --end;
    return layout_.Place(spot.line, end);
}

qreal TLogMotion::X(TLogPos p) const
{
    const TLogSpot spot = layout_.Where(p);
    const QTextLine row = layout_.Layout(spot.line)->lineForTextPosition(spot.at);
    return row.isValid() ? row.cursorToX(spot.at) : 0;
}

TLogPos TLogMotion::AtX(TLogRow row, qreal x) const
{
    // The row must be one of that layout's, since its number goes to lineAt unchecked.
    return AtSeam(layout_.Place(row.line, layout_.Layout(row.line)->lineAt(row.row).xToCursor(x)));
}
