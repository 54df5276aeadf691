#pragma once

// Who holds the server's connection slots, so that a flood of connections cannot keep newcomers
// out: each client address gets a share, and when the table is nearly full the connections
// that only wait for their client make room, oldest first. Only the server and its connections
// use this header.

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>

namespace lookup::detail {

class Connection;

class ConnectionTable final
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase
    {
        Busy,   // a request read, being answered
        Idle,   // kept alive between requests, or lingering after the last answer
        Header, // reading a request header
        Gone,
    };
    struct Member
    {
        Connection* connection;
        Clock::time_point since; // in this phase
    };
    // A connection's place in the table, kept by the connection.
    struct Slot
    {
        Phase phase = Phase::Gone;
        std::list<Member>::iterator place;
        boost::asio::ip::address from;
    };

    ConnectionTable(std::size_t perClient, std::chrono::milliseconds grace);
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // False when the address holds its share already. The connection starts reading its header.
    bool add(Connection* connection, Slot& slot, const boost::asio::ip::address& from);
    void setPhase(Slot& slot, Phase phase);
    void remove(Slot& slot); // once gone, nothing; any thread
    std::size_t size() const;

    // The connection to close for room: the oldest idle one, else the oldest one whose header
    // has taken longer than the grace. Nothing when none may go yet; then `retry` says when one
    // may (or stays max when only a closing or finished request can make room).
    Connection* victim(Clock::time_point now, Clock::time_point& retry);

private:
    std::list<Member>& listOf(Phase phase);

    const std::size_t m_perClient;
    const std::chrono::milliseconds m_grace;
    mutable std::mutex m_mutex; // a connection may end on a worker thread
    std::list<Member> m_busy;
    std::list<Member> m_idle;
    std::list<Member> m_header;
    std::map<boost::asio::ip::address, std::size_t> m_perAddress;
    std::size_t m_size = 0;
};

} // namespace lookup::detail
