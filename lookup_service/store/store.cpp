#include "lookup_service/store/store.h"

#include <algorithm>

namespace lookup {

BatchResult StoreWriter::addBatch(std::vector<HostRow>& rows)
{
    std::sort(rows.begin(), rows.end(), [](const HostRow& a, const HostRow& b) {
        return a.ip != b.ip ? a.ip < b.ip : a.key < b.key;
    });
    class VectorRows final : public SortedRows
    {
    public:
        explicit VectorRows(const std::vector<HostRow>& rows) : m_rows(rows) {}
        bool next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen) override
        {
            if (m_next == m_rows.size())
                return false;
            ip = m_rows[m_next].ip;
            seen = m_rows[m_next].seen;
            key = m_rows[m_next++].key;
            return true;
        }

    private:
        const std::vector<HostRow>& m_rows;
        std::size_t m_next = 0;
    } source(rows);
    return addSorted(source);
}

} // namespace lookup
