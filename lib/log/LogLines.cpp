#include "LogLines.h"

#include <QStringDecoder>
#include <cstring>

namespace {

constexpr size_t kChunkBytes = 1 << 20;

// Where a long line is cut, at most max characters from its start: never between the halves of a
// surrogate pair (they cannot be stored alone), and not before a combining mark or next to a
// joiner where a little earlier will do, so a letter and its accent, or a joined emoji, stay in
// one piece.
qsizetype CutAt(QStringView line, qsizetype max)
{
    if (max >= line.size())
        return line.size();
    constexpr char16_t kJoiner = 0x200D;
    const auto splits = [&](qsizetype at) {
        return (line[at].isLowSurrogate() && line[at - 1].isHighSurrogate()) || line[at].isMark()
            || line[at] == kJoiner || line[at - 1] == kJoiner;
    };
    for (qsizetype at = max; at > max - 32 && at > 0; --at)
        if (!splits(at))
            return at;
    return line[max].isLowSurrogate() && line[max - 1].isHighSurrogate() ? max - 1 : max;
}

} // namespace

TLogLines::Ref TLogLines::Store(QStringView piece, quint32 part)
{
    // UTF-8 takes at most three bytes for a UTF-16 unit; a piece never straddles two chunks.
    const size_t most = size_t(piece.size()) * 3;
    if (chunks_.empty() || capacity_ - used_ < most) {
        capacity_ = qMax(kChunkBytes, most);
        chunks_.push_back(std::unique_ptr<char[]>(new char[capacity_]));
        used_ = 0;
    }
    char *start = chunks_.back().get() + used_;
    char *end = encoder_.appendToBuffer(start, piece);
    const Ref ref{quint32(chunks_.size() - 1), quint32(used_), quint16(end - start), quint16(piece.size()), part};
    used_ += size_t(end - start);
    characters_ += piece.size();
    if (part > 0)
        ++seams_;
    return ref;
}

void TLogLines::Cut(QStringView line, quint32 part, std::vector<Ref> &out)
{
    qsizetype i = 0;
    do {
        const qsizetype take = CutAt(line.mid(i), kPieceChars);
        out.push_back(Store(line.mid(i, take), part++));
        i += take;
    } while (i < line.size());
}

QString TLogLines::Line(qsizetype i) const
{
    if (i >= Count())
        return QString(); // the empty log's one line
    const Ref &r = index_[size_t(i)];
    return QString::fromUtf8(chunks_[r.chunk].get() + r.offset, qsizetype(r.bytes));
}

qsizetype TLogLines::First(qsizetype i) const
{
    while (i > 0 && Joined(i))
        --i;
    return i;
}

qsizetype TLogLines::Last(qsizetype i) const
{
    while (i + 1 < Count() && Joined(i + 1))
        ++i;
    return i;
}

void TLogLines::Append(QStringView line)
{
    if (line.size() <= kPieceChars) {
        index_.push_back(Store(line, 0)); // the common case, as it is
        return;
    }
    std::vector<Ref> pieces;
    Cut(line, 0, pieces);
    index_.insert(index_.end(), pieces.begin(), pieces.end());
}

QString TLogLines::Text() const
{
    QString text(TextLength(), Qt::Uninitialized);
    QChar *out = text.data();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (size_t i = 0; i < index_.size(); ++i) {
        const Ref &r = index_[i];
        if (i > 0 && r.part == 0)
            *out++ = u'\n';
        out = decoder.appendToBuffer(out, QByteArrayView(chunks_[r.chunk].get() + r.offset, qsizetype(r.bytes)));
    }
    text.truncate(out - text.constData());
    return text;
}

void TLogLines::AppendWithLineFeeds(QString &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype cr = text.indexOf(u'\r', i);
        if (cr < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, cr - i);
        out += u'\n';
        i = cr + 1 < text.size() && text[cr + 1] == u'\n' ? cr + 2 : cr + 1;
    }
}

QString TLogLines::Between(TLogPos from, TLogPos to) const
{
    if (!(from < to) || Count() == 0)
        return QString();
    if (from == TLogPos{} && to == End())
        return Text();
    if (from.line == to.line)
        return Line(from.line).mid(from.col, to.col - from.col);
    QString text = Line(from.line).mid(from.col);
    for (qsizetype line = from.line + 1; line <= to.line; ++line) {
        if (!Joined(line))
            text += u'\n';
        text += line < to.line ? Line(line) : Line(line).left(to.col);
    }
    return text;
}

