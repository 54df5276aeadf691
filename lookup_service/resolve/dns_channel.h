#pragma once

// One c-ares channel driven by its owner's poll loop: A and PTR queries with a callback each, the
// sockets to watch, and the time c-ares wants to be called back at the latest. Callbacks run on
// the owner's thread, from process().

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>

struct ares_channeldata;

namespace lookup {

class DnsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class DnsOutcome
{
    Answered,  // one record or more
    NoAddress, // the name exists but has no record of the type (NOERROR, no data)
    NxDomain,
    ServFail,
    Timeout,
    Other, // refused, malformed answer, connection refused, ...
};

struct DnsChannelOptions
{
    // "ADDRESS:PORT,..." instead of the system's servers; "" = /etc/resolv.conf.
    std::string servers;
    // Per try; c-ares doubles it for each further round over the servers.
    int timeoutMs = 2000;
    int tries = 2;
};

class DnsChannel final
{
public:
    // Addresses in host order, sorted, without repeats.
    using AddressesDone = std::function<void(DnsOutcome, std::span<const std::uint32_t>)>;
    // Names as the records give them.
    using NamesDone = std::function<void(DnsOutcome, std::span<const std::string>)>;

    // Throws DnsError when c-ares cannot start or the servers are not understood.
    explicit DnsChannel(const DnsChannelOptions& options);
    ~DnsChannel();
    DnsChannel(const DnsChannel&) = delete;
    DnsChannel& operator=(const DnsChannel&) = delete;

    // The A records of a name; a CNAME chain is followed.
    void askAddresses(const std::string& name, AddressesDone done);
    // The PTR records of an address (host order), asked under in-addr.arpa.
    void askNames(std::uint32_t address, NamesDone done);
    int pending() const { return m_pending; }

    // Appends c-ares' sockets to fds; returns the wait in ms until c-ares must be called again,
    // at most longestMs.
    int watch(std::vector<pollfd>& fds, int longestMs) const;
    // Serves the ready sockets among fds (others are passed over) and the time-outs that came.
    // An exception thrown by a callback is thrown from here, once the channel is consistent.
    void process(std::span<const pollfd> fds);
    // Drops every query in flight without calling back.
    void cancel();

private:
    struct Query;
    static void onSocketState(void* self, int fd, int readable, int writable);
    static void onAnswer(void* query, int status, int timeouts, unsigned char* answer, int length);
    void submit(const std::string& name, int type, Query* query);

    ares_channeldata* m_channel = nullptr;
    int m_pending = 0;
    bool m_cancelling = false;
    struct Socket
    {
        int fd;
        bool readable;
        bool writable;
    };
    std::vector<Socket> m_sockets;
    std::exception_ptr m_failure; // thrown by a callback inside c-ares
};

} // namespace lookup
