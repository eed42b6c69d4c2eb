#include "Text.h"

#include "CodePage.h"

namespace Text {

Utf8Scan ScanUtf8(QByteArrayView bytes)
{
    Utf8Scan scan;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar b = uchar(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The length, and the range of the second byte that keeps the form shortest, below
        // U+10FFFF and off the surrogates.
        int length = 0;
        uchar low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            scan.valid = false;
            return scan;
        }
        for (int k = 1; k < length; ++k) {
            if (i + k == n) {
                scan.cut = n - i;
                return scan;
            }
            const uchar c = uchar(bytes[i + k]);
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) {
                scan.valid = false;
                return scan;
            }
        }
        scan.multiByte = true;
        i += length;
    }
    return scan;
}

QString Decode(QByteArrayView chunk)
{
    const Utf8Scan scan = ScanUtf8(chunk);
    return scan.valid && scan.cut == 0 && scan.multiByte ? QString::fromUtf8(chunk) : CodePage::Decode(chunk);
}

QByteArray Encode(const QString &text)
{
    return CodePage::Holds(text) ? CodePage::Encode(text) : text.toUtf8();
}

std::optional<QString> TChunks::Take(QByteArrayView chunk)
{
    // Copied only behind held bytes: a chunk may be a megabyte.
    const QByteArray joined = held_.isEmpty() ? QByteArray() : std::exchange(held_, {}).append(chunk);
    QByteArrayView bytes = joined.isEmpty() ? chunk : QByteArrayView(joined);
    const Utf8Scan scan = ScanUtf8(bytes);
    // A lone first byte after plain ASCII is as likely a letter of the code page at the end of
    // a line ("ok \xdf" is "ok Я"): held only from a peer whose text was UTF-8.
    if (scan.valid && scan.cut > 0 && (scan.multiByte || scan.cut > 1 || utf8_)) {
        held_ = bytes.last(scan.cut).toByteArray();
        bytes.chop(scan.cut);
        if (bytes.isEmpty())
            return std::nullopt;
    }
    const bool whole = scan.valid && held_.size() == scan.cut; // valid UTF-8, its cut held
    if (whole && !scan.multiByte)
        return CodePage::Decode(bytes); // plain ASCII tells nothing of the peer
    utf8_ = whole;
    return utf8_ ? QString::fromUtf8(bytes) : CodePage::Decode(bytes);
}

QString TChunks::TakeHeld()
{
    utf8_ = false;
    return Decode(std::exchange(held_, {}));
}

} // namespace Text

TIncomingText::TIncomingText(QObject *parent)
    : QObject(parent)
{
    hold_.setSingleShot(true);
    hold_.setInterval(kHoldMs);
    connect(&hold_, &QTimer::timeout, this, &TIncomingText::heldTooLong);
}

std::optional<QString> TIncomingText::Take(QByteArrayView chunk)
{
    std::optional<QString> text = chunks_.Take(chunk);
    if (chunks_.Holds())
        hold_.start();
    else
        hold_.stop();
    return text;
}

QString TIncomingText::TakeHeld()
{
    hold_.stop();
    return chunks_.TakeHeld();
}

