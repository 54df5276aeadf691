/*
 * Caches responses by request target, each tagged with the store generation it was built from, in
 * a list kept most recently used first, with an index from target into the list. find drops an
 * entry whose generation differs and moves a hit to the front; insert stores a copy and evicts
 * from the back until the byte total fits. One mutex guards all of this state.
 */
#include "lookup_service/serve/page_cache.h"

namespace lookup {

std::shared_ptr<const Response> PageCache::find(std::string_view target, std::uint64_t generation)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_index.find(target);
    if (found == m_index.end())
        return nullptr;
    if (found->second->generation != generation) {
        erase(found->second);
        return nullptr;
    }
    m_order.splice(m_order.begin(), m_order, found->second);
    ++m_hits;
    return found->second->response;
}

void PageCache::insert(std::string_view target, std::uint64_t generation, const Response& response)
{
    const std::size_t bytes = target.size() + response.body.size() + sizeof(Entry) + 64;
    // An entry larger than a quarter of the budget is not cached, so one page cannot push out most
    // of the others.
    if (bytes > m_maxBytes / 4)
        return;
    auto copy = std::make_shared<Response>(response);
    // The copy is stored with headOnly cleared.
    copy->headOnly = false;
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_index.find(target); found != m_index.end()) {
        // Another worker made it first, or an older generation's is still here.
        if (found->second->generation >= generation)
            return;
        erase(found->second);
    }
    m_order.push_front(Entry{std::string(target), generation, std::move(copy), bytes});
    m_index.emplace(m_order.front().target, m_order.begin());
    m_bytes += bytes;
    while (m_bytes > m_maxBytes)
        erase(std::prev(m_order.end()));
}

void PageCache::erase(Order::iterator entry)
{
    m_bytes -= entry->bytes;
    m_index.erase(entry->target);
    m_order.erase(entry);
}

std::uint64_t PageCache::hits() const
{
    const std::lock_guard lock(m_mutex);
    return m_hits;
}

std::size_t PageCache::bytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace lookup
