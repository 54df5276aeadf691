/*
 * Worker threads call beforeListing, which under m_mutex checks that an address is due, allowed,
 * within the concurrency limit and the client's tokens, then queues it, writes a byte to the wake
 * pipe and waits on m_done. The discovery thread started in the constructor runs Discovery, whose
 * supplier drains the pipe and pops queued addresses; confirmed names collect in m_found. When an
 * address finishes, finished() writes its pairs to the store one source at a time, moves the
 * address from m_inFlight to m_written with its pair count, and wakes the waiters. m_found,
 * m_discovery, m_writer and m_sourceIds are used without the lock; the rest of the shared state is
 * guarded by m_mutex.
 */
#include "lookup_service/serve/live_discovery.h"

#include "lookup_service/base/utc_time.h"
#include "lookup_service/import/domain_names.h"
#include "lookup_service/job/row_runs.h"
#include "lookup_service/location/special_ranges.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace lookup {
namespace {

// Memory stays bounded however many addresses and clients come: past this, stale entries go.
constexpr std::size_t kMaxRemembered = 100'000;

// Does nothing until the map passes kMaxRemembered; then stale entries go, and if that still
// leaves too many, all of them go.
template <typename Map, typename Stale> void forgetStale(Map& map, Stale stale)
{
    if (map.size() <= kMaxRemembered)
        return;
    std::erase_if(map, stale);
    if (map.size() > kMaxRemembered)
        map.clear();
}

} // namespace

LiveDiscovery::LiveDiscovery(Store& store, LiveDiscoveryOptions options)
    : m_store(store), m_options(std::move(options)),
      m_discovery(std::make_unique<Discovery>(m_options.discovery)), m_writer(store.writer()),
      m_sourceIds(m_discovery->sources().size(), 0)
{
    if (!m_options.clock)
        m_options.clock = unixNow;
    // Non-blocking, so the drain loop in run() stops once the pipe is empty instead of blocking.
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "discovery: pipe");
    m_discovery->onFinished([this](std::uint32_t ip) { finished(ip); });
    // Started last, once the pipe and the finished callback that run() depends on are set up.
    m_thread = std::thread([this] { run(); });
}

LiveDiscovery::~LiveDiscovery()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_done.notify_all();
    // The byte wakes a discovery loop waiting on the pipe so that it sees m_stop; notify_all above
    // releases waiting workers.
    [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], "x", 1);
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

LiveDiscoveryCounts LiveDiscovery::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

bool LiveDiscovery::due(std::uint32_t ip, const ListingPage& page, std::int64_t now)
{
    // An address tried within afterSeconds is not tried again, even if it gave nothing.
    if (const auto tried = m_attempts.find(ip);
        tried != m_attempts.end() && now - tried->second < m_options.afterSeconds)
        return false;
    std::int64_t newest = 0;
    for (const ListedName& name : page.names)
        newest = std::max(newest, name.seen);
    // With afterSeconds at 30 days, a page whose newest name was seen 31 days ago is due, and so
    // is one with no names at all.
    return page.total == 0 || newest < now - m_options.afterSeconds;
}

bool LiveDiscovery::allowed(std::uint32_t ip) const
{
    if (!specialRange(ip))
        return true;
    return std::any_of(m_options.allow.begin(), m_options.allow.end(),
                       [ip](const AddressRange& range) {
                           // Comparing the offset avoids overflowing first + count: with first 100
                           // and count 10, ip 109 passes (9 < 10) and ip 110 does not.
                           return ip >= range.first && ip - range.first < range.count;
                       });
}

// A token bucket per client address: perMinute tokens at most, refilled evenly over a minute.
bool LiveDiscovery::takeToken(std::uint32_t client, std::int64_t now)
{
    const double capacity = m_options.perMinute;
    // A bucket idle for more than 60 seconds has refilled completely, so forgetting it changes
    // nothing: a new bucket also starts full.
    forgetStale(m_buckets, [now](const auto& entry) { return now - entry.second.at > 60; });
    auto [at, fresh] = m_buckets.try_emplace(client, Bucket{capacity, now});
    Bucket& bucket = at->second;
    // With perMinute 10, 30 seconds since the last request adds 5 tokens, capped at 10.
    bucket.tokens = std::min(capacity, bucket.tokens + double(now - bucket.at) * capacity / 60);
    bucket.at = now;
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}

