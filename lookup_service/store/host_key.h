#pragma once

// The listing order of a pair: registrable domain, a 0 byte, then the full name.

#include <string>
#include <string_view>

namespace lookup {

std::string makeHostKey(std::string_view registrableDomain, std::string_view name);
std::string_view nameOfKey(std::string_view key);

} // namespace lookup
