// Import speed from a generated CSV with internet-like skew. The row count comes from
// QUORVEL_BENCH_ROWS (default 10,000,000), the store from QUORVEL_BENCH_DB (see bench_db.h);
// the data is left for bench_serve.

#include "lookup_service/command/bench/bench_db.h"
#include "lookup_service/command/bench/skewed_hosts.h"
#include "lookup_service/import/import_job.h"
#include "lookup_service/store/store_factory.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

void BM_ImportSkewedCsv(benchmark::State& state)
{
    using namespace lookup::bench;
    const std::int64_t rows = benchRows();
    // One file per size, so that a smaller run never imports a larger file left before.
    const std::string csv = benchDir() + "/skewed-" + std::to_string(rows) + ".csv";
    std::filesystem::create_directories(benchDir());
    if (!std::filesystem::exists(csv))
        writeSkewedCsv(csv, rows);
    BenchDatabase db;
    lookup::ImportOutcome outcome;
    for (auto _ : state) {
        state.PauseTiming();
        db.clear();
        auto store = lookup::openStore(db.location());
        auto writer = store->writer();
        state.ResumeTiming();
        outcome = lookup::importFile(*writer, csv);
    }
    state.counters["rows"] = double(outcome.stats.records);
    state.counters["added"] = double(outcome.added);
    state.counters["rows/s"] =
        benchmark::Counter(double(outcome.stats.records), benchmark::Counter::kIsRate);
    state.counters["db_MB"] = double(db.bytes()) / 1e6;
    state.counters["bytes/row"] =
        double(db.bytes()) / double(std::max<std::int64_t>(1, outcome.added));
}
BENCHMARK(BM_ImportSkewedCsv)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
