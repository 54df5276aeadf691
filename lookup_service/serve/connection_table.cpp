/*
 * Tracks every live connection under one mutex so that connections on any thread can move between
 * phases or leave. Each connection sits in exactly one of three lists, one per live phase, and its
 * address has a count in m_perAddress. add checks the address's share and enters the connection in
 * Header. setPhase splices it to the back of another list and restamps its time, so the front of
 * each list is the one that entered first. remove erases it once and drops the address count.
 * victim reads the list fronts to pick a connection to close.
 */
#include "lookup_service/serve/connection_table.h"

namespace lookup::detail {

ConnectionTable::ConnectionTable(std::size_t perClient, std::chrono::milliseconds grace)
    : m_perClient(perClient), m_grace(grace)
{
}

std::list<ConnectionTable::Member>& ConnectionTable::listOf(Phase phase)
{
    // Any phase other than Idle or Header maps to m_busy, Gone included; setPhase and remove
    // return before looking up a Gone slot.
    return phase == Phase::Idle ? m_idle : phase == Phase::Header ? m_header : m_busy;
}

bool ConnectionTable::add(Connection* connection, Slot& slot, const boost::asio::ip::address& from)
{
    const std::lock_guard lock(m_mutex);
    // operator[] inserts a zero count the first time an address is seen.
    std::size_t& count = m_perAddress[from];
    if (count >= m_perClient)
        return false;
    ++count;
    ++m_size;
    slot.from = from;
    slot.phase = Phase::Header;
    m_header.push_back({connection, Clock::now()});
    // A std::list iterator stays valid through later splices, so the slot can keep it for the
    // connection's whole life.
    slot.place = std::prev(m_header.end());
    return true;
}

void ConnectionTable::setPhase(Slot& slot, Phase phase)
{
    const std::lock_guard lock(m_mutex);
    if (slot.phase == Phase::Gone || slot.phase == phase)
        return;
    // Moved to the back: each list stays in the order its members entered it, oldest first.
    std::list<Member>& to = listOf(phase);
    // Splicing moves the node itself, so slot.place still points at this member in its new list.
    to.splice(to.end(), listOf(slot.phase), slot.place);
    slot.phase = phase;
    slot.place->since = Clock::now();
}

void ConnectionTable::remove(Slot& slot)
{
    const std::lock_guard lock(m_mutex);
    if (slot.phase == Phase::Gone)
        return;
    listOf(slot.phase).erase(slot.place);
    slot.phase = Phase::Gone;
    --m_size;
    const auto count = m_perAddress.find(slot.from);
    // The entry is erased at zero, so the map holds only the addresses that currently hold
    // connections.
    if (count != m_perAddress.end() && --count->second == 0)
        m_perAddress.erase(count);
}

std::size_t ConnectionTable::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_size;
}

Connection* ConnectionTable::victim(Clock::time_point now, Clock::time_point& retry)
{
    const std::lock_guard lock(m_mutex);
    // Reset on every call, so a stale time from an earlier call never survives a call that found a
    // connection to close.
    retry = Clock::time_point::max();
    if (!m_idle.empty())
        return m_idle.front().connection;
    if (m_header.empty())
        return nullptr;
    const Member& oldest = m_header.front();
    if (now - oldest.since >= m_grace)
        return oldest.connection;
    // For example, a header begun at time t with a grace of 2 s gives retry = t + 2 s.
    retry = oldest.since + m_grace;
    return nullptr;
}

} // namespace lookup::detail
