/*
 * A small DNS responder that runs on a thread of its own and serves UDP and TCP on one loopback
 * port. serve() polls a stop eventfd, the UDP socket, the TCP listener and each accepted client.
 * Each query passes through reply(), which parses the question, asks the caller's Answer function
 * and builds the wire reply. UDP replies can be held in a list and sent in one batch, so the tests
 * can see how many queries a client keeps waiting at once. The constructor must open every
 * descriptor before it starts the thread, and the destructor stops and joins the thread before it
 * closes them.
 */
#include "lookup_service/resolve/tests/loopback_dns_server.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dns_test {

// A UDP reply that is built but not yet sent, with the peer address to send it to.
struct LoopbackDnsServer::Held
{
    sockaddr_in peer;
    std::string bytes;
};

// An accepted TCP connection. buffer keeps bytes of length-prefixed messages that have not fully
// arrived; fd is set to -1 once the peer closes, and serve() then drops the client.
struct LoopbackDnsServer::TcpClient
{
    int fd;
    std::string buffer;
};

namespace {

// Serves both as the poll timeout while answers are held and as the quiet time after which held
// answers are flushed.
constexpr int kIdleFlushMs = 50;

// Reads errno for its message, so it must be called right after the failing system call.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("loopback DNS server: ") + what + ": " +
                             std::strerror(errno));
}

// Big-endian (network order), e.g. 0x1234 is written as 0x12 then 0x34.
void put16(std::string& out, unsigned value)
{
    out.push_back(char(value >> 8 & 0xFF));
    out.push_back(char(value & 0xFF));
}

void putName(std::string& out, const std::string& name)
{
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(char(dot - start));
        out.append(name, start, dot - start);
        start = dot + 1;
    }
    out.push_back('\0');
}

// Owner (a name or a compression pointer), type, class IN, TTL 60, then the data.
void putRecord(std::string& out, const std::string& owner, unsigned type, const std::string& data)
{
    out += owner;
    put16(out, type);
    put16(out, 1);
    out.append("\0\0\0\x3c", 4);
    put16(out, unsigned(data.size()));
    out += data;
}

std::string encodedName(const std::string& name)
{
    std::string out;
    putName(out, name);
    return out;
}

// inet_pton already gives network byte order, so the 4 bytes serve directly as A record data.
std::string addressBytes(const std::string& dotted)
{
    in_addr address{};
    if (inet_pton(AF_INET, dotted.c_str(), &address) != 1)
        throw std::invalid_argument("not an IPv4 address: " + dotted);
    return std::string(reinterpret_cast<const char*>(&address), 4);
}

