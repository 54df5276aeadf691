// Cost of one location answer: the service builds one per request.

#include "lookup_service/location/location.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

namespace {

const lookup::LocationDb& db()
{
    static const lookup::LocationDb instance;
    return instance;
}

void answer(benchmark::State& state, std::string_view ip)
{
    db();
    for (auto _ : state)
        benchmark::DoNotOptimize(db().answer(ip));
}

// A spread of networks, so the lookups do not all walk the same path.
void answerMany(benchmark::State& state)
{
    constexpr std::array<std::string_view, 8> kIps{"8.8.8.8",     "1.1.1.1",      "114.114.114.114",
                                                   "223.5.5.5",   "23.136.112.1", "5.8.184.1",
                                                   "81.2.69.160", "2.57.0.1"};
    db();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(db().answer(kIps[i++ % kIps.size()]));
}

} // namespace

BENCHMARK_CAPTURE(answer, database, std::string_view("8.8.8.8"));
BENCHMARK_CAPTURE(answer, special_range, std::string_view("192.168.1.1"));
BENCHMARK_CAPTURE(answer, not_ipv4, std::string_view("not an address"));
BENCHMARK(answerMany);
BENCHMARK(answerMany)->Threads(2);

BENCHMARK_MAIN();
