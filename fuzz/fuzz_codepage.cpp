// The code page's round trips: bytes to text and back are exact; text to bytes gives one byte
// a character, and decoding those gives the text back wherever the page could hold it.

#include "text/CodePage.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = CodePage::Decode(bytes);
    if (text.size() != bytes.size() || CodePage::Encode(text) != bytes)
        abort();

    // The same input read as UTF-16 text, as typed into a field.
    const QString typed = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    const QByteArray encoded = CodePage::Encode(typed);
    const QString back = CodePage::Decode(encoded);
    qsizetype i = 0;
    for (qsizetype k = 0; k < encoded.size(); ++k, ++i) {
        const bool pair = typed[i].isHighSurrogate() && i + 1 < typed.size() && typed[i + 1].isLowSurrogate();
        if (encoded[k] != '?' && back[k] != typed[i])
            abort();
        if (encoded[k] == '?' && !pair && typed[i] != u'?' && CodePage::Encode(QString(typed[i])) != "?")
            abort();
        if (pair)
            ++i;
    }
    if (i != typed.size())
        abort();
    return 0;
}
