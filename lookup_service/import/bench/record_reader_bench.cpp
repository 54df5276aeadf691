// Reading speed of the importers per format, plain and gzip: records handed out per second
// from files of a million lines, name normalisation included, no store behind it.

#include "lookup_service/import/record_reader.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// Each run checks that the reader reports exactly this many records.
constexpr int kLines = 1'000'000;

std::string address(int i)
{
    // The third octet cycles through 2..4 and the fourth is the low byte. For example, i = 300
    // gives 300 >> 8 = 1, so the third octet is 3, and 300 & 0xFF = 44, giving 192.0.3.44.
    return "192.0." + std::to_string(2 + (i >> 8) % 3) + "." + std::to_string(i & 0xFF);
}

// One line of each format; names are plain ASCII, as most real data.
std::string makeLine(lookup::InputFormat format, int i)
{
    const std::string host = "host" + std::to_string(i) + ".example.com";
    switch (format) {
    case lookup::InputFormat::Csv:
        return host + "," + address(i) + "\n";
    case lookup::InputFormat::Tsv:
        return address(i) + "\t" + host + "\n";
    case lookup::InputFormat::ForwardDnsJson:
        // The JSON lines carry more keys than a name and an address, so each record costs what a
        // real file's would.
        return R"({"timestamp":"1614556804","name":")" + host + R"(","type":"a","value":")" +
               address(i) + "\"}\n";
    case lookup::InputFormat::PassiveDnsJson:
        // The trailing dot on rrname is part of what normalisation has to drop.
        return R"({"rrname":")" + host + R"(.","rrtype":"A","rdata":")" + address(i) +
               R"(","time_first":1500000000,"time_last":1600000000,"count":3})"
               "\n";
    case lookup::InputFormat::ZoneFile:
        // A relative owner name, resolved against the $ORIGIN line that write() puts at the top of
        // the file.
        return "host" + std::to_string(i) + "\t3600\tIN\tA\t" + address(i) + "\n";
    }
    return {};
}

class Files final
{
public:
    Files()
    {
        // mkdtemp fills in the XXXXXX in place. The destructor removes the directory with every
        // file written into it.
        char pattern[] = "/tmp/quorvel-reader-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
    }
    ~Files() { std::filesystem::remove_all(m_dir); }

    // Made on first use, then kept for all runs.
    const std::string& path(int format, bool packed)
    {
        // Slot format * 2 + packed covers five formats times two in the ten entries; for example,
        // format 3 gzipped is slot 7. An empty path means the file is not yet written.
        std::string& path = m_paths[std::size_t(format * 2 + (packed ? 1 : 0))];
        if (path.empty())
            path = write(lookup::InputFormat(format), packed);
        return path;
    }

private:
    std::string write(lookup::InputFormat format, bool packed)
    {
        const std::string path =
            m_dir + "/input" + std::to_string(int(format)) + (packed ? ".gz" : "");
        std::string text;
        if (format == lookup::InputFormat::ZoneFile)
            text = "$ORIGIN example.com.\n";
        for (int i = 0; i < kLines; ++i)
            text += makeLine(format, i);
        if (packed) {
            // Compression level 6. The whole text goes to zlib in one gzwrite call.
            gzFile file = gzopen(path.c_str(), "wb6");
            if (!file || gzwrite(file, text.data(), unsigned(text.size())) != int(text.size()) ||
                gzclose(file) != Z_OK)
                throw std::runtime_error("cannot write " + path);
        } else {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
                std::fclose(file) != 0)
                throw std::runtime_error("cannot write " + path);
        }
        return path;
    }

    std::string m_dir;
    std::array<std::string, 10> m_paths;
};

Files& files()
{
    // Built on the first benchmark's first call and destroyed at exit, which removes the files.
    static Files instance;
    return instance;
}

void readFile(benchmark::State& state)
{
    const int format = int(state.range(0));
    const bool packed = state.range(1) != 0;
    const std::string& path = files().path(format, packed);
    std::int64_t records = 0;
    for (auto _ : state) {
        // The reader is built inside the timed loop, so opening the file and detecting its format
        // count in every iteration.
        lookup::RecordReader reader(path);
        std::vector<lookup::ImportRecord> batch;
        batch.reserve(10000);
        bool more = true;
        while (more) {
            batch.clear();
            // Hands out at most 10000 records per call and returns false once the input is used
            // up.
            more = reader.next(batch, 10000);
            benchmark::DoNotOptimize(batch.data());
        }
        // Every iteration must produce all kLines records with none rejected, or the benchmark is
        // marked failed.
        if (reader.stats().records != kLines || reader.stats().rejected != 0)
            state.SkipWithError("the reader lost lines");
        records += reader.stats().records;
    }
    // The total over all iterations lets the library report records per second.
    state.SetItemsProcessed(records);
    state.SetLabel(std::string(lookup::formatName(lookup::InputFormat(format))) +
                   (packed ? ", gzip" : ""));
}

// Five format indices times plain or gzip make ten runs, each timed by wall clock.
BENCHMARK(readFile)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
