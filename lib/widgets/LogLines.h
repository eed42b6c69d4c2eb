#pragma once

#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <memory>
#include <vector>

// A place in the log's text: a line and a character (UTF-16 unit) in it.
struct TLogPos {
    qsizetype line = 0;
    qsizetype col = 0;
    bool operator<(const TLogPos &o) const { return line != o.line ? line < o.line : col < o.col; }
    bool operator==(const TLogPos &o) const { return line == o.line && col == o.col; }
};

// The log's text and the places in it: lines kept as UTF-8 in chunks of 1 MiB, never copied as the
// log grows, and an index from a line's number to where its bytes are. A line an edit replaces is
// written anew at the end of the last chunk and its old bytes are left where they were: edits are
// a person's typing, small beside what the log takes in.
class TLogLines {
public:
    // Laying a paragraph out costs more than its length: a flood of bytes with no line break in
    // them would freeze the window. Longer lines are kept as several.
    static constexpr qsizetype kMaxLineChars = 4096;
    // Appends text to out with every line break (CR LF, CR, LF) as LF, and no line longer than
    // kMaxLineChars.
    static void AppendBroken(QString &out, QStringView text);

    qsizetype Count() const { return qsizetype(index_.size()); }
    // Lines a view shows: an empty log still has a line to put the cursor on.
    qsizetype Shown() const { return qMax<qsizetype>(1, Count()); }
    // Line i; empty for the empty log's one line.
    QString Line(qsizetype i) const;
    // Characters of line i, as UTF-16 counts them; 0 for the empty log's one line.
    qsizetype Length(qsizetype i) const { return i < Count() ? qsizetype(index_[size_t(i)].length) : 0; }
    void Append(QStringView line);
    // Puts lines in the place of count lines from first.
    void Replace(qsizetype first, qsizetype count, const QStringList &lines);
    // Every line, joined by LF.
    QString Text() const;
    // The size of Text().
    qsizetype TextLength() const { return characters_ + qMax<qsizetype>(0, Count() - 1); }

    TLogPos End() const { return LineEnd(Shown() - 1); }
    TLogPos LineEnd(qsizetype line) const { return TLogPos{line, Length(line)}; }
    // The text from one place to a later one, lines joined by LF.
    QString Between(TLogPos from, TLogPos to) const;
    // Puts text (lines joined by LF) in the place of what is between two places; returns where
    // the text put ends.
    TLogPos Put(TLogPos from, TLogPos to, const QString &text);
    // Where text (lines joined by LF) put at a place ends.
    static TLogPos After(TLogPos from, QStringView text);
    // Offsets into Text(): only a screen reader asks for them. Where each block of lines starts is
    // kept, so an answer walks one block however long the log.
    qsizetype OffsetOf(TLogPos p) const;
    TLogPos PosAt(qsizetype offset) const;

private:
    struct Ref {
        quint32 chunk;
        quint32 offset;
        quint32 bytes;
        quint32 length; // UTF-16 units
    };
    Ref Store(QStringView line);
    // Where block b's first line starts in Text(), the blocks before it known.
    qsizetype BlockOffset(size_t b) const;

    static constexpr qsizetype kBlockLines = 1024;

    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = 0;     // bytes used of the last chunk
    size_t capacity_ = 0; // its size
    std::vector<Ref> index_;
    qsizetype characters_ = 0;
    // Offsets of blocks of kBlockLines lines, from the first, as far as they were asked for since
    // the last edit before them.
    mutable std::vector<qsizetype> blockOffsets_;
    QStringEncoder encoder_{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};
