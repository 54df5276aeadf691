#pragma once

// Byte-wise ASCII text helpers shared by the desktop program and the service: no locale, no Qt,
// and bytes >= 0x80 are never letters, digits or blanks.

#include <string_view>

namespace ascii {

inline constexpr std::string_view kSpaceTab = " \t";
inline constexpr std::string_view kBlanks = " \t\r\n";

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline char toLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// 0-15 for a hexadecimal digit, -1 for anything else.
inline int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text without the given blank bytes at either end.
inline std::string_view trimmed(std::string_view text, std::string_view blanks = kBlanks)
{
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

inline bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLower(a[i]) != toLower(b[i]))
            return false;
    }
    return true;
}

} // namespace ascii
