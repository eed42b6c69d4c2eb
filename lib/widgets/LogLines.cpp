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
    if (chunks_.empty() || capacity_ - used_ < most) {
        capacity_ = qMax(kChunkBytes, most);
        chunks_.push_back(std::unique_ptr<char[]>(new char[capacity_]));
        used_ = 0;
    }
    char *start = chunks_.back().get() + used_;
    char *end = encoder_.appendToBuffer(start, line);
    const Ref ref{quint32(chunks_.size() - 1), quint32(used_), quint32(end - start), quint32(line.size())};
    used_ += size_t(end - start);
    characters_ += line.size();
    return ref;
}

QString TLogLines::Line(qsizetype i) const
{
    const Ref &r = index_[size_t(i)];
    return QString::fromUtf8(chunks_[r.chunk].get() + r.offset, qsizetype(r.bytes));
}

void TLogLines::Append(QStringView line)
{
    index_.push_back(Store(line));
}

void TLogLines::Replace(qsizetype first, qsizetype count, const QStringList &lines)
{
    for (qsizetype i = first; i < first + count; ++i)
        characters_ -= index_[size_t(i)].length;
    std::vector<Ref> added;
    added.reserve(size_t(lines.size()));
    for (const QString &line : lines)
        added.push_back(Store(line));
    const auto at = index_.begin() + first;
    index_.insert(index_.erase(at, at + count), added.begin(), added.end());
}

QString TLogLines::Text() const
{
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
