#pragma once

// Discovery while serving: a listing asked for an address with no names, or with names not seen
// for a while, discovers that address first, on one discovery thread (one poll loop for every
// address in flight), and the request waits for it up to a time limit. Bounded three ways: a
// few addresses at once, a number per client address per minute, and never an address in a
// special-purpose range (RFC 6890) that the allowed ranges do not name, so that a service others
// reach cannot be made to probe the user's own network. An address that gave nothing is not
// tried again before the age limit.

#include "lookup_service/discover/discovery.h"
#include "lookup_service/discover/targets.h"
#include "lookup_service/store/store.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lookup {

struct LiveDiscoveryOptions
{
    DiscoveryOptions discovery;
    std::int64_t afterSeconds = 30 * 86400; // names older than this are looked for again
    std::chrono::milliseconds wait{5000};   // a request waits this long at most
    int atOnce = 4;                         // addresses in discovery at most
    int waiting = 1;                        // requests waiting at most (below the workers)
    int perMinute = 10;                     // discoveries per client address
    std::vector<AddressRange> allow;        // special-purpose ranges allowed nonetheless
    std::function<std::int64_t()> clock;    // unix seconds; empty: the system clock
};

struct LiveDiscoveryCounts
{
    std::int64_t started = 0;
    std::int64_t special = 0;     // refused: a special-purpose range
    std::int64_t rateLimited = 0; // refused: the client asked for too many
    std::int64_t busy = 0;        // refused: as many at once as allowed
};

class LiveDiscovery final
{
public:
    // Throws DnsError when DNS cannot be set up.
    LiveDiscovery(Store& store, LiveDiscoveryOptions options);
    ~LiveDiscovery();
    LiveDiscovery(const LiveDiscovery&) = delete;
    LiveDiscovery& operator=(const LiveDiscovery&) = delete;

    // On a worker thread, for the page about to be answered: discovers the address when it is
    // due and allowed, and waits for it; true when pairs were written meanwhile.
    bool beforeListing(std::uint32_t ip, const ListingPage& page, std::uint32_t client);

    LiveDiscoveryCounts counts() const;

private:
    bool due(std::uint32_t ip, const ListingPage& page, std::int64_t now);
    bool allowed(std::uint32_t ip) const;
    bool takeToken(std::uint32_t client, std::int64_t now);
    void run();
    void finished(std::uint32_t ip);

    void write(std::uint32_t ip);

    Store& m_store;
    LiveDiscoveryOptions m_options;
    std::unique_ptr<Discovery> m_discovery; // used on the discovery thread only
    std::unique_ptr<StoreWriter> m_writer;  // likewise
    std::vector<std::int64_t> m_sourceIds;  // per discovery source; 0 before its first pair
    std::map<std::uint32_t, std::vector<std::pair<std::string, std::size_t>>> m_found;
    int m_wake[2] = {-1, -1}; // a pipe: addresses queued, or stop

    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<std::uint32_t> m_queue;
    std::map<std::uint32_t, std::int64_t> m_inFlight;           // address -> pairs written so far
    std::unordered_map<std::uint32_t, std::int64_t> m_attempts; // address -> when tried
    struct Bucket
    {
        double tokens = 0;
        std::int64_t at = 0;
    };
    std::unordered_map<std::uint32_t, Bucket> m_buckets;
    std::map<std::uint32_t, std::int64_t> m_written; // finished: pairs written
    int m_waiting = 0;
    bool m_stop = false;
    LiveDiscoveryCounts m_counts;
    std::thread m_thread;
};

} // namespace lookup
