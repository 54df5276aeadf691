/*
 * Packs import rows into runs: keys sit in one byte arena, and 16-byte refs point into it. Each
 * run is sorted by ip then key, and sorted runs are merged through a min-heap of cursors.
 * RunMerger keeps pointers to the runs, so the runs must not change or go away while next() is
 * called.
 */
#include "lookup_service/job/row_runs.h"

#include <algorithm>
#include <stdexcept>

namespace lookup {

void RowRun::reserve(std::size_t rows, std::size_t bytes)
{
    m_refs.reserve(rows);
    m_arena.reserve(bytes);
}

void RowRun::add(std::uint32_t ip, std::string_view registrable, std::string_view name,
                 std::int64_t seen)
{
    const std::size_t offset = m_arena.size();
    // Offsets and lengths are 32-bit, so a run's arena is capped at UINT32_MAX bytes.
    if (offset + registrable.size() + 1 + name.size() > UINT32_MAX)
        throw std::length_error("import run over 4 GiB");
    m_arena.append(registrable);
    m_arena.push_back('\0');
    m_arena.append(name);
    // Times outside 1..2^32-1 are kept as 0.
    const std::uint32_t time = seen > 0 && seen <= UINT32_MAX ? std::uint32_t(seen) : 0;
    m_refs.push_back({ip, std::uint32_t(offset), std::uint32_t(m_arena.size() - offset), time});
}

void RowRun::sort()
{
    const char* arena = m_arena.data();
    std::sort(m_refs.begin(), m_refs.end(), [arena](const Ref& a, const Ref& b) {
        if (a.ip != b.ip)
            return a.ip < b.ip;
        // Rows with the same ip order by key bytes, so the names of one registrable domain sit
        // together.
        return std::string_view(arena + a.offset, a.length) <
               std::string_view(arena + b.offset, b.length);
    });
}

std::size_t RowRun::memoryBytes() const
{
    return m_arena.capacity() + m_refs.capacity() * sizeof(Ref);
}

RunMerger::RunMerger(const std::vector<RowRun>& runs)
{
    for (const RowRun& run : runs) {
        if (!run.empty())
            m_heap.push_back({&run, 0});
    }
    // after works as greater-than, which turns the std heap functions into a min-heap whose front
    // is the smallest row.
    std::make_heap(m_heap.begin(), m_heap.end(), after);
}

bool RunMerger::after(const Cursor& a, const Cursor& b)
{
    const std::uint32_t ipA = a.run->ip(a.position);
    const std::uint32_t ipB = b.run->ip(b.position);
    if (ipA != ipB)
        return ipA > ipB;
    return a.run->key(a.position) > b.run->key(b.position);
}

bool RunMerger::next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen)
{
    if (m_heap.empty())
        return false;
    std::pop_heap(m_heap.begin(), m_heap.end(), after);
    Cursor& smallest = m_heap.back();
    ip = smallest.run->ip(smallest.position);
    key = smallest.run->key(smallest.position);
    seen = smallest.run->seen(smallest.position);
    // The cursor at the back is advanced in place. It rejoins the heap, or leaves it once its run
    // is spent.
    if (++smallest.position < smallest.run->size())
        std::push_heap(m_heap.begin(), m_heap.end(), after);
    else
        m_heap.pop_back();
    return true;
}

} // namespace lookup
