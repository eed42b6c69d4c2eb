#pragma once

#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <memory>
#include <vector>

// A place in the log's text: a piece of a line (see TLogLines) and a character (UTF-16 unit) in it.
struct TLogPos {
    qsizetype line = 0;
    qsizetype col = 0;
    bool operator<(const TLogPos &o) const { return line != o.line ? line < o.line : col < o.col; }
    bool operator==(const TLogPos &o) const { return line == o.line && col == o.col; }
};

// The log's text and the places in it: lines kept as UTF-8 in chunks of 1 MiB, never copied as the
// log grows, and an index from a piece's number to where its bytes are. A piece an edit replaces is
// written anew at the end of the last chunk and its old bytes are left where they were: edits are
// a person's typing, small beside what the log takes in.
//
// Laying a paragraph out costs more than its length: a flood of bytes with no line break would
// freeze the window. So a line is kept as pieces of at most kPieceChars, each laid out on its own;
// a piece after the first of its line continues it. The text (Text, Between, offsets, LineCount)
// has no break between them: a line stays as it was received.
class TLogLines {
public:
    static constexpr qsizetype kPieceChars = 4096;
    // Appends text to out with every line break (CR LF, CR, LF) as LF.
    static void AppendWithLineFeeds(QString &out, QStringView text);

    // Pieces; the views lay them out and count in them.
    qsizetype Count() const { return qsizetype(index_.size()); }
    // Pieces a view shows: an empty log still has a line to put the cursor on.
    qsizetype Shown() const { return qMax<qsizetype>(1, Count()); }
    // Piece i; empty for the empty log's one line.
    QString Line(qsizetype i) const;
    // Characters of piece i, as UTF-16 counts them; 0 for the empty log's one line.
    qsizetype Length(qsizetype i) const { return i < Count() ? qsizetype(index_[size_t(i)].length) : 0; }
    // Which piece of its line piece i is: 0 for the first.
    qsizetype Part(qsizetype i) const { return i < Count() ? qsizetype(index_[size_t(i)].part) : 0; }
    // Whether piece i continues the one before it (no line break between them).
    bool Joined(qsizetype i) const { return Part(i) > 0; }
    // The first and the last piece of the line piece i is in.
    qsizetype First(qsizetype i) const;
    qsizetype Last(qsizetype i) const;
    // Lines as the text has them, and the number of the one piece i is in.
    qsizetype LineCount() const { return Count() - seams_; }
    qsizetype LineOf(qsizetype i) const;
    // Adds a line at the end, cut into pieces where it is long.
    void Append(QStringView line);
    // Every line, joined by LF.
    QString Text() const;
    // The size of Text().
    qsizetype TextLength() const { return characters_ + qMax<qsizetype>(0, LineCount() - 1); }

    TLogPos End() const { return LineEnd(Shown() - 1); }
    TLogPos LineEnd(qsizetype piece) const { return TLogPos{piece, Length(piece)}; }
    // The text from one place to a later one, lines joined by LF.
    QString Between(TLogPos from, TLogPos to) const;
    // Puts text (lines joined by LF) in the place of what is between two places; returns where
    // the text put ends. Places after from may be in other pieces then: keep offsets across it.
    TLogPos Put(TLogPos from, TLogPos to, const QString &text);
    // Offsets into Text(). Where each block of pieces starts is kept, so an answer walks one block
    // however long the log. A place where a line goes on in the next piece is the end of the
    // first.
    qsizetype OffsetOf(TLogPos p) const;
    TLogPos PosAt(qsizetype offset) const;

private:
    struct Ref {
        quint32 chunk;
        quint32 offset;
        quint16 bytes;
        quint16 length; // UTF-16 units
        quint32 part;
    };
    static_assert(kPieceChars * 3 <= 0xffff, "a piece's bytes fit in Ref::bytes");
    Ref Store(QStringView piece, quint32 part);
    // Cuts a line (or its part from a piece on) into pieces, numbered from part.
    void Cut(QStringView line, quint32 part, std::vector<Ref> &out);
    bool BreakAfter(qsizetype i) const { return i + 1 < Count() && !Joined(i + 1); }
    // Where block b's first piece starts in Text(), and the pieces before it that continue a
    // line; the blocks before it known.
    struct Block {
        qsizetype offset = 0;
        qsizetype seams = 0;
    };
    const Block &BlockAt(size_t b) const;
    void Forget(qsizetype fromPiece) const;

    static constexpr qsizetype kBlockLines = 1024;

    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = 0;     // bytes used of the last chunk
    size_t capacity_ = 0; // its size
    std::vector<Ref> index_;
    qsizetype characters_ = 0;
    qsizetype seams_ = 0; // pieces that continue a line
    // Blocks of kBlockLines pieces, from the first, as far as they were asked for since the last
    // edit before them.
    mutable std::vector<Block> blocks_;
    QStringEncoder encoder_{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};
