#include "lookup_service/resolve/dns_resolver.h"

#include <ares.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <utility>

namespace lookup {

struct DnsResolver::Query
{
    DnsResolver* owner = nullptr;
    std::string name;
};

namespace {

constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr int kMaxWaitMs = 100;

void startLibrary()
{
    static std::once_flag once;
    static int status = ARES_SUCCESS;
    std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
    if (status != ARES_SUCCESS)
        throw DnsError(std::string("c-ares cannot start: ") + ares_strerror(status));
}

DnsOutcome outcomeOf(int status)
{
    switch (status) {
    case ARES_ENODATA:
        return DnsOutcome::NoAddress;
    case ARES_ENOTFOUND:
        return DnsOutcome::NxDomain;
    case ARES_ESERVFAIL:
        return DnsOutcome::ServFail;
    case ARES_ETIMEOUT:
        return DnsOutcome::Timeout;
    default:
        return DnsOutcome::Other;
    }
}

} // namespace

DnsResolver::DnsResolver(const ResolverOptions& options)
    : m_concurrency(std::max(1, options.concurrency))
{
    startLibrary();
    ares_options settings{};
    settings.sock_state_cb = [](void* self, ares_socket_t fd, int readable, int writable) {
        onSocketState(self, fd, readable, writable);
    };
    settings.sock_state_cb_data = this;
    settings.timeout = std::max(1, options.timeoutMs);
    settings.tries = std::max(1, options.tries);
    // Without it c-ares 1.18 retries a SERVFAIL or REFUSED and then reports "could not contact
    // DNS servers", so the kinds of failure could not be told apart. A SERVFAIL is final for
    // the name anyway: the recursive server has already tried the name's own servers.
    settings.flags = ARES_FLAG_NOCHECKRESP;
    const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
    int status = ares_init_options(&m_channel, &settings, mask);
    if (status != ARES_SUCCESS)
        throw DnsError(std::string("cannot set up DNS: ") + ares_strerror(status));
    if (!options.servers.empty()) {
        status = ares_set_servers_ports_csv(m_channel, options.servers.c_str());
        if (status != ARES_SUCCESS) {
            ares_destroy(m_channel);
            throw DnsError("DNS server '" + options.servers + "' not understood (ADDRESS:PORT)");
        }
    }
    m_queries.reserve(std::size_t(m_concurrency));
    for (int i = 0; i < m_concurrency; ++i) {
        m_queries.push_back(std::make_unique<Query>());
        m_queries.back()->owner = this;
        m_freeQueries.push_back(m_queries.back().get());
    }
}

DnsResolver::~DnsResolver()
{
    m_done = nullptr;
    ares_destroy(m_channel);
}

void DnsResolver::onSocketState(void* self, int fd, int readable, int writable)
{
    auto& sockets = static_cast<DnsResolver*>(self)->m_sockets;
    const auto it =
        std::find_if(sockets.begin(), sockets.end(), [fd](const Socket& s) { return s.fd == fd; });
    if (!readable && !writable) {
        if (it != sockets.end())
            sockets.erase(it);
    } else if (it != sockets.end()) {
        *it = {fd, readable != 0, writable != 0};
    } else {
        sockets.push_back({fd, readable != 0, writable != 0});
    }
}

void DnsResolver::onAnswer(void* arg, int status, int, unsigned char* answer, int length)
{
    Query& query = *static_cast<Query*>(arg);
    DnsResolver& self = *query.owner;
    --self.m_inFlight;
    self.m_freeQueries.push_back(&query);
    // Dropped on purpose (stop, shutdown): no answer to report.
    if (status == ARES_ECANCELLED || status == ARES_EDESTRUCTION || !self.m_done)
        return;

    DnsAnswer result;
    result.name = query.name;
    self.m_addresses.clear();
    if (status == ARES_SUCCESS) {
        // Follows the CNAME chain of the answer and keeps the A records at its end.
        hostent* host = nullptr;
        status = ares_parse_a_reply(answer, length, &host, nullptr, nullptr);
        if (status == ARES_SUCCESS) {
            for (char** entry = host->h_addr_list; entry && *entry; ++entry) {
                std::uint32_t address = 0;
                std::memcpy(&address, *entry, sizeof address);
                self.m_addresses.push_back(ntohl(address));
            }
            ares_free_hostent(host);
            std::sort(self.m_addresses.begin(), self.m_addresses.end());
            self.m_addresses.erase(std::unique(self.m_addresses.begin(), self.m_addresses.end()),
                                   self.m_addresses.end());
        }
    }
    if (status == ARES_SUCCESS)
        result.outcome = self.m_addresses.empty() ? DnsOutcome::NoAddress : DnsOutcome::Answered;
    else
        result.outcome = outcomeOf(status);
    result.addresses = self.m_addresses;
    // c-ares is C: nothing may unwind through it.
    try {
        if (!self.m_failure)
            (*self.m_done)(result);
    } catch (...) {
        self.m_failure = std::current_exception();
    }
}

void DnsResolver::submit(std::string name)
{
    Query* query = m_freeQueries.back();
    m_freeQueries.pop_back();
    query->name = std::move(name);
    ++m_inFlight;
    // May call back at once (a name c-ares cannot encode); the count is already right for that.
    ares_query(m_channel, query->name.c_str(), kClassIn, kTypeA, onAnswer, query);
}

// Until a socket of c-ares' or the name source's input is ready, or c-ares' next time-out.
void DnsResolver::wait(int inputFd)
{
    std::vector<pollfd> fds;
    fds.reserve(m_sockets.size() + 1);
    for (const Socket& socket : m_sockets) {
        fds.push_back({socket.fd,
                       short((socket.readable ? POLLIN : 0) | (socket.writable ? POLLOUT : 0)), 0});
    }
    if (inputFd >= 0)
        fds.push_back({inputFd, POLLIN, 0});
    timeval longest{0, kMaxWaitMs * 1000};
    timeval left{};
    const timeval* limit = ares_timeout(m_channel, &longest, &left);
    const int ms = int(limit->tv_sec * 1000 + (limit->tv_usec + 999) / 1000);
    const int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready <= 0) {
        ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs only
        return;
    }
    for (const pollfd& fd : fds) {
        if (fd.revents == 0 || fd.fd == inputFd)
            continue;
        const bool in = fd.revents & (POLLIN | POLLERR | POLLHUP);
        const bool out = fd.revents & (POLLOUT | POLLERR | POLLHUP);
        ares_process_fd(m_channel, in ? fd.fd : ARES_SOCKET_BAD, out ? fd.fd : ARES_SOCKET_BAD);
    }
}

void DnsResolver::rethrowFailure()
{
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void DnsResolver::run(const std::function<NameSupply(std::string&)>& next,
                      const std::function<void(const DnsAnswer&)>& done,
                      const std::function<bool()>& tick)
{
    m_done = &done;
    bool more = true;
    std::string name;
    try {
        for (;;) {
            int inputFd = -1;
            while (more && m_inFlight < m_concurrency) {
                const NameSupply supply = next(name);
                if (supply.kind == NameSupply::Name) {
                    submit(std::move(name));
                } else {
                    more = supply.kind == NameSupply::Later;
                    inputFd = supply.fd;
                    break;
                }
            }
            rethrowFailure();
            if ((!more && m_inFlight == 0) || !tick())
                break;
            wait(inputFd);
            rethrowFailure();
        }
    } catch (...) {
        stopAll();
        throw;
    }
    stopAll();
}

void DnsResolver::stopAll()
{
    m_done = nullptr;
    m_failure = nullptr;
    ares_cancel(m_channel);
}

} // namespace lookup
