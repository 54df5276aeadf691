#include "lookup_service/discover/discovery.h"

#include "lookup_service/discover/certificate_names.h"
#include "lookup_service/import/domain_names.h"

#include <algorithm>

namespace lookup {
namespace {

constexpr int kMaxWaitMs = 100;

} // namespace

struct Discovery::Work
{
    std::uint32_t address = 0;
    int waiting = 0; // the PTR query, handshakes, then confirmations
    bool withTls = false;
    bool done = false;
    std::vector<std::unique_ptr<TlsProbe>> probes;
    std::vector<std::pair<std::string, std::size_t>> candidates; // name, source index
};

Discovery::Discovery(const DiscoveryOptions& options) : m_options(options), m_dns(options.dns)
{
    m_options.concurrency = std::max(1, options.concurrency);
    m_options.dnsInFlight = std::max(1, options.dnsInFlight);
    m_sources.push_back("ptr");
    for (const std::uint16_t port : options.ports)
        m_sources.push_back("tls:" + std::to_string(port));
}

Discovery::~Discovery()
{
    m_dns.cancel();
}

void Discovery::start(std::uint32_t address)
{
    m_work.push_back(std::make_unique<Work>());
    Work& work = *m_work.back();
    work.address = address;
    work.waiting = 1 + int(m_options.ports.size());
    const auto deadline = TlsProbe::Clock::now() + std::chrono::milliseconds(m_options.timeoutMs);
    for (const std::uint16_t port : m_options.ports)
        work.probes.push_back(std::make_unique<TlsProbe>(m_tls, address, port, deadline));
    m_dns.askNames(address, [this, &work](DnsOutcome outcome, std::span<const std::string> names) {
        if (outcome == DnsOutcome::Answered)
            addCandidates(work, names, 0, true);
        else
            ++m_counts.noPtr;
        --work.waiting;
        settle(work);
    });
    // A connection refused at once has no socket left to wait for.
    std::erase_if(work.probes, [this, &work](const std::unique_ptr<TlsProbe>& probe) {
        if (probe->outcome() == TlsProbe::Outcome::Pending)
            return false;
        probeDone(work, *probe);
        return true;
    });
}

void Discovery::addCandidates(Work& work, std::span<const std::string> names, std::size_t source,
                              bool normalise)
{
    for (const std::string& name : names) {
        if (normalise && normaliseNameInto(name, m_name) != nullptr) {
            ++m_counts.notHostName;
            continue;
        }
        work.candidates.emplace_back(normalise ? m_name : name, source);
    }
}

void Discovery::probeDone(Work& work, const TlsProbe& probe)
{
    switch (probe.outcome()) {
    case TlsProbe::Outcome::Certificate: {
        work.withTls = true;
        const CertificateNames found = certificateNames(*probe.certificate());
        m_counts.wildcards += found.wildcards;
        m_counts.notHostName += found.rejected;
        m_counts.overLimit += found.overLimit;
        const auto port = std::find(m_options.ports.begin(), m_options.ports.end(), probe.port());
        addCandidates(work, found.names, 1 + std::size_t(port - m_options.ports.begin()), false);
        break;
    }
    case TlsProbe::Outcome::Refused:
        ++m_counts.refused;
        break;
    case TlsProbe::Outcome::Timeout:
        ++m_counts.timeout;
        break;
    case TlsProbe::Outcome::HandshakeFailed:
    case TlsProbe::Outcome::Pending:
        ++m_counts.handshakeFailed;
        break;
    }
    --work.waiting;
    settle(work);
}

void Discovery::settle(Work& work)
{
    if (work.waiting == 0 && !work.done)
        confirm(work);
}

// Each name once, from the first source that gave it.
void Discovery::confirm(Work& work)
{
    auto& candidates = work.candidates;
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     candidates.end());
    if (candidates.size() > kMaxCandidatesPerAddress) {
        m_counts.overLimit += std::int64_t(candidates.size() - kMaxCandidatesPerAddress);
        candidates.resize(kMaxCandidatesPerAddress);
    }
    m_counts.candidates += std::int64_t(candidates.size());
    if (candidates.empty()) {
        finish(work);
        return;
    }
    work.waiting = int(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        m_waitingNames.emplace_back(&work, i);
    askWaitingNames();
}

void Discovery::askWaitingNames()
{
    while (!m_waitingNames.empty() && m_dns.pending() < m_options.dnsInFlight) {
        Work* const work = m_waitingNames.front().first;
        const std::size_t i = m_waitingNames.front().second;
        m_waitingNames.pop_front();
        m_dns.askAddresses(work->candidates[i].first, [this, work, i](DnsOutcome outcome,
                                                                      std::span<const std::uint32_t>
                                                                          addresses) {
            if (outcome == DnsOutcome::Answered &&
                std::binary_search(addresses.begin(), addresses.end(), work->address)) {
                ++m_counts.confirmed;
                (*m_found)({work->address, work->candidates[i].first, work->candidates[i].second});
            }
            if (--work->waiting == 0)
                finish(*work);
        });
    }
}

void Discovery::finish(Work& work)
{
    work.done = true;
    ++m_counts.addresses;
    m_counts.withTls += work.withTls ? 1 : 0;
    if (m_finished)
        m_finished(work.address);
}

// Until a socket is ready, a handshake's deadline, c-ares' next time-out, or the input.
void Discovery::wait(int inputFd)
{
    m_fds.clear();
    int waitMs = m_dns.watch(m_fds, kMaxWaitMs);
    const std::size_t dnsSockets = m_fds.size();
    auto now = TlsProbe::Clock::now();
    for (const auto& work : m_work) {
        for (const auto& probe : work->probes) {
            m_fds.push_back(probe->watch());
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(probe->deadline() - now);
            waitMs = std::clamp(int(left.count()), 0, waitMs);
        }
    }
    if (inputFd >= 0)
        m_fds.push_back({inputFd, POLLIN, 0});
    if (::poll(m_fds.data(), m_fds.size(), waitMs) < 0) {
        for (pollfd& fd : m_fds)
            fd.revents = 0;
    }
    now = TlsProbe::Clock::now();
    std::size_t at = dnsSockets;
    for (const auto& work : m_work) {
        for (std::size_t i = 0; i < work->probes.size(); ++at) {
            TlsProbe& probe = *work->probes[i];
            probe.advance(m_fds[at].revents, now);
            if (probe.outcome() == TlsProbe::Outcome::Pending) {
                ++i;
                continue;
            }
            const std::unique_ptr<TlsProbe> ended = std::move(work->probes[i]);
            work->probes.erase(work->probes.begin() + std::ptrdiff_t(i));
            probeDone(*work, *ended);
        }
    }
    m_dns.process({m_fds.data(), dnsSockets});
    askWaitingNames();
}

void Discovery::run(const std::function<NameSupply(std::uint32_t& address)>& next,
                    const std::function<void(const ConfirmedName&)>& found,
                    const std::function<bool()>& tick)
{
    m_found = &found;
    bool more = true;
    const auto dropAll = [this] {
        m_dns.cancel();
        m_waitingNames.clear();
        m_work.clear();
    };
    try {
        for (;;) {
            int inputFd = -1;
            while (more && int(m_work.size()) < m_options.concurrency) {
                std::uint32_t address = 0;
                const NameSupply supply = next(address);
                if (supply.kind == NameSupply::Name) {
                    start(address);
                    continue;
                }
                more = supply.kind == NameSupply::Later;
                inputFd = supply.fd;
                break;
            }
            std::erase_if(m_work, [](const std::unique_ptr<Work>& work) { return work->done; });
            if ((!more && m_work.empty()) || !tick())
                break;
            wait(inputFd);
            std::erase_if(m_work, [](const std::unique_ptr<Work>& work) { return work->done; });
        }
    } catch (...) {
        dropAll();
        throw;
    }
    dropAll();
}

} // namespace lookup
