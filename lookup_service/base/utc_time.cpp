/*
 * Reads the clock and formats Unix seconds as UTC text through gmtime_r and strftime.
 */
#include "lookup_service/base/utc_time.h"

#include <ctime>

namespace lookup {

std::int64_t unixNow()
{
    return std::int64_t(std::time(nullptr));
}

namespace {

std::string formatUtc(std::int64_t unixSeconds, const char* format)
{
    const std::time_t time = std::time_t(unixSeconds);
    std::tm tm{};
    gmtime_r(&time, &tm);
    char text[40];
    // strftime returns 0 when the text does not fit, which gives an empty string; 0 seconds gives
    // "1970-01-01T00:00:00Z".
    return std::string(text, std::strftime(text, sizeof text, format, &tm));
}

} // namespace

std::string utcTimestamp(std::int64_t unixSeconds)
{
    return formatUtc(unixSeconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string utcDate(std::int64_t unixSeconds)
{
    return formatUtc(unixSeconds, "%Y-%m-%d");
}

} // namespace lookup
