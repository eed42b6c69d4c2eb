// What arrives on a connection, cut into chunks anywhere: every byte is shown once, in order.
// Each text shown, turned back into bytes by the rule it was shown by (UTF-8, or the code page),
// gives back exactly the bytes that came, held ones included.

#include "text/CodePage.h"
#include "text/Text.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte: where to cut (a chunk of 1 to 8 bytes, by its bits); the rest: the bytes.
    const unsigned cuts = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    Text::TChunks chunks;
    QByteArray back;
    const auto asBytes = [&](const QString &text) {
        back += chunks.Utf8() ? text.toUtf8() : CodePage::Encode(text);
    };
    for (qsizetype at = 0, k = 0; at < bytes.size(); ++k) {
        const qsizetype length = 1 + ((cuts >> (k % 6)) & 7);
        if (const std::optional<QString> text = chunks.Take(bytes.mid(at, length)))
            asBytes(*text);
        at += length;
    }
    if (chunks.Holds())
        asBytes(chunks.TakeHeld());
    if (back != bytes)
        abort();
    return 0;
}
