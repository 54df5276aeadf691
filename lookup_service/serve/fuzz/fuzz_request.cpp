// Arbitrary bytes as a request target, as a whole request through Beast's parser and then the
// routes, and as names on a listing page that must still read back name for name.

#include "lookup_service/serve/idn_display.h"
#include "lookup_service/serve/page_writer.h"
#include "lookup_service/serve/routes.h"
#include "lookup_service/serve/tests/fixture_reader.h"
#include "lookup_service/serve/tests/marker_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

namespace http = boost::beast::http;

FixtureReader& reader()
{
    // Built once and shared by every input the fuzzer runs.
    static FixtureReader instance(fixtureNames());
    return instance;
}

const lookup::Routes& routes()
{
    static const lookup::Routes instance(
        [](std::string_view ip) { return "where:" + std::string(ip); }, {});
    return instance;
}

void check(bool condition)
{
    // abort makes the fuzzer record the input as a crash.
    if (!condition)
        std::abort();
}

void asTarget(std::string_view bytes)
{
    for (std::string_view method : {"GET", "HEAD", "POST"}) {
        const lookup::Response response = routes().handle(method, bytes, reader());
        check(response.status >= 200 && response.status < 600);
        // An empty body is allowed only with the plain GBK content type.
        check(!response.body.empty() || response.contentType == lookup::kPlainGbk);
    }
}

void asRequest(std::string_view bytes)
{
    http::request_parser<http::string_body> parser;
    parser.header_limit(8192);
    parser.body_limit(1024);
    // Eager parsing reads on into the body in the same put call.
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    // Only a complete header reaches the routes. The response is dropped; only a crash or an abort
    // counts.
    if (ec || !parser.is_header_done())
        return;
    const auto& request = parser.get();
    const boost::beast::string_view method = request.method_string();
    const boost::beast::string_view target = request.target();
    routes().handle(std::string_view(method.data(), method.size()),
                    std::string_view(target.data(), target.size()), reader());
}

// Whatever the names and their sources hold, the desktop program reads back each shown name and
// nothing else.
void asNames(std::string_view bytes)
{
    lookup::ListingPage page;
    page.ip = 0xC0000207;
    page.total = 777;
    page.page = 2;
    page.pageCount = 16;
    std::vector<std::string> expected;
    // Each line becomes both a name and its source, up to 60 lines. A last line without a newline
    // is taken whole.
    while (!bytes.empty() && page.names.size() < 60) {
        const std::size_t end = bytes.find('\n');
        const std::string line(bytes.substr(0, end));
        page.names.push_back({line, 1600000000, line});
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    }
    if (page.names.empty())
        return;
    const std::string html = lookup::listingPage(page, "192.0.2.7");
    const marker_reader::Reading reading = marker_reader::read(html);
    if (reading.kind != marker_reader::Kind::Listing)
        std::abort();
    // The total set on the page above must come back as text.
    check(reading.total == "777");
    std::size_t shown = 0;
    for (const lookup::ListedName& name : page.names) {
        std::string escaped;
        lookup::appendMarkerSafe(escaped, lookup::displayName(name.name));
        // A name that escapes to nothing is not shown, so it has no reading to match.
        if (escaped.empty())
            continue;
        check(shown < reading.names.size());
        // Names are compared lower-cased, as the reader gives them.
        check(reading.names[shown] == marker_reader::lowered(escaped));
        ++shown;
    }
    // The page shows no names beyond the expected ones.
    check(shown == reading.names.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    asTarget(bytes);
    asRequest(bytes);
    asNames(bytes);
    return 0;
}
