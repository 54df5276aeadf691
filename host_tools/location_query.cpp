#include "host_tools/location_query.h"

#include "common/app_error.h"
#include "http/http_client.h"

std::optional<QByteArray> queryLocation(const QByteArray& baseUrl, const QByteArray& ipText,
                                        std::chrono::milliseconds bound)
{
    // A client per query: its cookies and its connection end with it.
    HttpClient client;
    client.setCookiesEnabled(false);
    client.setTimeout(bound);
    try {
        return client.get(baseUrl + ipText);
    } catch (const SilentAbort&) {
        throw;
    } catch (...) {
        return std::nullopt; // every failure of this aid is silent
    }
}
