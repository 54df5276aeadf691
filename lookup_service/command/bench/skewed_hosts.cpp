#include "lookup_service/command/bench/skewed_hosts.h"

#include "lookup_service/base/ipv4.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace lookup::bench {
namespace {

const char* const kSuffixes[] = {"com",    "net",  "org", "de", "co.uk", "com.cn", "ru",     "jp",
                                 "com.br", "info", "io",  "fr", "nl",    "cn",     "com.au", "it"};

class NameMaker final
{
public:
    explicit NameMaker(std::uint64_t seed) : m_random(seed) {}
    // host.label-N.suffix with a few thousand labels per suffix, as hosting does it.
    std::string next()
    {
        const auto domain = m_random() % 400'000;
        const char* suffix = kSuffixes[m_random() % std::size(kSuffixes)];
        std::string name;
        switch (m_random() % 4) {
        case 0:
            break;
        case 1:
            name = "www.";
            break;
        case 2:
            name = "mail.";
            break;
        default:
            name = "h" + std::to_string(m_random() % 100000) + ".";
            break;
        }
        return name + "site" + std::to_string(domain) + "." + suffix;
    }

private:
    std::mt19937_64 m_random;
};

// Writes the rows to file, or with no file only works out where they go: the names have a
// random source of their own, so the addresses come out the same either way.
SkewedAddresses generate(std::FILE* file, std::int64_t rows)
{
    SkewedAddresses addresses;
    std::mt19937_64 random(42);
    NameMaker names(7);
    std::int64_t written = 0;
    const auto emit = [&](std::uint32_t ip, std::int64_t count) {
        const std::string ipText = formatIpv4(ip);
        if (!file) {
            written = std::min(rows, written + count);
            return;
        }
        for (std::int64_t i = 0; i < count && written < rows; ++i, ++written)
            std::fprintf(file, "%s,%s\n", names.next().c_str(), ipText.c_str());
    };
    // Big addresses interleaved with the tail, as a dump sorted by name would have them.
    addresses.biggest = 0x0A000001;
    for (int i = 0; i < 10; ++i)
        addresses.large.push_back(0x0B000001 + std::uint32_t(i));
    const std::int64_t biggest = std::min<std::int64_t>(1'000'000, rows / 10);
    const std::int64_t large = rows / 100;
    std::int64_t biggestLeft = biggest;
    std::vector<std::int64_t> largeLeft(10, large);
    std::uint32_t tailIp = 0;
    std::geometric_distribution<int> tailSize(0.12);
    while (written < rows) {
        const std::uint64_t pick = random() % 10;
        if (pick == 0 && biggestLeft > 0) {
            const std::int64_t n = std::min<std::int64_t>(biggestLeft, 5000);
            emit(addresses.biggest, n);
            biggestLeft -= n;
        } else if (pick == 1) {
            const std::size_t which = random() % 10;
            const std::int64_t n = std::min<std::int64_t>(largeLeft[which], 2000);
            emit(addresses.large[which], n);
            largeLeft[which] -= n;
        } else {
            for (int k = 0; k < 500 && written < rows; ++k) {
                // Scattered, as a dump sorted by name has its addresses.
                tailIp = 0x14000000 + std::uint32_t(random() % 0xB0000000u);
                if (addresses.tailSample.size() < 1000 && random() % 50 == 0)
                    addresses.tailSample.push_back(tailIp);
                emit(tailIp, 1 + tailSize(random));
            }
        }
    }
    return addresses;
}

} // namespace

SkewedAddresses writeSkewedCsv(const std::string& path, std::int64_t rows)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    std::fputs("name,ip\n", file);
    const SkewedAddresses addresses = generate(file, rows);
    if (std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
    return addresses;
}

SkewedAddresses skewedAddresses(std::int64_t rows)
{
    return generate(nullptr, rows);
}

} // namespace lookup::bench
