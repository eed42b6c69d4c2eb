#pragma once

#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <memory>
#include <vector>

// The log's text: lines kept as UTF-8 in chunks of 1 MiB, never copied as the log grows, and an
// index from a line's number to where its bytes are. A line an edit replaces is written anew at
// the end of the last chunk and its old bytes are left where they were: edits are a person's
// typing, small beside what the log takes in.
class TLogLines {
public:
    qsizetype Count() const { return qsizetype(index_.size()); }
    QString Line(qsizetype i) const;
    // Characters of line i, as UTF-16 counts them.
    qsizetype Length(qsizetype i) const { return index_[size_t(i)].length; }
    void Append(QStringView line);
    // Puts lines in the place of count lines from first.
    void Replace(qsizetype first, qsizetype count, const QStringList &lines);
    // Every line, joined by LF.
    QString Text() const;
    // The size of Text().
    qsizetype TextLength() const { return characters_ + qMax<qsizetype>(0, Count() - 1); }

private:
    struct Ref {
        quint32 chunk;
        quint32 offset;
        quint32 bytes;
        quint32 length; // UTF-16 units
    };
    Ref Store(QStringView line);

    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = 0;     // bytes used of the last chunk
    size_t capacity_ = 0; // its size
    std::vector<Ref> index_;
    qsizetype characters_ = 0;
    QStringEncoder encoder_{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};
