/*
 * Keeps lines as UTF-8 in chunks that are only added to, with an index entry for each line. Append
 * and Replace write through Store, which also counts UTF-16 units, so lengths are known without
 * decoding. Put turns an edit inside lines into a Replace of whole lines. Line breaks are not
 * stored but implied between entries, so a line handed in must hold none. Offsets into the joined
 * text rest on block starts that are summed when asked for and cut back by Replace.
 */
#include "LogLines.h"

#include <QStringDecoder>
#include <cstring>

namespace {

constexpr size_t kChunkBytes = 1 << 20;

} // namespace

TLogLines::Ref TLogLines::Store(QStringView line)
{
    // UTF-8 takes at most three bytes for a UTF-16 unit; a line never straddles two chunks.
    const size_t most = size_t(line.size()) * 3;
    // Room is asked for the worst case: a line of 400,000 units wants 1,200,000 bytes, more than
    // kChunkBytes, and gets a chunk of that size. The rest of the chunk before it stays unused.
    if (chunks_.empty() || capacity_ - used_ < most) {
        capacity_ = qMax(kChunkBytes, most);
        chunks_.push_back(std::unique_ptr<char[]>(new char[capacity_]));
        used_ = 0;
    }
    char *start = chunks_.back().get() + used_;
    char *end = encoder_.appendToBuffer(start, line);
    const Ref ref{quint32(chunks_.size() - 1), quint32(used_), quint32(end - start), quint32(line.size())};
    // Only the bytes written count as used: 100 ASCII letters ask for 300 and take 100.
    used_ += size_t(end - start);
    characters_ += line.size();
    return ref;
}

QString TLogLines::Line(qsizetype i) const
{
    if (i >= Count())
        return QString(); // the empty log's one line
    const Ref &r = index_[size_t(i)];
    return QString::fromUtf8(chunks_[r.chunk].get() + r.offset, qsizetype(r.bytes));
}

void TLogLines::Append(QStringView line)
{
    index_.push_back(Store(line));
}

void TLogLines::Replace(qsizetype first, qsizetype count, const QStringList &lines)
{
    // The old lengths come off while their entries still exist; Store adds the new ones. The range
    // first..first + count must lie within the index.
    for (qsizetype i = first; i < first + count; ++i)
        characters_ -= index_[size_t(i)].length;
    // Blocks that start after the first line replaced start elsewhere now.
    blockOffsets_.resize(qMin(blockOffsets_.size(), size_t(first / kBlockLines + 1)));
    std::vector<Ref> added;
    added.reserve(size_t(lines.size()));
    for (const QString &line : lines)
        added.push_back(Store(line));
    const auto at = index_.begin() + first;
    index_.insert(index_.erase(at, at + count), added.begin(), added.end());
}

QString TLogLines::Text() const
{
    // Sized once from the kept counts: lines of 3 and 2 characters need 3 + 1 + 2 = 6.
    QString text(TextLength(), Qt::Uninitialized);
    QChar *out = text.data();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (size_t i = 0; i < index_.size(); ++i) {
        if (i > 0)
            *out++ = u'\n';
        const Ref &r = index_[i];
        out = decoder.appendToBuffer(out, QByteArrayView(chunks_[r.chunk].get() + r.offset, qsizetype(r.bytes)));
    }
    text.truncate(out - text.constData());
    return text;
}

void TLogLines::AppendBroken(QString &out, QStringView text)
{
    // The count starts at 0 whatever out ends with, so the length limit holds if out is empty or
    // ends in a break.
    qsizetype run = 0; // characters since the last line break
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && text[j] != u'\r' && text[j] != u'\n')
            ++j;
        while (i < j) {
            // Broken only when more characters follow: 4096 stay one line, 10,000 become 4096,
            // 4096 and 1808.
            if (run == kMaxLineChars) {
                out += u'\n';
                run = 0;
            }
            qsizetype take = qMin(j - i, kMaxLineChars - run);
            // A surrogate pair is never cut: its halves alone cannot be stored.
            if (take < j - i && text[i + take - 1].isHighSurrogate() && text[i + take].isLowSurrogate()) {
                // With room for one unit and a pair next, nothing can be taken. Marking the line
                // full makes the next turn break it first; otherwise the loop would never advance.
                if (--take == 0) {
                    run = kMaxLineChars;
                    continue;
                }
            }
            out += text.mid(i, take);
            i += take;
            run += take;
        }
        if (j < n) {
            // A CR LF pair is one break only within one call; split over two calls it makes two.
            if (text[j] == u'\r' && j + 1 < n && text[j + 1] == u'\n')
                ++j;
            out += u'\n';
            run = 0;
            i = j + 1;
        }
    }
}

