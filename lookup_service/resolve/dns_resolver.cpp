/*
 * Resolves a stream of names on one thread. Each round tops up the channel with names from the
 * source to the concurrency limit. It then polls c-ares' sockets together with the source's input
 * fd and lets the channel handle whatever became ready.
 */
#include "lookup_service/resolve/dns_resolver.h"

#include <algorithm>
#include <poll.h>

namespace lookup {
namespace {

// This caps every poll wait, which is what makes tick run at least this often.
constexpr int kMaxWaitMs = 100;

} // namespace

NameSupply supplyOf(NameList::Next next, int waitFd)
{
    switch (next) {
    case NameList::Next::Name:
        return NameSupply{NameSupply::Name};
    case NameList::Next::Later:
        return NameSupply{NameSupply::Later, waitFd};
    case NameList::Next::End:
        break;
    }
    return NameSupply{NameSupply::End};
}

DnsResolver::DnsResolver(const ResolverOptions& options)
    : m_channel(options), m_concurrency(std::max(1, options.concurrency))
{
}

void DnsResolver::run(const std::function<NameSupply(std::string&)>& next,
                      const std::function<void(const DnsAnswer&)>& done,
                      const std::function<bool()>& tick)
{
    bool more = true;
    std::string name;
    std::vector<pollfd> fds;
    try {
        for (;;) {
            int inputFd = -1;
            // Topping up stops at the first supply that is not a name. more turns false only on
            // End, and inputFd is reset each round so a stale fd is never polled.
            while (more && m_channel.pending() < m_concurrency) {
                const NameSupply supply = next(name);
                if (supply.kind != NameSupply::Name) {
                    more = supply.kind == NameSupply::Later;
                    inputFd = supply.fd;
                    break;
                }
                m_channel.askAddresses(
                    name, [&done, name](DnsOutcome outcome, std::span<const std::uint32_t> found) {
                        done(DnsAnswer{name, outcome, found});
                    });
            }
            if ((!more && m_channel.pending() == 0) || !tick())
                break;
            // Until a socket of c-ares' or the name source's input is ready, or a time-out.
            fds.clear();
            const int waitMs = m_channel.watch(fds, kMaxWaitMs);
            if (inputFd >= 0)
                fds.push_back({inputFd, POLLIN, 0});
            // After a failed poll (an interrupt, for one) fds is cleared, so process only handles
            // time-outs.
            if (::poll(fds.data(), fds.size(), waitMs) < 0)
                fds.clear();
            m_channel.process(fds);
        }
    } catch (...) {
        // Queries are cancelled on every exit, because their callbacks hold a reference to this
        // call's `done`.
        m_channel.cancel();
        throw;
    }
    m_channel.cancel();
}

} // namespace lookup