// The pieces from from's to to's, and the one after if it goes on with their line, are cut anew;
// the pieces before from's stay as they are.
TLogPos TLogLines::Put(TLogPos from, TLogPos to, const QString &text)
{
    const qsizetype end = OffsetOf(from) + text.size();
    const QString first = from.line < Count() ? Line(from.line) : QString();
    QString put = first.left(from.col) + text + (to.line == from.line ? first : Line(to.line)).mid(to.col);
    qsizetype after = qMin(to.line + 1, Count()); // the first piece left as it is
    if (after < Count() && Joined(after))
        put += Line(after++);
    std::vector<Ref> added;
    quint32 part = quint32(Part(from.line));
    for (qsizetype start = 0;;) {
        const qsizetype lineEnd = put.indexOf(u'\n', start);
        Cut(QStringView(put).mid(start, (lineEnd < 0 ? put.size() : lineEnd) - start), part, added);
        if (lineEnd < 0)
            break;
        start = lineEnd + 1;
        part = 0;
    }
    for (qsizetype i = from.line; i < after; ++i) {
        characters_ -= index_[size_t(i)].length;
        if (index_[size_t(i)].part > 0)
            --seams_;
    }
    // The pieces that go on with the last line put are numbered on from it.
    for (qsizetype i = after, next = added.back().part + 1; i < Count() && Joined(i); ++i)
        index_[size_t(i)].part = quint32(next++);
    Forget(from.line);
    const auto at = index_.begin() + qMin(from.line, Count());
    index_.insert(index_.erase(at, index_.begin() + after), added.begin(), added.end());
    return PosAt(end);
}

// Blocks that start after a piece start elsewhere once it changed.
void TLogLines::Forget(qsizetype fromPiece) const
{
    blocks_.resize(qMin(blocks_.size(), size_t(fromPiece / kBlockLines + 1)));
}

const TLogLines::Block &TLogLines::BlockAt(size_t b) const
{
    if (blocks_.empty())
        blocks_.push_back(Block{});
    while (blocks_.size() <= b) {
        const qsizetype first = qsizetype(blocks_.size() - 1) * kBlockLines;
        Block block = blocks_.back();
        for (qsizetype line = first; line < first + kBlockLines; ++line) {
            block.offset += Length(line) + (BreakAfter(line) ? 1 : 0);
            block.seams += Joined(line) ? 1 : 0;
        }
        blocks_.push_back(block);
    }
    return blocks_[b];
}

qsizetype TLogLines::LineOf(qsizetype i) const
{
    const qsizetype first = i / kBlockLines * kBlockLines;
    qsizetype seams = BlockAt(size_t(i / kBlockLines)).seams;
    for (qsizetype line = first; line <= i; ++line)
        seams += Joined(line) ? 1 : 0;
    return i - seams;
}

qsizetype TLogLines::OffsetOf(TLogPos p) const
{
    const qsizetype to = qBound<qsizetype>(0, p.line, Count());
    const qsizetype first = to / kBlockLines * kBlockLines;
    qsizetype offset = BlockAt(size_t(to / kBlockLines)).offset;
    for (qsizetype line = first; line < to; ++line)
        offset += Length(line) + (BreakAfter(line) ? 1 : 0);
    return offset + p.col;
}

TLogPos TLogLines::PosAt(qsizetype offset) const
{
    if (Count() == 0)
        return End();
    // The last block that starts at or before the offset, then its pieces.
    size_t low = 0, high = size_t((Count() - 1) / kBlockLines);
    BlockAt(high);
    while (low < high) {
        const size_t middle = (low + high + 1) / 2;
        if (blocks_[middle].offset <= offset)
            low = middle;
        else
            high = middle - 1;
    }
    offset -= blocks_[low].offset;
    for (qsizetype line = qsizetype(low) * kBlockLines; line < Count(); ++line) {
        if (offset <= Length(line))
            return TLogPos{line, qMax<qsizetype>(0, offset)};
        offset -= Length(line) + (BreakAfter(line) ? 1 : 0);
    }
    return End();
}
