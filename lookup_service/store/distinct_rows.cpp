#include "lookup_service/store/distinct_rows.h"

#include <algorithm>

namespace lookup {

DistinctRows::DistinctRows(SortedRows& rows, std::int64_t now) : m_rows(rows), m_now(now)
{
    m_more = m_rows.next(m_ip, m_key, m_seen);
}

bool DistinctRows::next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen)
{
    if (!m_more)
        return false;
    // The source's key is only valid until its next row, which is read ahead here.
    m_current.assign(m_key);
    ip = m_ip;
    seen = timeOf(m_seen);
    while ((m_more = m_rows.next(m_ip, m_key, m_seen)) && m_ip == ip && m_key == m_current) {
        ++m_repeats;
        seen = std::max(seen, timeOf(m_seen));
    }
    key = m_current;
    return true;
}

} // namespace lookup
