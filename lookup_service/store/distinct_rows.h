#pragma once

#include "lookup_service/store/store.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lookup {

// A sorted stream with each run of equal pairs taken as one, at the newest time among them; times
// of 0 become now. For the backends.
class DistinctRows final
{
public:
    DistinctRows(SortedRows& rows, std::int64_t now);
    bool next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen);
    // Rows that repeated a pair before them in the stream.
    std::int64_t repeats() const { return m_repeats; }

private:
    std::int64_t timeOf(std::int64_t seen) const { return seen > 0 ? seen : m_now; }

    SortedRows& m_rows;
    std::int64_t m_now;
    bool m_more = false;
    std::uint32_t m_ip = 0;
    std::string_view m_key;
    std::int64_t m_seen = 0;
    std::string m_current;
    std::int64_t m_repeats = 0;
};

} // namespace lookup
