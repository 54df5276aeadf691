#pragma once

// The host store: name -> IPv4 pairs, listed per address in pages of fixed size. One interface,
// one backend per kind of database; nothing outside a backend knows which one it talks to.

#include <cstdint>
#include <memory>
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

// One page of the names an address carries, in listing order (registrable domain, then name).
struct ListingPage
{
    std::uint32_t ip = 0;
    std::int64_t total = 0;         // names the address carries
    std::int64_t page = 1;          // the page served, asked-for number clamped into 1..pageCount
    std::int64_t pageCount = 0;     // 0 when total is 0
    std::vector<std::string> names; // normalised names (IDNs as A-labels)
};

struct SourceInfo
{
    std::string name;       // file name as given to the importer
    std::string importedAt; // UTC, ISO 8601
    std::int64_t rowsRead = 0;
    std::int64_t rowsAdded = 0;
};

struct StoreSummary
{
    std::int64_t rows = 0;
    std::int64_t addresses = 0;
    std::vector<SourceInfo> sources; // oldest first
};

// Read side; one per thread. Each call sees one consistent snapshot.
class StoreReader
{
public:
    virtual ~StoreReader() = default;
    // Any page number is answered: below 1 gives the first page, past the end the last one.
    virtual ListingPage page(std::uint32_t ip, std::int64_t pageNumber) = 0;
    virtual StoreSummary summary() = 0;
};

// A normalised pair ready for the store. key is the listing order: registrable domain, a 0 byte,
// then the full name; name is the full name alone.
struct HostRow
{
    std::uint32_t ip = 0;
    std::string key;
};

std::string makeHostKey(std::string_view registrableDomain, std::string_view name);
std::string_view nameOfKey(std::string_view key);

struct BatchResult
{
    std::int64_t added = 0;
    std::int64_t duplicates = 0;
};

// Rows in ascending (ip, key) order, equal rows adjacent; a key stays valid until the next call.
class SortedRows
{
public:
    virtual ~SortedRows() = default;
    virtual bool next(std::uint32_t& ip, std::string_view& key) = 0;
};

// Write side of one import; commits per batch, so readers see whole batches only and a failed
// or interrupted import keeps every batch before it.
class StoreWriter
{
public:
    virtual ~StoreWriter() = default;
    // Adds the rows in one transaction; sorted input lets a backend walk its index once.
    virtual BatchResult addSorted(SortedRows& rows) = 0;
    // Sorts rows in place, then as above.
    virtual BatchResult addBatch(std::vector<HostRow>& rows);
    // Records the file in the list of sources.
    virtual void recordSource(const SourceInfo& source) = 0;
};

class Store
{
public:
    virtual ~Store() = default;
    virtual std::unique_ptr<StoreReader> reader() = 0;
    virtual std::unique_ptr<StoreWriter> writer() = 0;
    virtual bool empty() = 0;
};

// Opens (and creates, with its schema) the database at a path. Throws StoreError.
std::unique_ptr<Store> openStore(const std::string& location);

// $XDG_DATA_HOME/quorvel/hosts.sqlite, or ~/.local/share/quorvel/hosts.sqlite.
std::string defaultStoreLocation();

} // namespace lookup
