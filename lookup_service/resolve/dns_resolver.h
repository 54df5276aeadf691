#pragma once

// A records of many names through DNS with c-ares: one thread, a bounded number of queries in
// flight, the system's servers (/etc/resolv.conf) unless told otherwise.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct ares_channeldata;

namespace lookup {

class DnsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class DnsOutcome
{
    Answered,  // one address or more
    NoAddress, // the name exists but has no A record (NOERROR, no data)
    NxDomain,
    ServFail,
    Timeout,
    Other, // refused, malformed answer, connection refused, ...
};

struct DnsAnswer
{
    std::string_view name;
    DnsOutcome outcome = DnsOutcome::Other;
    std::span<const std::uint32_t> addresses; // host order, as the store keeps them
};

// What a name source has for the resolver.
struct NameSupply
{
    enum Kind
    {
        Name,  // the name was stored
        Later, // none ready yet; ask again once `fd` is readable
        End,   // none any more
    };
    Kind kind = End;
    int fd = -1;
};

struct ResolverOptions
{
    int concurrency = 256; // queries in flight at most
    // "ADDRESS:PORT,..." instead of the system's servers; "" = /etc/resolv.conf.
    std::string servers;
    // Per try; c-ares doubles it for each further round over the servers.
    int timeoutMs = 2000;
    int tries = 2;
};

class DnsResolver final
{
public:
    // Throws DnsError when c-ares cannot start or the servers are not understood.
    explicit DnsResolver(const ResolverOptions& options);
    ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    // Asks for the A records of every name `next` gives, keeping at most `concurrency` queries
    // in flight, and hands each answer to `done`, on this thread; answers keep coming in while
    // the source has no name ready. `tick` runs at least every 100 ms; when it returns false the
    // queries in flight are dropped and run returns (names not yet answered get no answer).
    void run(const std::function<NameSupply(std::string&)>& next,
             const std::function<void(const DnsAnswer&)>& done, const std::function<bool()>& tick);

    int inFlight() const { return m_inFlight; }

private:
    struct Query;
    static void onSocketState(void* self, int fd, int readable, int writable);
    static void onAnswer(void* query, int status, int timeouts, unsigned char* answer, int length);
    void submit(std::string name);
    void wait(int inputFd);
    void rethrowFailure();
    void stopAll();

    ares_channeldata* m_channel = nullptr;
    int m_concurrency;
    int m_inFlight = 0;
    std::vector<Query*> m_freeQueries;
    std::vector<std::unique_ptr<Query>> m_queries;
    struct Socket
    {
        int fd;
        bool readable;
        bool writable;
    };
    std::vector<Socket> m_sockets;
    const std::function<void(const DnsAnswer&)>* m_done = nullptr;
    std::vector<std::uint32_t> m_addresses;
    std::exception_ptr m_failure; // thrown by `done` inside a c-ares callback
};

} // namespace lookup
