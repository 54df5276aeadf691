/*
 * Holds a fixed table of special-purpose IPv4 ranges and finds the most specific one holding an
 * address. Every entry is scanned, and the address is masked with the entry's prefix. Addresses
 * are host-order 32-bit values built by quad, so an entry matches when the masked address equals
 * its first address.
 */
#include "lookup_service/location/special_ranges.h"

#include "lookup_service/base/ipv4.h"

#include <array>
#include <string>

namespace lookup {
namespace {

// Packs a.b.c.d in host order: quad(10, 0, 0, 0) is 0x0A000000. Each part must be at most 255 or
// it spills into the next byte.
constexpr std::uint32_t quad(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return std::uint32_t(a << 24 | b << 16 | c << 8 | d);
}

constexpr std::string_view kPrivate = "私有地址";
constexpr std::string_view kDocumentation = "文档示例地址";

// Each first address must have zero host bits, or the mask comparison can never equal it and that
// entry never matches. Entry order does not decide the winner; prefix length does.
constexpr std::array kRanges{
    SpecialRange{quad(0, 0, 0, 0), 8, "本网络地址", "RFC 1122"},
    SpecialRange{quad(10, 0, 0, 0), 8, kPrivate, "RFC 1918"},
    SpecialRange{quad(100, 64, 0, 0), 10, "共享地址空间", "RFC 6598"},
    SpecialRange{quad(127, 0, 0, 0), 8, "环回地址", "RFC 1122"},
    SpecialRange{quad(169, 254, 0, 0), 16, "链路本地地址", "RFC 3927"},
    SpecialRange{quad(172, 16, 0, 0), 12, kPrivate, "RFC 1918"},
    SpecialRange{quad(192, 0, 0, 0), 24, "IETF协议分配地址", "RFC 6890"},
    SpecialRange{quad(192, 0, 2, 0), 24, kDocumentation, "RFC 5737"},
    SpecialRange{quad(192, 88, 99, 0), 24, "6to4中继任播地址（已废弃）", "RFC 7526"},
    SpecialRange{quad(192, 168, 0, 0), 16, kPrivate, "RFC 1918"},
    SpecialRange{quad(198, 18, 0, 0), 15, "基准测试地址", "RFC 2544"},
    SpecialRange{quad(198, 51, 100, 0), 24, kDocumentation, "RFC 5737"},
    SpecialRange{quad(203, 0, 113, 0), 24, kDocumentation, "RFC 5737"},
    SpecialRange{quad(224, 0, 0, 0), 4, "组播地址", "RFC 5771"},
    SpecialRange{quad(240, 0, 0, 0), 4, "保留地址", "RFC 1112"},
    // Inside 240/4; the longest prefix wins.
    SpecialRange{quad(255, 255, 255, 255), 32, "受限广播地址", "RFC 919"},
};

constexpr std::uint32_t mask(int prefixLength)
{
    // Zero is a special case because shifting a 32-bit value by 32 is undefined. For a prefix of
    // 12 the mask is 0xFFF00000.
    return prefixLength == 0 ? 0 : ~std::uint32_t(0) << (32 - prefixLength);
}

} // namespace

std::uint32_t SpecialRange::last() const
{
    return first | ~mask(prefixLength);
}

std::string SpecialRange::cidr() const
{
    return formatIpv4(first) + '/' + std::to_string(prefixLength);
}

std::optional<SpecialRange> specialRange(std::uint32_t ip)
{
    const SpecialRange* best = nullptr;
    for (const SpecialRange& range : kRanges) {
        if ((ip & mask(range.prefixLength)) == range.first &&
            (!best || range.prefixLength > best->prefixLength))
            best = &range;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

} // namespace lookup