QString TLogLines::Between(TLogPos from, TLogPos to) const
{
    if (!(from < to) || Count() == 0)
        return QString();
    // The whole text is decoded into one buffer instead of being joined line by line.
    if (from == TLogPos{} && to == End())
        return Text();
    if (from.line == to.line)
        return Line(from.line).mid(from.col, to.col - from.col);
    QString text = Line(from.line).mid(from.col);
    for (qsizetype line = from.line + 1; line < to.line; ++line)
        text += u'\n' + Line(line);
    return text + u'\n' + Line(to.line).left(to.col);
}

TLogPos TLogLines::Put(TLogPos from, TLogPos to, const QString &text)
{
    const QString first = from.line < Count() ? Line(from.line) : QString();
    const QString last = to.line == from.line ? first : Line(to.line);
    // What stays of the outer lines is joined to the text before splitting: "X\nY" put over
    // columns 1 to 3 of "abcd" gives "aX" and "Yd", and the place returned is column 1 of the
    // second line.
    const QStringList put = (first.left(from.col) + text + last.mid(to.col)).split(u'\n');
    // In an empty log the count comes to 0, so the line is inserted and nothing is erased.
    Replace(from.line, qMin(to.line + 1, Count()) - from.line, put);
    return After(from, text);
}

TLogPos TLogLines::After(TLogPos from, QStringView text)
{
    const qsizetype lastBreak = text.lastIndexOf(u'\n');
    return lastBreak < 0 ? TLogPos{from.line, from.col + text.size()}
                         : TLogPos{from.line + text.count(u'\n'), text.size() - lastBreak - 1};
}

qsizetype TLogLines::BlockOffset(size_t b) const
{
    if (blockOffsets_.empty())
        blockOffsets_.push_back(0);
    // Each entry is built on the one before it; the 1 added for a line is its LF.
    while (blockOffsets_.size() <= b) {
        const qsizetype first = qsizetype(blockOffsets_.size() - 1) * kBlockLines;
        qsizetype offset = blockOffsets_.back();
        for (qsizetype line = first; line < first + kBlockLines; ++line)
            offset += Length(line) + 1;
        blockOffsets_.push_back(offset);
    }
    return blockOffsets_[b];
}

qsizetype TLogLines::OffsetOf(TLogPos p) const
{
    const qsizetype to = qBound<qsizetype>(0, p.line, Count());
    const qsizetype first = to / kBlockLines * kBlockLines;
    qsizetype offset = BlockOffset(size_t(to / kBlockLines));
    for (qsizetype line = first; line < to; ++line)
        offset += Length(line) + 1;
    return offset + p.col;
}

TLogPos TLogLines::PosAt(qsizetype offset) const
{
    if (Count() == 0)
        return End();
    // The last block that starts at or before the offset, then its lines.
    size_t low = 0, high = size_t((Count() - 1) / kBlockLines);
    // Fills the table up to the last block, since the search below reads blockOffsets_ directly.
    BlockOffset(high);
    while (low < high) {
        // Rounded up: with low 0 and high 1, rounding down would try 0 again and never end.
        const size_t middle = (low + high + 1) / 2;
        if (blockOffsets_[middle] <= offset)
            low = middle;
        else
            high = middle - 1;
    }
    offset -= blockOffsets_[low];
    for (qsizetype line = qsizetype(low) * kBlockLines; line < Count(); ++line) {
        // The place before the LF belongs to this line: with 5 characters, offset 5 is its end and
        // 6 the next line's start. A negative offset gives column 0.
        if (offset <= Length(line))
            return TLogPos{line, qMax<qsizetype>(0, offset)};
        offset -= Length(line) + 1;
    }
    return End();
}
