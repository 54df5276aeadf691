// Import speed from a generated CSV with internet-like skew. The row count comes from
// QUORVEL_BENCH_ROWS (default 10,000,000); the database is left in QUORVEL_BENCH_DIR (default
// /tmp/quorvel-bench) for bench_serve.

#include "lookup_service/bench/skewed_hosts.h"

#include "lookup_service/import_job.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::string benchDir()
{
    const char* dir = std::getenv("QUORVEL_BENCH_DIR");
    // An unset or empty variable falls back to the default folder.
    return dir && *dir ? dir : "/tmp/quorvel-bench";
}

std::int64_t benchRows()
{
    const char* rows = std::getenv("QUORVEL_BENCH_ROWS");
    // A value atoll cannot read counts as 0 rows.
    return rows && *rows ? std::atoll(rows) : 10'000'000;
}

void BM_ImportSkewedCsv(benchmark::State& state)
{
    const std::filesystem::path dir = benchDir();
    std::filesystem::create_directories(dir);
    const std::string csv = (dir / "skewed.csv").string();
    const std::string db = (dir / "hosts.sqlite").string();
    const std::int64_t rows = benchRows();
    // The CSV is regenerated when it is missing or holds under 10 bytes per row, for example under
    // 100,000,000 bytes for the default 10,000,000 rows.
    if (!std::filesystem::exists(csv) ||
        std::filesystem::file_size(csv) < std::uintmax_t(rows) * 10)
        lookup::bench::writeSkewedCsv(csv, rows);
    lookup::ImportOutcome outcome;
    for (auto _ : state) {
        // Removing the old database with its WAL and shared-memory files and opening a fresh store
        // stay out of the timing, so only the import itself is timed.
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(db + suffix);
        auto store = lookup::openStore(db);
        auto writer = store->writer();
        state.ResumeTiming();
        outcome = lookup::importFile(*writer, csv);
    }
    // The counters come from the single iteration; rows/s is divided by the elapsed real time, and
    // db_MB counts only the main database file.
    state.counters["rows"] = double(outcome.stats.records);
    state.counters["added"] = double(outcome.added);
    state.counters["rows/s"] =
        benchmark::Counter(double(outcome.stats.records), benchmark::Counter::kIsRate);
    state.counters["db_MB"] = double(std::filesystem::file_size(db)) / 1e6;
}
BENCHMARK(BM_ImportSkewedCsv)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
