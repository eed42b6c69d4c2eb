#include "CodePage.h"

#include "CodePageSystem.h"

#include <QHash>
#include <stdexcept>

#ifndef CHAT_CODEPAGE
#define CHAT_CODEPAGE "windows-1251"
#endif

namespace {

// Built once from the system's converter, then used as plain tables: a chunk's decode is one
// lookup per byte, and an unmappable character gets "?" rather than the converter's own substitute.
struct Tables {
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, char> fromUnicode;

    Tables()
    {
        if (!CodePage::SystemTable(CHAT_CODEPAGE, toUnicode))
            throw std::runtime_error("unknown code page " CHAT_CODEPAGE);
        // Walk downwards so that a character two bytes decode to is encoded as the lower byte.
        for (int b = 255; b >= 0; --b)
            fromUnicode.insert(toUnicode[b], char(b));
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

} // namespace

namespace CodePage {

QString Name()
{
    return QStringLiteral(CHAT_CODEPAGE);
}

QString Decode(QByteArrayView bytes)
{
    const auto &t = tables().toUnicode;
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char b : bytes)
        *out++ = t[uchar(b)];
    return text;
}

QByteArray Encode(const QString &text)
{
    const auto &t = tables().fromUnicode;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i; // one character, one "?"
        const auto found = t.constFind(ch.unicode());
        bytes.append(found == t.cend() ? '?' : *found);
    }
    return bytes;
}

bool Holds(const QString &text)
{
    const auto &t = tables().fromUnicode;
    for (const QChar ch : text)
        if (!t.contains(ch.unicode()))
            return false; // a surrogate is never in a single-byte page
    return true;
}

} // namespace CodePage
