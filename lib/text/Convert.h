#pragma once

#include <QString>

// A field's text as an integer: blanks, then a signed decimal or a "$", "x" or "0x" hexadecimal
// that fits in 32 bits (taken as a 32-bit pattern). Anything else throws EConvertError with
// "'<text>' is not a valid integer value".
int StrToInt(const QString &text);
