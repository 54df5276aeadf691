#pragma once

// The host store: name -> IPv4 pairs, listed per address in pages of fixed size. One interface,
// one backend per kind of database; nothing outside a backend knows which one it talks to
// (store_factory.h opens one).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

inline constexpr int kPageSize = 50;

// Opening, locking, schema or I/O failure; the message is one line for the user.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One name of a listing, with when the pair was last seen and by which source.
struct ListedName
{
    std::string name;      // normalised (IDNs as A-labels)
    std::int64_t seen = 0; // unix seconds; 0: unknown (pairs stored before times were kept)
    std::string source;    // the source's name; empty when unknown
    std::int64_t gone = 0; // unix seconds at 00:00 UTC of the day the name stopped pointing
                           // here; 0: not known to be gone

    bool operator==(const ListedName&) const = default;
};

// One page of the names an address carries, in listing order (registrable domain, then name).
struct ListingPage
{
    std::uint32_t ip = 0;
    std::int64_t total = 0;        // names the address carries
    std::int64_t page = 1;         // the page served, asked-for number clamped into 1..pageCount
    std::int64_t pageCount = 0;    // 0 when total is 0
    std::vector<ListedName> names; // in listing order
};

// The kind of a source that loaded the bundled sample.
inline constexpr std::string_view kSampleSourceKind = "sample";

struct SourceInfo
{
    std::string name;       // file name as given to the importer
    std::string kind;       // "file", "sample", "resolve", or the kind of a discovery
    std::string importedAt; // UTC, ISO 8601
    std::int64_t rowsRead = 0;
    std::int64_t rowsAdded = 0;
};

struct StoreSummary
{
    std::int64_t rows = 0;
    std::int64_t addresses = 0;
    std::vector<SourceInfo> sources; // oldest first
    // The age of the data: the oldest and newest last-seen day of the pairs held (unix seconds
    // at 00:00 UTC; 0 when no pair has a known time), and the pairs whose time is unknown.
    std::int64_t oldestSeen = 0;
    std::int64_t newestSeen = 0;
    std::int64_t unknownSeen = 0;
    std::int64_t gone = 0; // pairs whose name no longer points at their address
};

// Read side; one per thread. Each call sees one consistent snapshot.
class StoreReader
{
public:
    virtual ~StoreReader() = default;
    // Any page number is answered: below 1 gives the first page, past the end the last one.
    virtual ListingPage page(std::uint32_t ip, std::int64_t pageNumber) = 0;
    virtual StoreSummary summary() = 0;
    // The address with the most names (the lowest of a tie); nothing when the store is empty.
    // Reads every address: for pages that are seldom asked for.
    virtual std::optional<std::uint32_t> busiestAddress() = 0;
    // A number that changes whenever the store's data may have changed since it was last asked
    // (on this reader): answers made from the store can be kept while it stays. Nothing when the
    // backend cannot tell cheaply.
    virtual std::optional<std::uint64_t> generation() = 0;
    // Up to `limit` addresses that carry names, from `from` on, ascending: the whole store a
    // slice at a time.
    virtual std::vector<std::uint32_t> addresses(std::uint32_t from, std::size_t limit) = 0;
};

// A normalised pair ready for the store. key is the listing order: registrable domain, a 0 byte,
// then the full name; name is the full name alone.
struct HostRow
{
    std::uint32_t ip = 0;
    std::string key;
    std::int64_t seen = 0; // unix seconds the pair was seen; 0: now
};

struct BatchResult
{
    std::int64_t added = 0;
    std::int64_t duplicates = 0; // pairs already held, also those seen again at a newer time
};

// Rows in ascending (ip, key) order, equal rows adjacent; a key stays valid until the next call.
// seen is when the row was seen, unix seconds, 0 for now.
class SortedRows
{
public:
    virtual ~SortedRows() = default;
    virtual bool next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen) = 0;
};

// Write side of the imports; commits per batch, so readers see whole batches only and a failed
// or interrupted import keeps every batch before it.
//
// Rows added or seen at a newer time than the store holds carry the current source (the one of
// the last beginSource, none before it) and their time; an older sighting changes nothing.
class StoreWriter
{
public:
    virtual ~StoreWriter() = default;
    // Enters a source ("file" or "resolve") in the list of sources, dated now; returns its id.
    virtual std::int64_t beginSource(std::string name, std::string kind) = 0;
    // Makes a source entered before by this writer the current one again.
    virtual void useSource(std::int64_t id) = 0;
    // The current source's counts, once its rows are written.
    virtual void finishSource(std::int64_t rowsRead, std::int64_t rowsAdded) = 0;
    // Adds the rows in one transaction; sorted input lets a backend walk its index once. The
    // current source's counts grow by the batch's rows in the same transaction, so they are
    // right whenever an import stops.
    virtual BatchResult addSorted(SortedRows& rows) = 0;
    // Takes the import turn, held until the writer is gone: one import at a time, so a second
    // one waits before it reads its file. False while another import holds it.
    virtual bool tryTurn() { return true; }
    // Sorts rows in place, then as above.
    virtual BatchResult addBatch(std::vector<HostRow>& rows);
    // Marks pairs held as gone since the day of their time (0: now), in one transaction; a pair
    // marked already keeps its day, and one seen at that time or later is left alone. A later
    // sighting by any source clears the mark. Returns the pairs newly marked.
    virtual std::int64_t markGone(SortedRows& rows) = 0;
};

class Store
{
public:
    virtual ~Store() = default;
    virtual std::unique_ptr<StoreReader> reader() = 0;
    virtual std::unique_ptr<StoreWriter> writer() = 0;
    // Whether the sample belongs here: the database was created by a serving open and nothing
    // has been written into it since.
    virtual bool awaitsSample() = 0;
};

// How a store is opened. Serve: read-only when the database cannot be written (a read-only
// file, folder or mount), creating nothing; a database it creates awaits the sample.
enum class StoreUse
{
    Write,
    Serve,
};

} // namespace lookup
