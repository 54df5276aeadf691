#pragma once

// The texts of the location answer, as GBK with CR LF line ends (the desktop program shows them
// in a Windows message box as they come).

#include "lookup_service/location/special_ranges.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lookup {

// What the location database says of the network holding an address.
struct NetworkFacts
{
    std::string cidr;        // "8.8.8.0/24"
    std::string countryCode; // may be empty
    std::uint32_t asn = 0;   // 0 when unknown
    std::string asName;      // UTF-8, may be empty
    unsigned flags = 0;      // NetworkFlag bits
};

// Longest echo of the asked text, in bytes.
inline constexpr std::size_t kEchoLimit = 100;

std::string notIpv4Answer(std::string_view text);
std::string specialRangeAnswer(std::uint32_t ip, const SpecialRange& range);
// facts empty: the database knows no network for ip. dataLine names the data, e.g.
// "location.db 2022-10-29"; left out when empty.
std::string networkAnswer(std::uint32_t ip, const std::optional<NetworkFacts>& facts,
                          std::string_view dataLine);

} // namespace lookup
