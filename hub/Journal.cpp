#include "Journal.h"

#include "app/EndOfTurn.h"

#include <QStringEncoder>

namespace {

// What goes out is flushed at once past this, rather than at the end of the turn.
constexpr qsizetype kFlushBytes = 256 * 1024;

// Control characters but the tab, and the line and paragraph separators: all in the BMP, so one
// UTF-16 unit tells.
bool written(char16_t c)
{
    return (c < u' ' && c != u'\t') || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// Calls line for each line of a chunk's text, as ChunkLines tells them.
template <class Line>
void forEachLine(QStringView text, Line line)
{
    qsizetype from = 0;
    do {
        qsizetype end = from;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        line(text.mid(from, end - from));
        if (end == text.size())
            return;
        from = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    } while (from < text.size());
}

// Calls kept for each run of characters kept as they are and escape for each one written out.
template <class Kept, class Escape>
void forEachPiece(QStringView line, Kept kept, Escape escape)
{
    static constexpr char hex[] = "0123456789abcdef";
    qsizetype run = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (!written(c))
            continue;
        if (i > run)
            kept(line.mid(run, i - run));
        run = i + 1;
        if (c <= 0xff) {
            const char e[] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            escape(QLatin1StringView(e, 4));
        } else {
            const char e[] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
            escape(QLatin1StringView(e, 6));
        }
    }
    if (run < line.size())
        kept(line.mid(run));
}

// Appends text as UTF-8, without a copy of its own.
void appendUtf8(QByteArray &out, QStringEncoder &utf8, QStringView text)
{
    const qsizetype at = out.size();
    const qsizetype need = at + utf8.requiredSpace(text.size());
    if (out.capacity() < need)
        out.reserve(qMax(need, 2 * out.capacity()));
    out.resize(need);
    char *end = utf8.appendToBuffer(out.data() + at, text);
    out.truncate(end - out.constData());
}

} // namespace

TJournal::TJournal(Out out, QObject *parent)
    : QObject(parent), out_(std::move(out)), held_([this](const QString &line) { Put(line); })
{
}

TJournal::~TJournal()
{
    Flush();
}

void TJournal::Line(const QString &line)
{
    if (held_.Holding())
        held_.Add(TTextToCome::Now(QString()), line);
    else
        Put(line);
}

void TJournal::Chunk(const TTextToCome &head, const QString &text)
{
    if (held_.Holding() || !head.Ready()) {
        for (const QString &line : ChunkLines(text))
            held_.Add(head, u'>' + line);
        return;
    }
    // The common case, the name already there: straight into what goes out.
    if (pending_.isEmpty())
        TEndOfTurn::Run(this, [this] { Flush(); });
    QStringEncoder utf8(QStringEncoder::Utf8);
    QByteArray name = head.Text().toUtf8();
    name += '>';
    forEachLine(text, [&](QStringView line) {
        pending_ += name;
        forEachPiece(
            line, [&](QStringView kept) { appendUtf8(pending_, utf8, kept); },
            [&](QLatin1StringView escape) { pending_ += QByteArrayView(escape.data(), escape.size()); });
        pending_ += '\n';
    });
    if (pending_.size() >= kFlushBytes)
        Flush();
}

QStringList TJournal::ChunkLines(const QString &text)
{
    QStringList lines;
    forEachLine(text, [&](QStringView line) {
        QString out;
        forEachPiece(
            line, [&](QStringView kept) { out += kept; }, [&](QLatin1StringView escape) { out += escape; });
        lines.append(out);
    });
    return lines;
}

void TJournal::Put(const QString &line)
{
    if (pending_.isEmpty())
        TEndOfTurn::Run(this, [this] { Flush(); });
    pending_ += line.toUtf8();
    pending_ += '\n';
    if (pending_.size() >= kFlushBytes)
        Flush();
}

void TJournal::Flush()
{
    if (pending_.isEmpty())
        return;
    out_(pending_);
    pending_.resize(0); // its room is kept for the next lines
}
