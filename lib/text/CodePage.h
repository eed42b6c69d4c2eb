#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The single-byte code page at the edges of the widgets: the wire and all logic carry bytes,
// text is decoded only to be shown and encoded only to be sent.
namespace CodePage {

// The code page's name, as chosen at build time ("windows-1251" unless configured otherwise).
QString Name();

// Each byte becomes one character; bytes the page leaves undefined keep their value (0x98 -> U+0098),
// so decoding never loses a byte.
QString Decode(QByteArrayView bytes);

// Each character becomes one byte; a character the page cannot hold becomes "?".
QByteArray Encode(const QString &text);

// Whether the page holds every character of the text.
bool Holds(const QString &text);

} // namespace CodePage
