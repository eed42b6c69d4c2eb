// Differential fuzzing of the field conversion against a plain model written from its rules.

#include "app/Exceptions.h"
#include "text/Convert.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The rules, one by one, on a string of Latin-1 characters.
std::optional<int32_t> model(const std::string &s)
{
    // Only leading spaces are skipped; a tab or a trailing space fails later as a non-digit.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    const std::string rest = s.substr(i);
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    std::string digits;
    bool hex = false;
    // The prefix must come first: "-$5" is not taken as hex and fails in the decimal loop at '$'.
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        hex = true;
        digits = rest.substr(1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        digits = rest.substr(2);
    }
    if (hex) {
        if (digits.empty())
            return std::nullopt;
        unsigned long long v = 0;
        for (char c : digits) {
            if (!isHex(c))
                return std::nullopt;
            v = v * 16 + std::stoull(std::string(1, c), nullptr, 16);
            // Checked after each digit, so v never exceeds 32 bits before the next multiplication
            // and cannot overflow, however long the input.
            if (v > 0xFFFFFFFFull)
                return std::nullopt;
        }
        // Hex covers all 32 bits and wraps to negative: "$FFFFFFFF" gives -1.
        return int32_t(uint32_t(v));
    }
    bool negative = false;
    size_t j = 0;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        j = 1;
    }
    // Nothing is left to read: the input was empty, all spaces or a lone sign.
    if (j == rest.size())
        return std::nullopt;
    long long v = 0;
    for (; j < rest.size(); ++j) {
        if (rest[j] < '0' || rest[j] > '9')
            return std::nullopt;
        v = v * 10 + (rest[j] - '0');
        // One more than INT32_MAX passes here, since the sign is applied later: "-2147483648" is
        // valid, while "2147483648" is refused by the range check below.
        if (v > 2147483648ll)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return int32_t(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string s(reinterpret_cast<const char *>(data), size);
    // Latin-1 maps each byte to one character, zero bytes included, so both sides judge the same
    // string.
    const QString text = QString::fromLatin1(s.data(), qsizetype(s.size()));
    std::optional<int32_t> got;
    try {
        got = StrToInt(text);
    } catch (const EConvertError &e) {
        // The message must quote the whole input, leading spaces included. got stays empty, which
        // matches the model's nullopt.
        if (e.Message() != QStringLiteral("'%1' is not a valid integer value").arg(text))
            abort();
    }
    if (got != model(s))
        abort();
    return 0;
}
