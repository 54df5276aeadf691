#pragma once

// The stored names of addresses asked again: a name whose A records still include its address
// is seen again now (source "verify"); one whose name no longer points there (other addresses,
// no A record, NXDOMAIN) is marked gone since today. A failure that says nothing about the name
// (SERVFAIL, timeout, refused) changes nothing. The store is read an address and a page at a
// time, so the whole store takes no more memory than one address.

#include "lookup_service/discover/targets.h"
#include "lookup_service/resolve/dns_resolver.h"
#include "lookup_service/store/store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace lookup {

inline constexpr const char* kVerifySource = "verify";

struct VerifyCounts
{
    std::int64_t addresses = 0; // with names, read from the store
    std::int64_t names = 0;     // pairs answered
    std::int64_t still = 0;     // still pointing at their address
    std::int64_t gone = 0;      // no longer pointing there
    std::int64_t servFail = 0;
    std::int64_t timeout = 0;
    std::int64_t other = 0;
};

struct VerifyProgress
{
    VerifyCounts counts;
    double seconds = 0;
};

struct VerifyOutcome
{
    VerifyCounts counts;
    NameListStats targets;
    std::int64_t marked = 0; // pairs newly marked gone; the others were marked before
    double seconds = 0;
    bool stopped = false; // by the stop flag; names in flight then were dropped
};

struct VerifyOptions
{
    ResolverOptions dns;
    std::size_t transactionRows = 100'000;
    double transactionSeconds = 2;
    std::function<void(const VerifyProgress&)> progress; // a few times a second at most
    const std::atomic<bool>* stop = nullptr;
    std::function<std::int64_t()> clock; // unix seconds; empty: the system clock
};

// The names of the targets' addresses, or of every address held when targets is null. Throws
// DnsError when DNS cannot be set up, StoreError when the store fails.
VerifyOutcome verifyNames(StoreReader& reader, StoreWriter& writer, TargetList* targets,
                          const VerifyOptions& options);

// "1,234 names on 12 addresses: 1,200 still there, 30 gone (20 newly), ..." on one line.
std::string summaryLine(const VerifyOutcome& outcome);

// Two lines: names done, rate, still there and gone; then the failures by kind.
std::string renderVerifyProgress(const VerifyProgress& progress);

} // namespace lookup
