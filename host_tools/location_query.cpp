/*
 * Fetches the location service's answer for a typed IP through a one-off HTTP client and trims it
 * for the message box. queryLocation swallows every failure except SilentAbort, and
 * locationBoxText bounds a body first by bytes, then by lines.
 */
#include "host_tools/location_query.h"

#include "common/app_error.h"
#include "http/http_client.h"

std::optional<QByteArray> queryLocation(const QByteArray& baseUrl, const QByteArray& ipText,
                                        std::chrono::milliseconds bound)
{
    // A client per query: its cookies and its connection end with it.
    HttpClient client;
    client.setCookiesEnabled(false);
    FetchLimits limits = kLocationLimits;
    // Only the whole-fetch bound is taken from the caller; the other limits stay as in
    // kLocationLimits.
    limits.whole = bound;
    client.setLimits(limits);
    try {
        return locationBoxText(client.get(baseUrl + ipText));
    } catch (const SilentAbort&) {
        throw;
    } catch (...) {
        return std::nullopt; // every failure of this aid is silent
    }
}

QByteArray locationBoxText(const QByteArray& answer)
{
    qsizetype end = std::min(answer.size(), kLocationShownBytes);
    const QByteArrayView head(answer.constData(), end);
    qsizetype lineEnd = -1;
    for (qsizetype line = 0; line < kLocationShownLines; ++line) {
        // Each search starts after the previous newline. Example: 80 lines of 35 bytes fit the
        // 4096-byte cut, the 50th newline is at 1749, so end becomes 1750.
        lineEnd = head.indexOf('\n', lineEnd + 1);
        if (lineEnd < 0)
            break;
        if (line + 1 == kLocationShownLines)
            end = lineEnd + 1;
    }
    return end == answer.size() ? answer : answer.left(end);
}
