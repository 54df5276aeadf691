/*
 * Serves listing pages, a summary, address ranges and the busiest address from a map of names per
 * address, so route and server tests run without a real store. page() splits an address's names
 * into pages of kPageSize after clamping the asked number into 1..pageCount. It records the number
 * it was given in lastPageAsked for tests to inspect. Setting failing makes page, summary and
 * busiestAddress throw StoreError, which the routes turn into 503; addresses and generation ignore
 * it.
 */
#pragma once

// A store reader over names held in memory, clamping page numbers as the real store does.

#include "lookup_service/store/store.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

class FixtureReader final : public lookup::StoreReader
{
public:
    explicit FixtureReader(std::map<std::uint32_t, std::vector<std::string>> names)
        : m_names(std::move(names))
    {
    }

    lookup::ListingPage page(std::uint32_t ip, std::int64_t pageNumber) override
    {
        // Recorded before the failure check, so a test sees the raw number even when the read
        // throws or the address is unknown.
        lastPageAsked = pageNumber;
        if (failing)
            throw lookup::StoreError("disk on fire");
        lookup::ListingPage page;
        page.ip = ip;
        const auto found = m_names.find(ip);
        // An unknown address gives a page with only ip set; total, pageCount, page and names keep
        // their defaults.
        if (found == m_names.end())
            return page;
        const std::vector<std::string>& all = found->second;
        page.total = std::int64_t(all.size());
        // Ceiling division: with a page size of 50, 120 names give (120 + 49) / 50 = 3 pages.
        page.pageCount = (page.total + lookup::kPageSize - 1) / lookup::kPageSize;
        // Out-of-range numbers land on the nearest page: 0 or a negative number gives page 1, one
        // past the end gives the last page. fixtureNames gives each address at least one name, so
        // pageCount is at least 1 here.
        page.page = std::clamp<std::int64_t>(pageNumber, 1, page.pageCount);
        const auto first = all.begin() + std::ptrdiff_t((page.page - 1) * lookup::kPageSize);
        // The last page holds only what is left: page 3 of 120 names at 50 a page starts at index
        // 100 and takes min(50, 20) = 20.
        const auto end = first + std::min<std::ptrdiff_t>(lookup::kPageSize, all.end() - first);
        for (auto name = first; name != end; ++name)
            page.names.push_back({*name, kSeen, "fixture.csv"});
        return page;
    }

    lookup::StoreSummary summary() override
    {
        if (failing)
            throw lookup::StoreError("disk on fire");
        lookup::StoreSummary summary;
        summary.addresses = std::int64_t(m_names.size());
        for (const auto& [ip, names] : m_names)
            summary.rows += std::int64_t(names.size());
        summary.sources = {
            {"fixture.csv", "file", "2024-05-06T07:08:09Z", summary.rows, summary.rows}};
        // Both bounds are kSeen rounded down to the start of its UTC day, since every name carries
        // that one seen time.
        summary.oldestSeen = summary.newestSeen = kSeen - kSeen % 86400;
        return summary;
    }
    std::vector<std::uint32_t> addresses(std::uint32_t from, std::size_t limit) override
    {
        std::vector<std::uint32_t> held;
        // The map is ordered, so lower_bound yields addresses ascending from `from`, at most
        // `limit` of them; a `from` past the last key gives none.
        for (auto at = m_names.lower_bound(from); at != m_names.end() && held.size() < limit; ++at)
            held.push_back(at->first);
        return held;
    }

    std::optional<std::uint32_t> busiestAddress() override
    {
        if (failing)
            throw lookup::StoreError("disk on fire");
        std::optional<std::uint32_t> busiest;
        std::size_t most = 0;
        for (const auto& [ip, names] : m_names) {
            // The strict comparison keeps the lowest address among ties; when every address has no
            // names, the result stays empty.
            if (names.size() > most) {
                most = names.size();
                busiest = ip;
            }
        }
        return busiest;
    }

    // The names never change.
    std::optional<std::uint64_t> generation() override { return 1; }

    static constexpr std::int64_t kSeen = 1714979289; // 2024-05-06T07:08:09Z
    std::int64_t lastPageAsked = 0;
    bool failing = false;

private:
    std::map<std::uint32_t, std::vector<std::string>> m_names;
};

// 192.0.2.7 carries 120 names, 192.0.2.8 three; others none.
inline std::map<std::uint32_t, std::vector<std::string>> fixtureNames()
{
    std::vector<std::string> many;
    for (int i = 1; i <= 120; ++i)
        many.push_back("host" + std::to_string(1000 + i) + ".example.com");
    return {{0xC0000207, many}, {0xC0000208, {"a.example", "xn--fiqs8s.cn", "b.example"}}};
}
