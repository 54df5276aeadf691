/*
 * Wraps one c-ares channel so that an outside poll loop can drive it. Each query is a heap Query
 * holding its callback, handed to ares_query and freed in onAnswer. c-ares reports the sockets it
 * wants through onSocketState into m_sockets. watch() turns those into pollfds with a wait limit,
 * and process() feeds the ready ones to ares_process_fd, which runs onAnswer. m_pending counts
 * queries submitted but not yet called back. An exception from a user callback is parked in
 * m_failure and rethrown by process().
 */
#include "lookup_service/resolve/dns_channel.h"

#include <ares.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <utility>

namespace lookup {

// A query's state from submit until onAnswer frees it. askAddresses sets only addressesDone and
// askNames sets only namesDone, and onAnswer picks the reply parser by which of the two is set.
struct DnsChannel::Query
{
    DnsChannel* owner = nullptr;
    std::string name;
    std::uint32_t address = 0; // of a PTR query
    AddressesDone addressesDone;
    NamesDone namesDone;
};

namespace {

constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr int kTypePtr = 12;

// The library is started once per process; the status is kept, so every later channel throws as
// well if that start failed.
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
    case ARES_SUCCESS:
        return DnsOutcome::Answered;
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

// Follows the CNAME chain of the answer and keeps the A records at its end.
int readAddresses(unsigned char* answer, int length, std::vector<std::uint32_t>& out)
{
    // The hostent addresses are in network order; memcpy avoids alignment assumptions, and ntohl
    // gives host order. The list is then sorted and deduplicated as AddressesDone promises. On a
    // parse failure the status is returned and out is left empty.
    hostent* host = nullptr;
    const int status = ares_parse_a_reply(answer, length, &host, nullptr, nullptr);
    if (status != ARES_SUCCESS)
        return status;
    for (char** entry = host->h_addr_list; entry && *entry; ++entry) {
        std::uint32_t address = 0;
        std::memcpy(&address, *entry, sizeof address);
        out.push_back(ntohl(address));
    }
    ares_free_hostent(host);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return ARES_SUCCESS;
}

// c-ares gives the last PTR name as the host name and every one of them as an alias.
int readPointers(unsigned char* answer, int length, std::uint32_t address,
                 std::vector<std::string>& out)
{
    // ares_parse_ptr_reply is given the queried address in network order.
    const std::uint32_t network = htonl(address);
    hostent* host = nullptr;
    const int status =
        ares_parse_ptr_reply(answer, length, &network, sizeof network, AF_INET, &host);
    if (status != ARES_SUCCESS)
        return status;
    if (host->h_name)
        out.emplace_back(host->h_name);
    for (char** alias = host->h_aliases; alias && *alias; ++alias)
        out.emplace_back(*alias);
    ares_free_hostent(host);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return ARES_SUCCESS;
}

// The octets are reversed for in-addr.arpa: host-order 0xC0000201 gives "1.2.0.192.in-addr.arpa".
std::string reverseName(std::uint32_t address)
{
    return std::to_string(address & 0xFF) + "." + std::to_string(address >> 8 & 0xFF) + "." +
           std::to_string(address >> 16 & 0xFF) + "." + std::to_string(address >> 24) +
           ".in-addr.arpa";
}

} // namespace

// The callback is a captureless lambda, so it converts to a plain function pointer. The data
// pointer is this, which is why the channel cannot be copied. Timeout and tries are raised to at
// least 1. Only the fields named in mask are read by ares_init_options.
DnsChannel::DnsChannel(const DnsChannelOptions& options)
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
    // Hundreds of answers can arrive between two polls; the default buffer drops some, and
    // each dropped one waits for a time-out.
    settings.socket_receive_buffer_size = 1 << 20;
    const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS |
                     ARES_OPT_SOCK_RCVBUF;
    int status = ares_init_options(&m_channel, &settings, mask);
    if (status != ARES_SUCCESS)
        throw DnsError(std::string("cannot set up DNS: ") + ares_strerror(status));
    if (!options.servers.empty()) {
        status = ares_set_servers_ports_csv(m_channel, options.servers.c_str());
        if (status != ARES_SUCCESS) {
            // A constructor that throws runs no destructor, so the channel is destroyed here.
            ares_destroy(m_channel);
            throw DnsError("DNS server '" + options.servers + "' not understood (ADDRESS:PORT)");
        }
    }
}

DnsChannel::~DnsChannel()
{
    // ares_destroy calls back every query still in flight. Each callback must free its Query but
    // report nothing, and m_cancelling tells onAnswer so.
    m_cancelling = true;
    ares_destroy(m_channel);
}