// Port 0 lets the system choose one. A failed bind returns -1 so the constructor can retry, but a
// failed socket() throws.
int bindTo(int type, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

LoopbackDnsServer::LoopbackDnsServer(Answer answer, int holdUntil)
    : m_answer(std::move(answer)), m_holdUntil(holdUntil)
{
    // One port for both: a free UDP port may be taken for TCP, then try another.
    for (int attempt = 0; attempt < 50 && m_listener < 0; ++attempt) {
        // The UDP port from the last try is released, because the same number could not be bound
        // for TCP.
        if (m_udp >= 0)
            ::close(m_udp);
        m_udp = bindTo(SOCK_DGRAM, 0);
        if (m_udp < 0)
            fail("bind UDP");
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(m_udp, reinterpret_cast<sockaddr*>(&bound), &length);
        m_port = ntohs(bound.sin_port);
        m_listener = bindTo(SOCK_STREAM, m_port);
    }
    if (m_listener < 0 || ::listen(m_listener, 64) != 0)
        fail("bind TCP");
    // Room for a burst of queries from a client with hundreds in flight.
    const int buffer = 4 << 20;
    // SO_RCVBUFFORCE needs privilege. Without it the plain SO_RCVBUF request is capped by the
    // system limit, and that result is not checked.
    if (::setsockopt(m_udp, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        ::setsockopt(m_udp, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        fail("eventfd");
    m_thread = std::thread([this] { serve(); });
}

LoopbackDnsServer::~LoopbackDnsServer()
{
    // Any write to the eventfd makes it readable, and serve() then leaves its loop. The join must
    // come before the closes so the thread never polls a closed descriptor.
    const std::uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0)
        std::perror("loopback DNS server: wake");
    m_thread.join();
    ::close(m_wake);
    ::close(m_listener);
    ::close(m_udp);
}

std::string LoopbackDnsServer::reply(const std::string& query, bool overTcp, bool& silent)
{
    silent = false;
    // A query needs QDCOUNT 1 and at least 17 bytes: the 12-byte header, a root name byte, then
    // type and class.
    if (query.size() < 17 || query[4] != 0 || query[5] != 1) {
        silent = true; // not a query this server understands
        return {};
    }
    std::size_t at = 12;
    std::string name;
    while (at < query.size() && query[at] != 0) {
        const std::size_t length = std::uint8_t(query[at]);
        // A label longer than 63, or one that runs up to the end of the query, makes the query
        // silent. Compression pointers also fail the 63 check.
        if (length > 63 || at + 1 + length >= query.size()) {
            silent = true;
            return {};
        }
        if (!name.empty())
            name += '.';
        for (std::size_t i = 0; i < length; ++i)
            name += char(std::tolower(std::uint8_t(query[at + 1 + i])));
        at += 1 + length;
    }
    // The zero byte that ends the name, plus two bytes of type and two of class. The class is not
    // checked.
    const std::size_t questionEnd = at + 5;
    if (questionEnd > query.size()) {
        silent = true;
        return {};
    }
    const unsigned type = unsigned(std::uint8_t(query[at + 1])) << 8 | std::uint8_t(query[at + 2]);

    const DnsReply answer = m_answer(name);
    if (answer.kind == DnsReply::Kind::Silent) {
        silent = true;
        return {};
    }
    // Over TCP a Truncated reply is answered in full with rcode 0. Over UDP it gets only the TC
    // bit and no records, which makes the client retry over TCP.
    const bool truncated = answer.kind == DnsReply::Kind::Truncated && !overTcp;
    unsigned rcode = 0;
    if (answer.kind == DnsReply::Kind::NxDomain)
        rcode = 3;
    else if (answer.kind == DnsReply::Kind::ServFail)
        rcode = 2;
    else if (answer.kind == DnsReply::Kind::Refused)
        rcode = 5;

    std::string records;
    int count = 0;
    // Query types other than A and PTR get NOERROR with no records.
    const bool hasData = rcode == 0 && !truncated;
    if (hasData && type == 12) {
        for (const std::string& pointer : answer.pointers) {
            putRecord(records, "\xC0\x0C", 12, encodedName(pointer));
            ++count;
        }
    } else if (hasData && type == 1) {
        const std::string question = "\xC0\x0C";
        std::string owner = question;
        // With a CNAME, the alias record is owned by the question name (pointer 0xC00C), and the A
        // records are owned by the full encoded target name.
        if (!answer.cname.empty()) {
            putRecord(records, question, 5, encodedName(answer.cname));
            owner = encodedName(answer.cname);
            ++count;
        }
        for (const std::string& address : answer.addresses) {
            putRecord(records, owner, 1, addressBytes(address));
            ++count;
        }
    }
    std::string out = query.substr(0, 2);
    // Flags are QR, the RD bit copied from the query, RA, TC when truncated, and the rcode. For
    // example, NXDOMAIN to a query with RD gives 0x8000|0x0100|0x80|3 = 0x8183.
    put16(out,
          0x8000 | (std::uint8_t(query[2]) & 0x01) << 8 | 0x80 | (truncated ? 0x0200 : 0) | rcode);
    put16(out, 1);
    put16(out, unsigned(count));
    put16(out, 0);
    put16(out, 0);
    // The question is copied verbatim right after the 12-byte header, so the 0xC00C pointers in
    // the records point at its name.
    out.append(query, 12, questionEnd - 12);
    return out + records;
}

void LoopbackDnsServer::readUdp(std::vector<Held>& held)
{
    // A longer datagram is cut to this size by recvfrom.
    char buffer[1500];
    for (;;) {
        Held query{};
        socklen_t length = sizeof query.peer;
        const ssize_t n = ::recvfrom(m_udp, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&query.peer), &length);
        // On the nonblocking socket this ends the loop once the queue is drained. Every datagram
        // counts toward m_udpQueries, silent ones included.
        if (n < 0)
            return;
        ++m_udpQueries;
        bool silent = false;
        query.bytes = reply(std::string(buffer, std::size_t(n)), false, silent);
        if (!silent)
            held.push_back(std::move(query));
    }
}

void LoopbackDnsServer::readTcp(TcpClient& client)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
        // At end of stream or on a real error the client is closed at once, and any complete
        // frames still in its buffer go unanswered.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(client.fd);
            client.fd = -1;
            return;
        }
        if (n < 0)
            break;
        client.buffer.append(buffer, std::size_t(n));
    }
    // Each message carries a 2-byte big-endian length. An incomplete one stays in the buffer until
    // more bytes arrive.
    while (client.buffer.size() >= 2) {
        const std::size_t length =
            std::size_t(std::uint8_t(client.buffer[0])) << 8 | std::uint8_t(client.buffer[1]);
        if (client.buffer.size() < 2 + length)
            break;
        ++m_tcpQueries;
        bool silent = false;
        const std::string answer = reply(client.buffer.substr(2, length), true, silent);
        client.buffer.erase(0, 2 + length);
        if (silent)
            continue;
        std::string framed;
        put16(framed, unsigned(answer.size()));
        framed += answer;
        // Small answers on loopback: the socket buffer takes them whole.
        if (::send(client.fd, framed.data(), framed.size(), MSG_NOSIGNAL) < 0)
            break;
    }
}

