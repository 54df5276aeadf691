#pragma once

// Request target -> response, whatever carries them.

#include "lookup_service/location/location.h"
#include "lookup_service/store/store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lookup {

inline constexpr std::size_t kMaxTargetLength = 2048;

inline constexpr std::string_view kHtmlGbk = "text/html; charset=gbk";
inline constexpr std::string_view kHtmlUtf8 = "text/html; charset=utf-8";
inline constexpr std::string_view kPlainGbk = "text/plain; charset=gbk";

struct Response
{
    unsigned status = 200;
    std::string_view contentType = kHtmlUtf8; // one of the literals above
    std::string body;
    bool headOnly = false;     // HEAD: the body's length is announced, the body is not sent
    bool allowGetHead = false; // 405: "Allow: GET, HEAD"
    bool cacheable = false;    // the same target gives the same answer until the store changes
};

// The location answer for the text after "?IP=", as GBK bytes.
using LocationAnswer = std::function<std::string(std::string_view ipText)>;

// A page number as the query gives it: decimal, optional sign, saturated to the int64 range.
std::optional<std::int64_t> parsePageNumber(std::string_view text);

// %XX sequences decoded; anything else, a stray % included, kept as it is.
std::string percentDecoded(std::string_view text);

// An error status with a short page saying why.
Response errorResponse(unsigned status, std::string_view message);

// Nothing for GET and HEAD; 405 for the other methods HTTP defines (RFC 9110 §9, PATCH), 501
// for a method this service does not know.
std::optional<Response> methodRefused(std::string_view method);

// Called with a listing page before it is answered; true when it changed the store's names for
// the address, which are then read again.
using ListingRefresh = std::function<bool(std::uint32_t ip, const ListingPage& page)>;

class Routes final
{
public:
    Routes(LocationAnswer location, LocationDataInfo locationInfo);
    void refreshListingsWith(ListingRefresh refresh) { m_refresh = std::move(refresh); }

    // Never throws: store failures give 503, anything unforeseen 500.
    Response handle(std::string_view method, std::string_view target, StoreReader& store) const;

private:
    Response handleGet(std::string_view target, StoreReader& store) const;
    Response listing(std::uint32_t ip, std::string_view ipText, std::string_view query,
                     StoreReader& store) const;
    Response location(std::string_view query) const;

    // The busiest address, looked for again only when the counts changed: finding it reads
    // every address. Shared by the workers' copies of the routes.
    class BusiestAddress final
    {
    public:
        std::optional<std::uint32_t> of(const StoreSummary& summary, StoreReader& store);

    private:
        std::mutex m_mutex;
        std::int64_t m_rows = -1;
        std::int64_t m_addresses = -1;
        std::optional<std::uint32_t> m_ip;
    };

    LocationAnswer m_location;
    LocationDataInfo m_locationInfo;
    std::shared_ptr<BusiestAddress> m_busiest = std::make_shared<BusiestAddress>();
    ListingRefresh m_refresh;
};

} // namespace lookup
