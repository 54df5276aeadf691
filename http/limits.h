#pragma once

// Every limit of the HTTP client in one place: what one answer may cost in memory and in time.
// A server that sends more, or nothing, ends the fetch with a failure instead of holding the
// program.

#include <QtGlobal>

#include <chrono>

namespace http_limits {

// One status, header, chunk-size or trailer line; longer fails with "Max line length exceeded.".
inline constexpr qsizetype kMaxLineLength = 16384;
// All header lines of one answer, and all its trailer lines; more fails with "Header too large.".
inline constexpr qsizetype kMaxHeaderBytes = 4 * 1024 * 1024;
// Bytes taken from the socket at a time: what one read may hold in memory besides the body.
inline constexpr qint64 kSocketReadBytes = 256 * 1024;
// The body of a failing answer is read for this long in all, then the fetch fails.
inline constexpr std::chrono::milliseconds kFailedBodyWait{2000};

// Cookies are kept within the minimums RFC 6265 (section 6.1) asks of a browser.
inline constexpr int kCookiesPerDomain = 50;
inline constexpr int kCookiesInAll = 3000;
// One Set-Cookie value (name, value and attributes); a longer one is ignored.
inline constexpr qsizetype kMaxCookieBytes = 4096;

} // namespace http_limits

// What one use of the client may take.
struct FetchLimits
{
    qint64 maxBodyBytes = 0; // a longer body fails the fetch
    // Time without a byte from the server once the request is out; 0: no limit.
    std::chrono::milliseconds idle{0};
    // The whole fetch; 0: no limit.
    std::chrono::milliseconds whole{0};

    bool operator==(const FetchLimits&) const = default;
};

// The listing query: a generous body (a real page is well under 1 MiB), and an end to a server
// that falls silent, long after any slow real server would have answered.
inline constexpr FetchLimits kListingLimits{256 * 1024 * 1024, std::chrono::seconds(60),
                                            std::chrono::milliseconds(0)};
// The location query: a short text, and a bound on the whole query.
inline constexpr FetchLimits kLocationLimits{1024 * 1024, std::chrono::milliseconds(0),
                                             std::chrono::seconds(30)};
