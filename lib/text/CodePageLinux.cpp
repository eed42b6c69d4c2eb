/*
 * Fills the table by decoding the 256 byte values one at a time through Qt's converter.
 */
#include "CodePageSystem.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace CodePage {

bool SystemTable(const char *name, std::array<char16_t, 256> &table)
{
    // Stateless, so that no byte's decoding depends on the bytes before it.
    QStringDecoder decoder(name, QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return false;
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString ch = decoder.decode(QByteArrayView(&byte, 1));
        const bool single = ch.size() == 1 && ch[0] != QChar::ReplacementCharacter;
        table[b] = single ? ch[0].unicode() : char16_t(b);
    }
    return true;
}

} // namespace CodePage
