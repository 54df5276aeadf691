#pragma once

// Import rows held compactly in memory: runs of (ip, key, seen) sorted one by one while reading
// goes on, then merged into one ordered stream for the store.

#include "lookup_service/store/host_key.h"
#include "lookup_service/store/store.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

class RowRun final
{
public:
    void reserve(std::size_t rows, std::size_t bytes);
    // The key is the registrable domain, a 0 byte, then the name (see makeHostKey). seen is
    // unix seconds up to 2^32 - 1, 0 for now.
    void add(std::uint32_t ip, std::string_view registrable, std::string_view name,
             std::int64_t seen = 0);
    void sort();
    std::size_t size() const { return m_refs.size(); }
    bool empty() const { return m_refs.empty(); }
    std::size_t memoryBytes() const;
    // Bytes of the keys held.
    std::size_t keyBytes() const { return m_arena.size(); }

    std::uint32_t ip(std::size_t i) const { return m_refs[i].ip; }
    std::int64_t seen(std::size_t i) const { return m_refs[i].seen; }
    std::string_view key(std::size_t i) const
    {
        return {m_arena.data() + m_refs[i].offset, m_refs[i].length};
    }

private:
    struct Ref
    {
        std::uint32_t ip;
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t seen; // 32 bits keep a row at 16 bytes
    };
    std::string m_arena;
    std::vector<Ref> m_refs;
};

// Sorted runs merged into one ascending stream; equal rows of different runs come out adjacent.
class RunMerger final : public SortedRows
{
public:
    explicit RunMerger(const std::vector<RowRun>& runs);
    bool next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen) override;

private:
    struct Cursor
    {
        const RowRun* run;
        std::size_t position;
    };
    static bool after(const Cursor& a, const Cursor& b);
    std::vector<Cursor> m_heap;
};

} // namespace lookup
