#pragma once

// Discovery into the store: the targets' addresses discovered, each confirmed pair written with
// the time it was confirmed and its source ("ptr", "tls:443", ...), one transaction per source
// every few seconds, so a service reading the same database sees whole transactions.

#include "lookup_service/discover/discovery.h"
#include "lookup_service/discover/targets.h"
#include "lookup_service/store/store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace lookup {

struct DiscoverProgress
{
    DiscoveryCounts counts;
    double seconds = 0;
};

struct DiscoverOutcome
{
    DiscoveryCounts counts;
    NameListStats targets;
    std::int64_t added = 0;     // pairs new to the store
    std::int64_t seenAgain = 0; // pairs it had already
    double seconds = 0;
    bool stopped = false; // by the stop flag; addresses in flight then were dropped
};

struct DiscoverOptions
{
    DiscoveryOptions discovery;
    std::size_t transactionRows = 100'000;
    double transactionSeconds = 2;
    // Called a few times a second at most.
    std::function<void(const DiscoverProgress&)> progress;
    // Set from outside (a signal): what is in flight is dropped, what was confirmed is written.
    const std::atomic<bool>* stop = nullptr;
    // When a pair was confirmed, unix seconds; empty: the system clock.
    std::function<std::int64_t()> clock;
};

// Throws DnsError when DNS cannot be set up, StoreError when the store fails; transactions
// written before a store failure stay.
DiscoverOutcome discoverTargets(StoreWriter& writer, TargetList& targets,
                                const DiscoverOptions& options);

// "256 addresses: 200 with TLS, 1,234 candidates (12 wildcards), 1,000 confirmed; ..." on one
// line.
std::string summaryLine(const DiscoverOutcome& outcome);

// Two lines: "1,234 addresses  300/s  200 with TLS  4,000 candidates  3,900 confirmed", then
// the failures by kind, "refused 12  timeout 3  handshake failed 1  no PTR 1,000".
std::string renderDiscoverProgress(const DiscoverProgress& progress);

} // namespace lookup
