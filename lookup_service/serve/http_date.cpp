/*
 * Formats the current time as an HTTP date, redoing the formatting only when std::time reaches a
 * new second on the calling thread.
 */
#include "lookup_service/serve/http_date.h"

#include <cstdio>
#include <ctime>

namespace lookup {

std::string_view httpDateNow()
{
    struct Cache
    {
        // -1 is never a second std::time returns successfully, so the first call on each thread
        // formats.
        std::time_t second = -1;
        char text[32] = {};
        std::size_t size = 0;
    };
    thread_local Cache cache;
    const std::time_t now = std::time(nullptr);
    if (now != cache.second) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        // Names in English whatever the locale.
        static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const int n = std::snprintf(
            cache.text, sizeof cache.text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
            tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        // A negative snprintf result leaves an empty date instead of a wrapped size.
        cache.size = n > 0 ? std::size_t(n) : 0;
        cache.second = now;
    }
    return {cache.text, cache.size};
}

} // namespace lookup
