#pragma once

// A DNS responder for the resolver's tests and benchmark: 127.0.0.1, UDP and TCP on one port from
// the system, on a thread of its own. A function chooses the reply for each name asked.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace dns_test {

struct DnsReply
{
    enum class Kind
    {
        Answer, // the A records below (none: NOERROR without data)
        NxDomain,
        ServFail,
        Refused,
        Silent,   // never answered
        Truncated // over UDP an empty answer with the TC bit, over TCP the full answer
    };
    Kind kind = Kind::Answer;
    std::vector<std::string> addresses; // dotted quads
    std::string cname; // when set, the name is an alias of this one and the A records are its
    std::vector<std::string> pointers; // PTR records, for a query of type PTR
};

class LoopbackDnsServer final
{
public:
    // Called on the server's thread with the name asked, lower case, without the trailing dot;
    // for an address's names "4.3.2.1.in-addr.arpa".
    using Answer = std::function<DnsReply(const std::string& name)>;

    // holdUntil > 0: UDP answers are held back until that many queries wait, or none came for
    // 50 ms; so the client's bound on queries in flight shows in maxPending().
    explicit LoopbackDnsServer(Answer answer, int holdUntil = 0);
    ~LoopbackDnsServer();
    LoopbackDnsServer(const LoopbackDnsServer&) = delete;
    LoopbackDnsServer& operator=(const LoopbackDnsServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // The most UDP queries received and not yet answered at one time (silent ones left out).
    int maxPending() const { return m_maxPending; }
    std::int64_t udpQueries() const { return m_udpQueries; }
    std::int64_t tcpQueries() const { return m_tcpQueries; }

private:
    struct Held;
    struct TcpClient;

    void serve();
    void readUdp(std::vector<Held>& held);
    void readTcp(TcpClient& client);
    std::string reply(const std::string& query, bool overTcp, bool& silent);

    Answer m_answer;
    int m_holdUntil;
    int m_udp = -1;
    int m_listener = -1;
    int m_wake = -1; // eventfd: stop
    std::uint16_t m_port = 0;
    std::atomic<int> m_maxPending = 0;
    std::atomic<std::int64_t> m_udpQueries = 0;
    std::atomic<std::int64_t> m_tcpQueries = 0;
    std::thread m_thread;
};

} // namespace dns_test
