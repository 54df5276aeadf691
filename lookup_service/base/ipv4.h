#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lookup {

// A strict dotted quad: four decimal parts 0-255, no leading zeros (they read as octal
// elsewhere), no blanks, nothing around it. Host byte order in the result.
std::optional<std::uint32_t> parseIpv4(std::string_view text);

std::string formatIpv4(std::uint32_t ip);

} // namespace lookup
