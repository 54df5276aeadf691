#pragma once

#include <cstdint>
#include <string>

namespace lookup {

std::int64_t unixNow();
// "2026-12-01T10:00:00Z" and "2026-12-01", UTC.
std::string utcTimestamp(std::int64_t unixSeconds);
std::string utcDate(std::int64_t unixSeconds);

} // namespace lookup