void LoopbackDnsServer::serve()
{
    using Clock = std::chrono::steady_clock;
    std::vector<Held> held;
    std::vector<TcpClient> clients;
    Clock::time_point lastQuery = Clock::now();
    for (;;) {
        // The list is rebuilt on each pass because clients come and go. Slots 0 to 2 are fixed,
        // and slot i from 3 on belongs to clients[i - 3].
        std::vector<pollfd> fds = {
            {m_wake, POLLIN, 0}, {m_udp, POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const TcpClient& client : clients)
            fds.push_back({client.fd, POLLIN, 0});
        // While answers are held, poll wakes after 50 ms so the idle flush below can run.
        const int timeout = held.empty() ? -1 : kIdleFlushMs;
        if ((::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) || fds[0].revents)
            break;
        if (fds[1].revents) {
            const std::size_t before = held.size();
            readUdp(held);
            // Only queries that will be answered reset the idle clock.
            if (held.size() > before)
                lastQuery = Clock::now();
            if (int(held.size()) > m_maxPending)
                m_maxPending = int(held.size());
        }
        if (fds[2].revents) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0)
                clients.push_back({fd, {}});
        }
        for (std::size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents)
                readTcp(clients[i - 3]);
        }
        // Closed clients are removed only after the loop, so the slot-to-client mapping holds
        // while it runs.
        std::erase_if(clients, [](const TcpClient& client) { return client.fd < 0; });

        const bool idle = Clock::now() - lastQuery >= std::chrono::milliseconds(kIdleFlushMs);
        // With holdUntil 0 this is true on every pass, so answers go out at once. With holdUntil
        // 8, eight waiting queries are sent together, or fewer after 50 ms without a new one. The
        // results of sendto are ignored.
        if (int(held.size()) >= m_holdUntil || idle) {
            for (const Held& answer : held) {
                ::sendto(m_udp, answer.bytes.data(), answer.bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&answer.peer), sizeof answer.peer);
            }
            held.clear();
        }
    }
    for (const TcpClient& client : clients)
        ::close(client.fd);
}

} // namespace dns_test