// m_sockets keeps one entry per fd. Neither readable nor writable means c-ares is done with the
// socket, so it is removed; otherwise its entry is updated or added.
void DnsChannel::onSocketState(void* self, int fd, int readable, int writable)
{
    auto& sockets = static_cast<DnsChannel*>(self)->m_sockets;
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

void DnsChannel::onAnswer(void* arg, int status, int, unsigned char* answer, int length)
{
    // Ownership of the Query passes to the unique_ptr, so every return frees it. m_pending drops
    // before any check, which keeps pending() right for dropped answers too.
    const std::unique_ptr<Query> query(static_cast<Query*>(arg));
    DnsChannel& self = *query->owner;
    --self.m_pending;
    // Dropped on purpose (cancel, shutdown): no answer to report.
    if (status == ARES_ECANCELLED || status == ARES_EDESTRUCTION || self.m_cancelling)
        return;
    // c-ares is C: nothing may unwind through it.
    try {
        // Once a callback has thrown, later answers up to the rethrow in process() are discarded
        // unreported.
        if (self.m_failure)
            return;
        if (query->addressesDone) {
            std::vector<std::uint32_t> addresses;
            if (status == ARES_SUCCESS)
                status = readAddresses(answer, length, addresses);
            DnsOutcome outcome = outcomeOf(status);
            // A successful reply that yields no address is reported as NoAddress, so Answered
            // always comes with at least one record.
            if (outcome == DnsOutcome::Answered && addresses.empty())
                outcome = DnsOutcome::NoAddress;
            query->addressesDone(outcome, addresses);
        } else {
            std::vector<std::string> names;
            if (status == ARES_SUCCESS)
                status = readPointers(answer, length, query->address, names);
            DnsOutcome outcome = outcomeOf(status);
            if (outcome == DnsOutcome::Answered && names.empty())
                outcome = DnsOutcome::NoAddress;
            query->namesDone(outcome, names);
        }
    } catch (...) {
        self.m_failure = std::current_exception();
    }
}

// The name is stored in the Query, whose lifetime spans the ares_query call.
void DnsChannel::submit(const std::string& name, int type, Query* query)
{
    query->owner = this;
    query->name = name;
    ++m_pending;
    // May call back at once (a name c-ares cannot encode); the count is already right for that.
    ares_query(m_channel, query->name.c_str(), kClassIn, type, onAnswer, query);
}

void DnsChannel::askAddresses(const std::string& name, AddressesDone done)
{
    auto* query = new Query;
    query->addressesDone = std::move(done);
    submit(name, kTypeA, query);
}

void DnsChannel::askNames(std::uint32_t address, NamesDone done)
{
    auto* query = new Query;
    query->address = address;
    query->namesDone = std::move(done);
    submit(reverseName(address), kTypePtr, query);
}

int DnsChannel::watch(std::vector<pollfd>& fds, int longestMs) const
{
    for (const Socket& socket : m_sockets) {
        fds.push_back({socket.fd,
                       short((socket.readable ? POLLIN : 0) | (socket.writable ? POLLOUT : 0)), 0});
    }
    // The limit is split into a timeval: 1500 ms becomes {1 s, 500000 us}.
    timeval longest{longestMs / 1000, longestMs % 1000 * 1000};
    timeval left{};
    // ares_timeout returns whichever is sooner, longest or c-ares' own next time-out in left.
    const timeval* limit = ares_timeout(m_channel, &longest, &left);
    // Microseconds are rounded up, so poll never wakes before the time-out is due: 1500 us waits 2
    // ms.
    return int(limit->tv_sec * 1000 + (limit->tv_usec + 999) / 1000);
}

void DnsChannel::process(std::span<const pollfd> fds)
{
    // Descriptors that belong to the name source or to other owners are skipped.
    bool served = false;
    for (const pollfd& fd : fds) {
        if (fd.revents == 0)
            continue;
        const bool ours = std::any_of(m_sockets.begin(), m_sockets.end(),
                                      [&fd](const Socket& s) { return s.fd == fd.fd; });
        if (!ours)
            continue;
        // POLLERR and POLLHUP count as both readable and writable, so c-ares meets the error on
        // either path.
        const bool in = fd.revents & (POLLIN | POLLERR | POLLHUP);
        const bool out = fd.revents & (POLLOUT | POLLERR | POLLHUP);
        ares_process_fd(m_channel, in ? fd.fd : ARES_SOCKET_BAD, out ? fd.fd : ARES_SOCKET_BAD);
        served = true;
    }
    if (!served)
        ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs only
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void DnsChannel::cancel()
{
    // m_cancelling is set around ares_cancel so that the ARES_ECANCELLED callbacks report nothing.
    // It is cleared afterwards and any parked failure is dropped, so the channel can be used for a
    // new run.
    m_cancelling = true;
    ares_cancel(m_channel);
    m_cancelling = false;
    m_failure = nullptr;
}

} // namespace lookup
