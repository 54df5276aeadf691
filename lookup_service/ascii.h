#pragma once

// Byte-wise ASCII classes for the parsers: no locale, no surprises with bytes >= 0x80.

namespace lookup {

inline bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// 0-15 for a hexadecimal digit, -1 for anything else.
inline int hexDigitValue(char c)
{
    if (isAsciiDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace lookup
