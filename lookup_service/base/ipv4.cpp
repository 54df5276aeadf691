/*
 * Parses a dotted quad into a 32-bit host-order number and formats such a number back.
 */
#include "lookup_service/base/ipv4.h"

namespace lookup {

std::optional<std::uint32_t> parseIpv4(std::string_view text)
{
    std::uint32_t ip = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        // Each part reads at most three digits; a fourth stays unread and then fails the '.' check
        // or the end check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + unsigned(text[i] - '0');
            ++i;
        }
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        ip = ip << 8 | value;
    }
    if (i != text.size())
        return std::nullopt;
    return ip;
}

std::string formatIpv4(std::uint32_t ip)
{
    std::string out;
    out.reserve(15);
    // Prints the top byte first, the same order the parse uses.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ip >> shift) & 0xFF);
        if (shift > 0)
            out += '.';
    }
    return out;
}

} // namespace lookup
