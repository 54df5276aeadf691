#pragma once

// Finished listing answers, kept by request target for one generation of the store: a page
// asked again is sent from here by the socket thread, without a store read, a page render or a
// hand-off to a worker. An import moves the generation on, and every page kept before it is
// then stale.

#include "lookup_service/serve/routes.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lookup {

class PageCache final
{
public:
    explicit PageCache(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

    // The answer kept for target at this generation; null when there is none.
    std::shared_ptr<const Response> find(std::string_view target, std::uint64_t generation);
    // Keeps a copy of the answer (as for GET); the least recently used go when over the budget.
    void insert(std::string_view target, std::uint64_t generation, const Response& response);

    std::uint64_t hits() const;
    std::size_t bytes() const;

private:
    struct Entry
    {
        std::string target;
        std::uint64_t generation = 0;
        std::shared_ptr<const Response> response;
        std::size_t bytes = 0;
    };
    using Order = std::list<Entry>; // most recently used first

    void erase(Order::iterator entry);

    const std::size_t m_maxBytes;
    mutable std::mutex m_mutex;
    Order m_order;
    std::unordered_map<std::string_view, Order::iterator> m_index; // views of the entries
    std::size_t m_bytes = 0;
    std::uint64_t m_hits = 0;
};

} // namespace lookup
