#pragma once

// Special-purpose IPv4 ranges (RFC 6890 and its updates): answered from this table, never from the
// location database, since no country owns them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lookup {

struct SpecialRange
{
    std::uint32_t first = 0; // host byte order
    int prefixLength = 0;
    std::string_view kind;      // Chinese name of the purpose, UTF-8
    std::string_view reference; // the defining RFC, e.g. "RFC 1918"

    std::uint32_t last() const;
    std::string cidr() const; // "10.0.0.0/8"
};

// The most specific special-purpose range holding ip, if any.
std::optional<SpecialRange> specialRange(std::uint32_t ip);

} // namespace lookup
