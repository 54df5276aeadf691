/*
 * Turns a method and a request target into a Response. handle refuses methods other than GET and
 * HEAD, runs handleGet under a catch-all that maps failures to error pages, and marks HEAD answers
 * as head-only. handleGet chooses the index page, the location query or an address listing by
 * path. listing checks the query parameters before asking the store for a page, and may let the
 * refresh callback renew that page. The busiest-address cache is shared between requests behind
 * its own mutex.
 */
#include "lookup_service/serve/routes.h"

#include "common/ascii_text.h"
#include "lookup_service/base/ipv4.h"
#include "lookup_service/base/utc_time.h"
#include "lookup_service/serve/page_writer.h"
#include "lookup_service/serve/request_target.h"

#include <boost/beast/http/status.hpp>

#include <limits>
#include <new>

namespace lookup {
namespace {

constexpr std::string_view kLocationPath = "/doorway/cgi-bin/getclientip.asp";

// Calls visit(name, value) for each "name=value" of a query, in order, until it returns false.
template <typename Visit> void forEachParameter(std::string_view query, Visit&& visit)
{
    // Empty items from "&&" are skipped, and an item without '=' has an empty value: "pi=2&&ob"
    // visits ("pi", "2") and then ("ob", ""). Names and values are passed undecoded.
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view item = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (item.empty())
            continue;
        const std::size_t eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (!visit(name, value))
            return;
    }
}

} // namespace

