// The listing reader against the naive reference reader, which copies the remainder at every
// pass, and against a bare memmem scan that only counts ItemBefore over the same bytes.

#include "listing/split_code.h"
#include "listing/tests/naive_reader.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Every generated page starts with TotalBefore, a total and TotalAfter of the default markers, so
// the reader meets a listing head before the crafted body.
const QByteArray kHead = "<html><h1>IP hosts <b>100000</b> Total</h1>";

LookupState stateFor(const QByteArray& page)
{
    LookupState s;
    s.setMarkers(defaultMarkers());
    s.PageText = page;
    return s;
}

QByteArray domainPage(qint64 domains)
{
    return listingPage("100000", numberedNames(1, int(domains)));
}

// ItemBefore everywhere, ItemAfter nowhere: every pass drops only len(ItemAfter) - 1 bytes.
QByteArray beforeOnlyPage(qint64 bytes)
{
    // The body is bytes / 3 copies of the three-byte marker. An argument of 1024 gives 341 copies,
    // which is 1023 bytes after the head.
    return kHead + QByteArray(".\">").repeated(bytes / 3);
}

// Filler, then ItemBefore at the very end and no ItemAfter: the passes crawl up to it.
QByteArray markerAtEndPage(qint64 bytes)
{
    return kHead + QByteArray(bytes, 'z') + ".\">";
}

using PageMaker = QByteArray (*)(qint64);

// The page is made once from the benchmark argument. The state is rebuilt inside the loop because
// readListing works on it by reference, so every pass starts from the same page. That setup is
// timed along with the read.
void runReader(benchmark::State& state, PageMaker make)
{
    const QByteArray page = make(state.range(0));
    std::size_t domains = 0;
    for (auto _ : state) {
        LookupState s = stateFor(page);
        const ListingDisplay d = readListing(s, "192.0.2.10");
        domains = d.domains.size();
        benchmark::DoNotOptimize(d);
    }
    // The reported domain count is the one from the last pass.
    state.counters["domains"] = double(domains);
    state.SetBytesProcessed(state.iterations() * page.size());
    // Complexity is fitted against the page size in bytes, not against the argument, which for
    // domainPage is a count of names.
    state.SetComplexityN(page.size());
}

void runLiteral(benchmark::State& state, PageMaker make)
{
    const QByteArray page = make(state.range(0));
    for (auto _ : state) {
        LookupState s = stateFor(page);
        benchmark::DoNotOptimize(naiveSplitCode(s));
    }
    state.SetBytesProcessed(state.iterations() * page.size());
    state.SetComplexityN(page.size());
}

void runScan(benchmark::State& state, PageMaker make)
{
    const QByteArray page = make(state.range(0));
    const QByteArray marker = ".\">";
    for (auto _ : state) {
        std::size_t count = 0;
        const char* p = page.constData();
        const char* const end = p + page.size();
        // Each step jumps past the whole hit, so only non-overlapping occurrences are counted.
        // This is a single pass over the bytes with no parsing.
        while (const void* hit = memmem(p, size_t(end - p), marker.constData(), marker.size())) {
            ++count;
            p = static_cast<const char*>(hit) + marker.size();
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
    state.SetComplexityN(page.size());
}

// (a) one full page of the service and (b) a page of 100,000 domains.
void BM_Reader_Domains(benchmark::State& s)
{
    runReader(s, domainPage);
}
void BM_Literal_Domains(benchmark::State& s)
{
    runLiteral(s, domainPage);
}
void BM_Scan_Domains(benchmark::State& s)
{
    runScan(s, domainPage);
}

// (c) adversarial pages, by size in bytes.
void BM_Reader_BeforeOnly(benchmark::State& s)
{
    runReader(s, beforeOnlyPage);
}
void BM_Literal_BeforeOnly(benchmark::State& s)
{
    runLiteral(s, beforeOnlyPage);
}
void BM_Scan_BeforeOnly(benchmark::State& s)
{
    runScan(s, beforeOnlyPage);
}
void BM_Reader_MarkerAtEnd(benchmark::State& s)
{
    runReader(s, markerAtEndPage);
}
void BM_Literal_MarkerAtEnd(benchmark::State& s)
{
    runLiteral(s, markerAtEndPage);
}
void BM_Scan_MarkerAtEnd(benchmark::State& s)
{
    runScan(s, markerAtEndPage);
}

} // namespace

BENCHMARK(BM_Reader_Domains)->Arg(50)->Arg(100000);
// The reference reader gets 10,000 names instead of 100,000, and smaller sweeps below, because it
// is registered as quadratic.
BENCHMARK(BM_Literal_Domains)->Arg(50)->Arg(10000);
BENCHMARK(BM_Scan_Domains)->Arg(50)->Arg(100000);

BENCHMARK(BM_Reader_Domains)->RangeMultiplier(4)->Range(256, 65536)->Complexity(benchmark::oN);
BENCHMARK(BM_Literal_Domains)
    ->RangeMultiplier(2)
    ->Range(256, 4096)
    ->Complexity(benchmark::oNSquared);

// The linear readers and the scan sweep from 1 KiB to 4 MiB in steps of four. The quadratic
// reference stops at 64 KiB in steps of two.
BENCHMARK(BM_Reader_BeforeOnly)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 22)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Literal_BeforeOnly)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oNSquared);
BENCHMARK(BM_Scan_BeforeOnly)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 22)
    ->Complexity(benchmark::oN);

BENCHMARK(BM_Reader_MarkerAtEnd)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 22)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Literal_MarkerAtEnd)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oNSquared);
BENCHMARK(BM_Scan_MarkerAtEnd)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 22)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
