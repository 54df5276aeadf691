#pragma once

// The Date field's value (RFC 9110 §5.6.7, IMF-fixdate) for now.

#include <string_view>

namespace lookup {

// Formatted once per second per thread; valid on the calling thread until its next call.
std::string_view httpDateNow();

} // namespace lookup
