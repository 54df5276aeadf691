#pragma once

// Generated name,ip CSV with internet-like skew: one address with a million names, ten with a
// hundred thousand, the rest a long tail of small addresses. Deterministic for a given size.

#include <cstdint>
#include <string>
#include <vector>

namespace lookup::bench {

struct SkewedAddresses
{
    std::uint32_t biggest = 0;             // carries min(1,000,000, rows / 10) names
    std::vector<std::uint32_t> large;      // ten addresses of rows / 100 names each
    std::vector<std::uint32_t> tailSample; // some addresses of the tail
};

SkewedAddresses writeSkewedCsv(const std::string& path, std::int64_t rows);
// The addresses of that file, without writing it.
SkewedAddresses skewedAddresses(std::int64_t rows);

} // namespace lookup::bench
