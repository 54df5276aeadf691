// The listing page over loopback with a kept-alive connection, as the desktop program asks for
// it; and the parts of it on their own. Latency percentiles are reported as counters.

#include "lookup_service/serve/http_server.h"
#include "lookup_service/serve/page_writer.h"
#include "lookup_service/serve/tests/blocking_client.h"
#include "lookup_service/serve/tests/fixture_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Follows the target on the request line: the version, then the headers, and the blank line that
// ends the header.
const std::string kCommon = " HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:8470\r\n"
                            "Accept: text/html, */*\r\n"
                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";

lookup::Routes makeRoutes()
{
    // The location callback just echoes the IP with a prefix; the second argument is left empty.
    return lookup::Routes([](std::string_view ip) { return "where:" + std::string(ip); }, {});
}

struct Served
{
    // routes is declared before server, so it is built first; the server's handler captures this
    // and calls routes.
    Served()
        : routes(makeRoutes()),
          server(
              [] {
                  lookup::ServerOptions options;
                  // Port 0 lets the system pick a free port, which the client reads back with
                  // server.port().
                  options.port = 0;
                  return options;
              }(),
              [] { return std::make_unique<FixtureReader>(fixtureNames()); },
              [this](std::string_view method, std::string_view target,
                     lookup::StoreReader& reader) { return routes.handle(method, target, reader); })
    {
        // start() runs before the thread, so the listening socket exists before run() and before
        // any client connects.
        server.start();
        thread = std::thread([this] { server.run(); });
    }
    ~Served()
    {
        // Stopped before the join, which waits for run() to return.
        server.stop();
        thread.join();
    }
    lookup::Routes routes;
    lookup::HttpServer server;
    std::thread thread;
};

void reportPercentiles(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    // Index floor(q·(n−1)): with 1000 samples, p99 is micros[989].
    const auto at = [&](double q) { return micros[std::size_t(q * double(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

void runRequests(benchmark::State& state, const std::string& request)
{
    Served served;
    BlockingClient client(served.server.port());
    std::vector<double> micros;
    // Reserved up front, so the timed loop does not reallocate.
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        client.send(request);
        const auto reply = client.read();
        // The sample is pushed before the reply is checked, so a failed request still counts in
        // the percentiles.
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!reply || reply->result_int() != 200) {
            state.SkipWithError("no 200 answer");
            break;
        }
        benchmark::DoNotOptimize(reply->body().data());
    }
    reportPercentiles(state, micros);
}

void BM_ListingPageOverLoopback(benchmark::State& state)
{
    runRequests(state, "GET /192.0.2.7?pi=2&ob=SLD&oo=ASC" + kCommon);
}
// Real time, because the server's work runs on another thread, outside the benchmark thread's CPU
// time.
BENCHMARK(BM_ListingPageOverLoopback)->UseRealTime()->MinTime(3.0);

void BM_LocationOverLoopback(benchmark::State& state)
{
    runRequests(state, "GET /doorway/cgi-bin/getclientip.asp?IP=192.0.2.7" + kCommon);
}
BENCHMARK(BM_LocationOverLoopback)->UseRealTime()->MinTime(2.0);

void BM_ListingPageWriter(benchmark::State& state)
{
    FixtureReader reader(fixtureNames());
    const lookup::ListingPage page = reader.page(0xC0000207, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup::listingPage(page, "192.0.2.7"));
}
BENCHMARK(BM_ListingPageWriter);

// The route alone, with no socket or HTTP parsing, for comparison with the loopback run.
void BM_ListingRoute(benchmark::State& state)
{
    FixtureReader reader(fixtureNames());
    const lookup::Routes routes = makeRoutes();
    for (auto _ : state)
        benchmark::DoNotOptimize(routes.handle("GET", "/192.0.2.7?pi=2&ob=SLD&oo=ASC", reader));
}
BENCHMARK(BM_ListingRoute);

} // namespace

BENCHMARK_MAIN();
