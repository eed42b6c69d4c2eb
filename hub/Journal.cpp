#include "Journal.h"

#include "app/EndOfTurn.h"

namespace {

bool written(char32_t c)
{
    if (c == u'\t')
        return false;
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

QString escaped(QStringView line)
{
    QString out;
    out.reserve(line.size());
    for (const char32_t c : line.toUcs4()) {
        if (!written(c))
            out += QString::fromUcs4(&c, 1);
        else if (c <= 0xFF)
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QChar(u'0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QChar(u'0'));
    }
    return out;
}

bool plain(QStringView line)
{
    for (const QChar c : line)
        if (c < u' ' || (c >= u'\x7f' && c <= u'\x9f') || c == u'\u2028' || c == u'\u2029')
            return false;
    return true;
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
    for (const QString &line : ChunkLines(text))
        held_.Add(head, u'>' + line);
}

QStringList TJournal::ChunkLines(const QString &text)
{
    QStringList lines;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = from;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QStringView line = QStringView(text).mid(from, end - from);
        lines.append(plain(line) ? line.toString() : escaped(line));
        if (end == text.size())
            return lines;
        from = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

void TJournal::Put(const QString &line)
{
    if (pending_.isEmpty())
        TEndOfTurn::Run(this, [this] { Flush(); });
    pending_ += line.toUtf8();
    pending_ += '\n';
}

void TJournal::Flush()
{
    if (pending_.isEmpty())
        return;
    const QByteArray lines = std::exchange(pending_, QByteArray());
    out_(lines);
}
