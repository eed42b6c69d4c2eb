#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

// Text at the edges of the widgets as peers of both kinds write it: the legacy code page
// (CodePage) and UTF-8 on one unframed stream. A line goes out in the code page when the page
// holds every character of it, else as UTF-8; a chunk is shown as UTF-8 when it is valid UTF-8
// with a character of more than one byte, else in the code page, byte for byte.
namespace Text {

// What a run of bytes is as UTF-8.
struct Utf8Scan {
    bool valid = true;      // valid UTF-8 but for the cut character
    bool multiByte = false; // holds a character of more than one byte
    qsizetype cut = 0;      // bytes at the end that begin a character the end cuts off (0 to 3)
};
Utf8Scan ScanUtf8(QByteArrayView bytes);

// A chunk as it is shown on its own.
QString Decode(QByteArrayView chunk);
// A line as it is sent.
QByteArray Encode(const QString &text);

// The chunks of one connection as text: a character cut between two chunks is shown whole in the
// later one's text, its first bytes held until then.
class TChunks {
public:
    // The text a chunk shows, with the bytes held before it; none when all its bytes are held.
    std::optional<QString> Take(QByteArrayView chunk);
    bool Holds() const { return !held_.isEmpty(); }
    // The held bytes shown as they are, as a chunk of their own; nothing is held after.
    QString TakeHeld();
    // The text last shown was decoded as UTF-8 (else in the code page; plain ASCII is either).
    bool Utf8() const { return utf8_; }

private:
    QByteArray held_;
    bool utf8_ = false; // the peer's last text was UTF-8: a cut even after plain ASCII is held
};

} // namespace Text

// What arrives on one connection as the window shows it (Text::TChunks): held bytes wait at most
// kHoldMs, as long as a line waits for its name, then heldTooLong says to show them.
class TIncomingText : public QObject {
    Q_OBJECT

public:
    static constexpr int kHoldMs = 1000;

    explicit TIncomingText(QObject *parent = nullptr);

    std::optional<QString> Take(QByteArrayView chunk);
    bool Holds() const { return chunks_.Holds(); }
    QString TakeHeld();

signals:
    // Bytes were held for kHoldMs and no more came: TakeHeld shows them.
    void heldTooLong();

private:
    Text::TChunks chunks_;
    QTimer hold_;
};
