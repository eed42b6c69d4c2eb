/*
 * Parses text into a 32-bit integer, with refuse throwing for whatever does not fit the form.
 * StrToInt skips leading spaces, lets a prefix choose hexadecimal or decimal, then adds up the
 * digits in 64 bits.
 */
#include "Convert.h"

#include "app/Exceptions.h"

#include <cstdint>

namespace {

[[noreturn]] void refuse(const QString &text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

int StrToInt(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;

    bool hex = false;
    if (i < n && text[i] == u'$') {
        hex = true;
        i += 1;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    if (hex) {
        // A prefix without digits, such as "$", is refused.
        if (i == n)
            refuse(text);
        uint64_t value = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(text[i]);
            if (d < 0)
                refuse(text);
            value = value * 16 + uint64_t(d);
            // Checked after each digit, so the 64-bit value cannot overflow however long the text
            // is.
            if (value > UINT32_MAX)
                refuse(text);
        }
        // The upper half wraps to negative numbers: "$FFFFFFFF" is -1.
        return int(int32_t(uint32_t(value)));
    }

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        refuse(text);
    // The negative side reaches one further: "-2147483648" passes, "2147483648" is refused.
    const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    uint64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            refuse(text);
        value = value * 10 + uint64_t(u - u'0');
        if (value > limit)
            refuse(text);
    }
    // Negated in 64 bits, because 2147483648 does not fit in an int.
    return negative ? int(-int64_t(value)) : int(value);
}