bool LiveDiscovery::beforeListing(std::uint32_t ip, const ListingPage& page, std::uint32_t client)
{
    const std::int64_t now = m_options.clock();
    std::unique_lock lock(m_mutex);
    // A request for an address already in flight skips every limit and spends no token; it only
    // waits.
    if (!m_inFlight.contains(ip)) {
        if (!due(ip, page, now))
            return false;
        if (!allowed(ip)) {
            ++m_counts.special;
            return false;
        }
        if (int(m_inFlight.size()) >= m_options.atOnce) {
            ++m_counts.busy;
            return false;
        }
        if (!takeToken(client, now)) {
            ++m_counts.rateLimited;
            return false;
        }
        forgetStale(m_attempts, [&](const auto& entry) {
            return now - entry.second >= m_options.afterSeconds;
        });
        // Recorded before discovery runs, so an address that fails is not retried before the age
        // limit.
        m_attempts[ip] = now;
        m_inFlight[ip] = 0;
        // Drops an earlier result, so the wait below cannot report a previous run as this one.
        m_written.erase(ip);
        m_queue.push_back(ip);
        ++m_counts.started;
        // A full pipe drops the byte, but then unread bytes already wake the reader.
        [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], "x", 1);
    }
    // A worker kept free for the requests that need no discovery.
    if (m_waiting >= m_options.waiting)
        return false;
    ++m_waiting;
    // On timeout the address is still in flight, so it has no m_written entry and the result is
    // false.
    m_done.wait_for(lock, m_options.wait, [&] { return m_stop || !m_inFlight.contains(ip); });
    --m_waiting;
    const auto written = m_written.find(ip);
    return written != m_written.end() && written->second > 0;
}

void LiveDiscovery::run()
{
    char drained[64];
    m_discovery->run(
        [this, &drained](std::uint32_t& address) {
            // Reads every pending wake byte at once, so a single pass covers several queued
            // addresses.
            while (::read(m_wake[0], drained, sizeof drained) > 0) {
            }
            const std::lock_guard lock(m_mutex);
            if (m_stop)
                return NameSupply{NameSupply::End};
            if (m_queue.empty())
                return NameSupply{NameSupply::Later, m_wake[0]};
            address = m_queue.front();
            m_queue.pop_front();
            return NameSupply{NameSupply::Name};
        },
        [this](const ConfirmedName& pair) {
            // Filled without the lock; finished() reads and erases it.
            m_found[pair.address].emplace_back(std::string(pair.name), pair.sourceIndex);
        },
        [this] {
            const std::lock_guard lock(m_mutex);
            return !m_stop;
        });
}

// Each source's pairs of the address in one transaction, before the waiting request reads.
void LiveDiscovery::write(std::uint32_t ip)
{
    const auto found = m_found.find(ip);
    if (found == m_found.end())
        return;
    const std::int64_t now = m_options.clock();
    for (std::size_t source = 0; source < m_sourceIds.size(); ++source) {
        // One run per source, so each source's pairs are written under that source's own id.
        std::vector<RowRun> runs(1);
        for (const auto& [name, from] : found->second) {
            if (from == source)
                runs[0].add(ip, registrableDomain(name), name, now);
        }
        if (runs[0].empty())
            continue;
        // A source id is created on the source's first pair and reused after that.
        if (m_sourceIds[source] == 0) {
            const std::string& kind = m_discovery->sources()[source];
            m_sourceIds[source] = m_writer->beginSource(kind, kind);
        } else {
            m_writer->useSource(m_sourceIds[source]);
        }
        runs[0].sort();
        RunMerger merged(runs);
        m_writer->addSorted(merged);
    }
}

void LiveDiscovery::finished(std::uint32_t ip)
{
    std::int64_t pairs = 0;
    try {
        // If write throws, pairs stays 0 and the waiting request gets false.
        write(ip);
        if (const auto found = m_found.find(ip); found != m_found.end())
            pairs = std::int64_t(found->second.size());
    } catch (const StoreError&) {
        // The page is answered as it is; the next request after the age limit tries again.
    }
    // Erased in both cases, so a later attempt starts with no names left over.
    m_found.erase(ip);
    {
        const std::lock_guard lock(m_mutex);
        m_inFlight.erase(ip);
        if (m_written.size() > kMaxRemembered)
            m_written.clear();
        m_written[ip] = pairs;
    }
    m_done.notify_all();
}

} // namespace lookup
