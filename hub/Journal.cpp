#include "Journal.h"

#include "app/EndOfTurn.h"

#include <QStringEncoder>

namespace {

// What goes out is flushed at once past this, rather than at the end of the turn.
constexpr qsizetype kFlushBytes = 256 * 1024;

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

// Appends a line for each line of a chunk's text, each after head, as ChunkLines tells them, in
// UTF-8: one pass, runs of characters kept as they are encoded whole.
void appendLines(QByteArray &out, QByteArrayView head, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    QStringEncoder utf8(QStringEncoder::Utf8);
    const QChar *p = text.data();
    const QChar *const end = p + text.size();
    const QChar *run = p;
    out += head;
    bool open = true; // a line begun, still to be ended
    for (; p < end; ++p) {
        const char16_t c = p->unicode();
        if ((c >= u' ' && c < 0x7f) || c == u'\t' || (c > 0x9f && c != 0x2028 && c != 0x2029))
            continue;
        appendUtf8(out, utf8, QStringView(run, p));
        if (c == u'\r' || c == u'\n') {
            out += '\n';
            if (c == u'\r' && p + 1 < end && p[1] == u'\n')
                ++p;
            open = p + 1 < end;
            if (open)
                out += head;
        } else if (c <= 0xff) {
            const char e[] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            out += QByteArrayView(e, 4);
        } else {
            const char e[] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
            out += QByteArrayView(e, 6);
        }
        run = p + 1;
    }
    if (open) {
        appendUtf8(out, utf8, QStringView(run, end));
        out += '\n';
    }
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
    held_.Add(line);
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
    appendLines(pending_, head.Text().toUtf8() + '>', text);
    if (pending_.size() >= kFlushBytes)
        Flush();
}

QStringList TJournal::ChunkLines(const QString &text)
{
    QByteArray lines;
    appendLines(lines, {}, text);
    lines.chop(1);
    return QString::fromUtf8(lines).split(u'\n');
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
