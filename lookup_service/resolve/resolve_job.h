#pragma once

// Name lists into the store through DNS: each name's A records become name -> address pairs of
// the source "resolve", written in one transaction every few seconds (or every
// transactionRows pairs), so a service reading the same database sees whole transactions.

#include "lookup_service/resolve/dns_resolver.h"
#include "lookup_service/resolve/name_list.h"
#include "lookup_service/store/store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace lookup {

// The name and kind of source the pairs of resolve carry.
inline constexpr const char* kResolveSource = "resolve";

struct ResolveCounts
{
    std::int64_t names = 0;     // answered one way or another
    std::int64_t answered = 0;  // with one address or more
    std::int64_t addresses = 0; // pairs found
    std::int64_t noAddress = 0;
    std::int64_t nxDomain = 0;
    std::int64_t servFail = 0;
    std::int64_t timeout = 0;
    std::int64_t other = 0;

    void count(const DnsAnswer& answer);
};

struct ResolveProgress
{
    ResolveCounts counts;
    std::uint64_t bytesDone = 0;  // of the lists as stored
    std::uint64_t bytesTotal = 0; // 0 when unknown (standard input)
    double seconds = 0;
};

struct ResolveOutcome
{
    ResolveCounts counts;
    NameListStats list;
    std::int64_t added = 0;     // pairs new to the store
    std::int64_t seenAgain = 0; // pairs it had already
    double seconds = 0;
    bool stopped = false; // by the stop flag; names in flight then were dropped
};

struct ResolveOptions
{
    ResolverOptions dns;
    std::size_t transactionRows = 100'000;
    double transactionSeconds = 2;
    // Called a few times a second at most.
    std::function<void(const ResolveProgress&)> progress;
    // Set from outside (a signal): queries in flight are dropped, what was answered is written.
    const std::atomic<bool>* stop = nullptr;
    // When an answer was seen, unix seconds; empty: the system clock.
    std::function<std::int64_t()> clock;
};

// Throws DnsError when DNS cannot be set up, StoreError when the store fails; transactions
// written before a store failure stay.
ResolveOutcome resolveNames(StoreWriter& writer, NameList& names, const ResolveOptions& options);

// "12,345 names: 11,000 answered (15,432 addresses), ..., 6.2 s, 1,990 names/s" on one line.
std::string summaryLine(const ResolveOutcome& outcome);

// Two lines: "[####......]  37%  12,345 names  1,234/s  ETA 0:13", then the answers by kind,
// "answered 11,000  no A 45  NXDOMAIN 1,000  SERVFAIL 200  timeout 97  other 3". The share and
// the time left come from the bytes of the lists read, and are left out for standard input.
std::string renderResolveProgress(const ResolveProgress& progress, int barWidth = 10);

} // namespace lookup
