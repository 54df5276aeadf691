#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lookup {

// UTF-8 to GBK (code page 936, as the desktop program reads it), through ICU. Thread-safe: each
// call uses a converter of its own thread.
// Returns nothing when a character has no GBK form or the input is not valid UTF-8.
std::optional<std::string> utf8ToGbkStrict(std::string_view utf8);
// As above, but characters without a GBK form become '?'.
std::string utf8ToGbk(std::string_view utf8);

} // namespace lookup
