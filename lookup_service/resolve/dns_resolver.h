#pragma once

// A records of many names through DNS with c-ares: one thread, a bounded number of queries in
// flight, the system's servers (/etc/resolv.conf) unless told otherwise.

#include "lookup_service/resolve/dns_channel.h"
#include "lookup_service/resolve/name_list.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace lookup {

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

// A list's answer as a supply: while it has nothing ready, its fd tells when it may have.
NameSupply supplyOf(NameList::Next next, int waitFd);

struct ResolverOptions : DnsChannelOptions
{
    int concurrency = 256; // queries in flight at most
};

class DnsResolver final
{
public:
    // Throws DnsError when c-ares cannot start or the servers are not understood.
    explicit DnsResolver(const ResolverOptions& options);

    // Asks for the A records of every name `next` gives, keeping at most `concurrency` queries
    // in flight, and hands each answer to `done`, on this thread; answers keep coming in while
    // the source has no name ready. `tick` runs at least every 100 ms; when it returns false the
    // queries in flight are dropped and run returns (names not yet answered get no answer).
    void run(const std::function<NameSupply(std::string&)>& next,
             const std::function<void(const DnsAnswer&)>& done, const std::function<bool()>& tick);

    int inFlight() const { return m_channel.pending(); }

private:
    DnsChannel m_channel;
    int m_concurrency;
};

} // namespace lookup