std::optional<std::int64_t> parsePageNumber(std::string_view text)
{
    bool negative = false;
    // A single '+' or '-' sign is allowed. A sign with no digits, or any non-digit, is refused.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulated towards the sign so that the minimum is reachable.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Out-of-range values saturate instead of failing: twenty nines give INT64_MAX. The
        // comparison happens before the multiply, so the multiply itself never overflows.
        if (negative)
            value = value < (kMin + digit) / 10 ? kMin : value * 10 - digit;
        else
            value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is kept as it is, and '+' is not read as a space.
        // "%41%4" decodes to "A%4".
        if (text[i] == '%' && i + 2 < text.size() && ascii::hexValue(text[i + 1]) >= 0 &&
            ascii::hexValue(text[i + 2]) >= 0) {
            out += char(ascii::hexValue(text[i + 1]) * 16 + ascii::hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Response errorResponse(unsigned status, std::string_view message)
{
    Response response;
    response.status = status;
    response.contentType = kHtmlUtf8;
    // The reason phrase comes from the status number through Beast's table; 404, for example,
    // gives "Not Found".
    const boost::beast::string_view reason =
        boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
    response.body = errorPage(status, std::string_view(reason.data(), reason.size()), message);
    return response;
}

std::optional<Response> methodRefused(std::string_view method)
{
    if (method == "GET" || method == "HEAD")
        return std::nullopt;
    unsigned status = 501;
    // Standard methods other than GET and HEAD get 405, and any other method gets 501. Both
    // responses carry allowGetHead.
    for (std::string_view known :
         {"POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
        if (method == known)
            status = 405;
    }
    Response response = errorResponse(status, "This service answers GET and HEAD only.");
    response.allowGetHead = true;
    return response;
}

Routes::Routes(LocationAnswer location, LocationDataInfo locationInfo)
    : m_location(std::move(location)), m_locationInfo(std::move(locationInfo))
{
}

Response Routes::handle(std::string_view method, std::string_view target, StoreReader& store) const
{
    const bool head = method == "HEAD";
    if (std::optional<Response> refused = methodRefused(method))
        return std::move(*refused);
    Response response;
    // HEAD builds the same response as GET, body included. headOnly is set afterwards, on error
    // responses as well.
    try {
        response = handleGet(target, store);
    } catch (const StoreError& e) {
        response = errorResponse(503, std::string("The name database cannot be read: ") + e.what());
    } catch (const LocationError& e) {
        response = errorResponse(503, std::string("The location data cannot be read: ") + e.what());
    } catch (const std::bad_alloc&) {
        response = errorResponse(500, "Out of memory.");
    } catch (const std::exception& e) {
        response = errorResponse(500, e.what());
    } catch (...) {
        response = errorResponse(500, "Unexpected failure.");
    }
    response.headOnly = head;
    return response;
}

std::optional<std::uint32_t> Routes::BusiestAddress::of(const StoreSummary& summary,
                                                        StoreReader& store)
{
    const std::lock_guard lock(m_mutex);
    // The store is asked for the busiest address again only when the summary's row or address
    // count differs from the counts recorded with the cached answer.
    if (summary.rows != m_rows || summary.addresses != m_addresses) {
        m_ip = store.busiestAddress();
        m_rows = summary.rows;
        m_addresses = summary.addresses;
    }
    return m_ip;
}

Response Routes::handleGet(std::string_view target, StoreReader& store) const
{
    // The length is checked before anything is parsed.
    if (target.size() > kMaxTargetLength)
        return errorResponse(414, "The request target is longer than this service reads.");
    const std::optional<RequestTarget> parts = splitTarget(target);
    if (!parts)
        return errorResponse(400, "The request target must start with \"/\" or \"http://\".");
    const std::string_view path = parts->path;
    const std::string_view query = parts->query;

    if (path == "/") {
        Response response;
        const StoreSummary summary = store.summary();
        response.body =
            indexPage(summary, m_locationInfo, {m_busiest->of(summary, store), unixNow()});
        return response;
    }
    if (path == kLocationPath)
        return location(query);
    // Any other path is taken as an address without its leading slash. Text that parseIpv4 refuses
    // gets 404.
    const std::string_view ipText = path.substr(1);
    if (const std::optional<std::uint32_t> ip = parseIpv4(ipText))
        return listing(*ip, ipText, query, store);
    return errorResponse(404, "Nothing here. Ask for /<IPv4 address> or see / for the queries.");
}

Response Routes::listing(std::uint32_t ip, std::string_view ipText, std::string_view query,
                         StoreReader& store) const
{
    std::int64_t pageNumber = 1;
    std::string problem;
    // Each value is decoded before it is compared, so ob=%53LD passes. A repeated pi keeps the
    // last value, unknown names are ignored, and the first problem stops the walk.
    forEachParameter(query, [&](std::string_view name, std::string_view rawValue) {
        const std::string value = percentDecoded(rawValue);
        if (name == "pi") {
            if (const std::optional<std::int64_t> number = parsePageNumber(value))
                pageNumber = *number;
            else
                problem = "The page number pi must be a decimal integer.";
        } else if (name == "ob" && value != "SLD") {
            problem = "Only ob=SLD (by registrable domain) is supported.";
        } else if (name == "oo" && value != "ASC") {
            problem = "Only oo=ASC (ascending) is supported.";
        }
        return problem.empty();
    });
    if (!problem.empty())
        return errorResponse(400, problem);

    Response response;
    response.contentType = kHtmlGbk;
    ListingPage page = store.page(ip, pageNumber);
    // When the refresh callback returns true, the page is read again before it is rendered.
    if (m_refresh && m_refresh(ip, page))
        page = store.page(ip, pageNumber);
    response.body = listingPage(page, ipText);
    // An address without names, or one that discovery may refresh, is asked anew each time.
    response.cacheable = !m_refresh && page.total > 0;
    return response;
}

Response Routes::location(std::string_view query) const
{
    // The desktop program appends the text as typed, so the value runs to the end of the target:
    // an "&" in it belongs to it.
    std::string ipText;
    for (std::size_t at = 0; at < query.size(); ++at) {
        if ((at == 0 || query[at - 1] == '&') &&
            ascii::equalsIgnoringCase(query.substr(at, 3), "IP=")) {
            ipText = percentDecoded(query.substr(at + 3));
            break;
        }
    }
    Response response;
    response.contentType = kPlainGbk;
    // With no location callback the body is empty. With no IP= in the query, the callback gets
    // empty text.
    response.body = m_location ? m_location(ipText) : std::string();
    return response;
}

} // namespace lookup
