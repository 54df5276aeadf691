#pragma once

// Chinese names for what libloc says of a network: its two-letter country code and its flags.

#include <string>
#include <string_view>

namespace lookup {

// libloc's network flags, same bits as LOC_NETWORK_FLAG_*.
enum NetworkFlag : unsigned
{
    AnonymousProxyFlag = 1u << 0,    // A1
    SatelliteProviderFlag = 1u << 1, // A2
    AnycastFlag = 1u << 2,           // A3
    DropFlag = 1u << 3,              // XD
};

// UTF-8 name of a code as libloc gives it ("US" -> "美国"), from ICU's Chinese territory names
// plus our own texts for libloc's special codes; empty when nobody knows the code.
std::string_view chineseRegionName(std::string_view code);

// The flags' Chinese texts joined by "、"; empty when none is set.
std::string chineseFlagNames(unsigned flags);

} // namespace lookup
