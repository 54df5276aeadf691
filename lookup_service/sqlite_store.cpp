/*
 * Implements the SQLite store behind openSqliteStore. SqliteStore creates the schema and its
 * version row once, then hands out a fresh SqliteReader or SqliteWriter on each call, each on its
 * own connection to the same file. A reader answers a page from the address's count, the stored
 * first key of that page and one index range of at most 50 keys. A writer inserts sorted batches,
 * adds to the per-address counts and the meta totals, and rewrites page starts for addresses past
 * one page, all in one transaction per batch.
 */
#include "lookup_service/sqlite_store.h"

#include "lookup_service/sqlite_handle.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace lookup {
namespace {

constexpr int kSchemaVersion = 1;

// The meta totals start at 0, and INSERT OR IGNORE keeps existing values, so running the schema on
// every open never resets them.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hosts(
    ip INTEGER NOT NULL, key BLOB NOT NULL, PRIMARY KEY(ip, key)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS address_counts(ip INTEGER PRIMARY KEY, names INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS page_starts(
    ip INTEGER NOT NULL, page INTEGER NOT NULL, key BLOB NOT NULL,
    PRIMARY KEY(ip, page)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sources(
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, imported_at TEXT NOT NULL,
    rows_read INTEGER NOT NULL, rows_added INTEGER NOT NULL);
INSERT OR IGNORE INTO meta VALUES('rows', 0), ('addresses', 0);
)sql";

void configure(SqliteConnection& db, std::chrono::milliseconds busyTimeout)
{
    // WAL lets readers keep a snapshot while a writer commits; the busy timeout makes a second
    // writer wait instead of failing at once.
    sqlite3_busy_timeout(db.get(), int(busyTimeout.count()));
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
}

class SqliteReader final : public StoreReader
{
public:
    explicit SqliteReader(const std::string& path)
        : m_db(path, SQLITE_OPEN_READWRITE),
          m_count(m_db, "SELECT names FROM address_counts WHERE ip = ?1"),
          m_start(m_db, "SELECT key FROM page_starts WHERE ip = ?1 AND page = ?2"),
          m_first(m_db, "SELECT key FROM hosts WHERE ip = ?1 ORDER BY key LIMIT 50"),
          m_from(m_db, "SELECT key FROM hosts WHERE ip = ?1 AND key >= ?2 ORDER BY key LIMIT 50"),
          m_meta(m_db, "SELECT value FROM meta WHERE key = ?1"),
          m_sources(m_db, "SELECT name, imported_at, rows_read, rows_added FROM sources "
                          "ORDER BY id")
    {
        // Readers wait a fixed 5 seconds on a locked file, and query_only refuses any write
        // through this connection even though it is opened read-write.
        sqlite3_busy_timeout(m_db.get(), 5000);
        // A small cache per reader keeps the serving process small; the OS caches the file.
        m_db.exec("PRAGMA cache_size=-2048");
        m_db.exec("PRAGMA query_only=1");
    }

    ListingPage page(std::uint32_t ip, std::int64_t pageNumber) override
    {
        ListingPage result;
        result.ip = ip;
        // One read transaction: the count, the page start and the rows come from one snapshot.
        SqliteTransaction snapshot(m_db);
        m_count.reset();
        m_count.bind(1, ip);
        // No count row means the address carries no names, so the result keeps total 0, pageCount
        // 0 and page 1.
        if (!m_count.step())
            return result;
        result.total = m_count.columnInt(0);
        m_count.reset();
        // Rounds up: 120 names give (120 + 49) / 50 = 3 pages, so page 7 is clamped to 3 and page
        // 0 to 1. With 0 names the upper bound is held at 1.
        result.pageCount = (result.total + kPageSize - 1) / kPageSize;
        result.page =
            std::clamp<std::int64_t>(pageNumber, 1, std::max<std::int64_t>(1, result.pageCount));

        SqliteStatement* rows = &m_first;
        std::string startKey;
        // Page 1 reads from the address's first key, while any later page starts at its stored
        // first key, so reaching it costs one index seek whatever its number.
        if (result.page > 1) {
            m_start.reset();
            m_start.bind(1, ip).bind(2, result.page);
            // A page within range that has no start row is reported as an error rather than served
            // from the wrong key.
            if (!m_start.step())
                throw StoreError(m_db.path() + ": page index missing for an address");
            startKey = m_start.columnBlob(0);
            m_start.reset();
            rows = &m_from;
        }
        rows->reset();
        rows->bind(1, ip);
        if (result.page > 1)
            rows->bindBlob(2, startKey);
        result.names.reserve(kPageSize);
        while (rows->step())
            result.names.emplace_back(nameOfKey(rows->columnBlob(0)));
        rows->reset();
        snapshot.commit();
        return result;
    }

    StoreSummary summary() override
    {
        StoreSummary result;
        SqliteTransaction snapshot(m_db);
        result.rows = metaValue("rows");
        result.addresses = metaValue("addresses");
        m_sources.reset();
        while (m_sources.step()) {
            result.sources.push_back({m_sources.columnText(0), m_sources.columnText(1),
                                      m_sources.columnInt(2), m_sources.columnInt(3)});
        }
        m_sources.reset();
        snapshot.commit();
        return result;
    }

private:
    std::int64_t metaValue(const char* key)
    {
        m_meta.reset();
        m_meta.bindText(1, key);
        // A missing meta key reads as 0.
        const std::int64_t value = m_meta.step() ? m_meta.columnInt(0) : 0;
        m_meta.reset();
        return value;
    }

    SqliteConnection m_db;
    SqliteStatement m_count, m_start, m_first, m_from, m_meta, m_sources;
};

class SqliteWriter final : public StoreWriter
{
public:
    SqliteWriter(const std::string& path, std::chrono::milliseconds busyTimeout)
        : m_db(path, SQLITE_OPEN_READWRITE),
          m_insert(m_db, "INSERT OR IGNORE INTO hosts(ip, key) VALUES(?1, ?2)"),
          m_count(m_db, "INSERT INTO address_counts(ip, names) VALUES(?1, ?2) "
                        "ON CONFLICT(ip) DO UPDATE SET names = names + excluded.names "
                        "RETURNING names"),
          m_pageBefore(m_db, "SELECT page, key FROM page_starts WHERE ip = ?1 AND key < ?2 "
                             "ORDER BY page DESC LIMIT 1"),
          m_scan(m_db, "SELECT key FROM hosts WHERE ip = ?1 AND key >= ?2 ORDER BY key"),
          m_setStart(m_db, "INSERT OR REPLACE INTO page_starts(ip, page, key) VALUES(?1, ?2, ?3)"),
          m_addMeta(m_db, "UPDATE meta SET value = value + ?2 WHERE key = ?1"),
          m_source(m_db, "INSERT INTO sources(name, imported_at, rows_read, rows_added) "
                         "VALUES(?1, ?2, ?3, ?4)")
    {
        configure(m_db, busyTimeout);
        // Sorted batches walk the tree once, but a batch may touch much of it: 256 MiB keeps the
        // upper levels and the page starts of big addresses in memory.
        m_db.exec("PRAGMA cache_size=-262144");
        m_db.exec("PRAGMA temp_store=MEMORY");
    }

    BatchResult addSorted(SortedRows& rows) override
    {
        BatchResult result;
        std::int64_t newAddresses = 0;
        // BEGIN IMMEDIATE takes the write lock at the start, so a second writer waits out its busy
        // timeout here rather than failing at its first insert.
        SqliteTransaction transaction(m_db, "BEGIN IMMEDIATE");
        std::uint32_t ip = 0;
        std::string_view key;
        bool more = rows.next(ip, key);
        std::string previous;
        std::string firstAdded;
        while (more) {
            const std::uint32_t current = ip;
            std::int64_t added = 0;
            bool first = true;
            // Consumes one address's run of rows; the loop ends on the first row of the next
            // address, which the outer loop then starts from.
            for (; more && ip == current; more = rows.next(ip, key)) {
                // Input is sorted, so a repeat of the previous key within the run is a duplicate
                // found without asking the database. The first key of each run skips the check
                // because previous still holds the last address's key.
                if (!first && key == previous) {
                    ++result.duplicates;
                    continue;
                }
                first = false;
                previous.assign(key);
                m_insert.reset();
                m_insert.bind(1, ip).bindBlob(2, key);
                m_insert.step();
                // INSERT OR IGNORE changes no row when the pair is already stored, which counts as
                // a duplicate. The first key that does insert is the smallest new key of this
                // address.
                if (sqlite3_changes(m_db.get()) > 0) {
                    if (added++ == 0)
                        firstAdded.assign(key);
                } else {
                    ++result.duplicates;
                }
            }
            if (added == 0)
                continue;
            result.added += added;
            m_count.reset();
            m_count.bind(1, current).bind(2, added);
            m_count.step();
            // RETURNING gives the count after the update: with 30 names stored and 25 added, total
            // is 55. A total equal to added means the row was just created, which is a new
            // address.
            const std::int64_t total = m_count.columnInt(0);
            m_count.reset();
            if (total == added)
                ++newAddresses;
            // Addresses with at most 50 names have only page 1 and need no page starts.
            if (total > kPageSize)
                updatePageStarts(current, firstAdded);
        }
        m_insert.reset();
        // addMeta skips zero deltas, so a batch made only of duplicates writes nothing to meta.
        addMeta("rows", result.added);
        addMeta("addresses", newAddresses);
        transaction.commit();
        return result;
    }

    void recordSource(const SourceInfo& source) override
    {
        SqliteTransaction transaction(m_db, "BEGIN IMMEDIATE");
        m_source.reset();
        m_source.bindText(1, source.name).bindText(2, source.importedAt);
        m_source.bind(3, source.rowsRead).bind(4, source.rowsAdded);
        m_source.step();
        m_source.reset();
        transaction.commit();
    }

private:
    // Pages before the one holding the first new key keep their starts; every later start is
    // found again by walking the address's keys from that page on.
    void updatePageStarts(std::uint32_t ip, const std::string& firstAdded)
    {
        std::int64_t page = 1;
        std::string from;
        m_pageBefore.reset();
        m_pageBefore.bind(1, ip).bindBlob(2, firstAdded);
        // Finds the last page whose start is below the first new key; that start is unchanged, and
        // the walk restarts from it. For example, with starts for pages 2 to 4 and a new key
        // between the starts of pages 3 and 4, page is 3 and the starts of pages 4 onward are
        // rewritten.
        if (m_pageBefore.step()) {
            page = m_pageBefore.columnInt(0);
            from = m_pageBefore.columnBlob(1);
        }
        m_pageBefore.reset();

        m_scan.reset();
        m_scan.bind(1, ip).bindBlob(2, from);
        std::int64_t index = 0;
        while (m_scan.step()) {
            // Every 50th key from the walk's start begins a page: index 50 sets page + 1 and index
            // 100 sets page + 2, and INSERT OR REPLACE overwrites the old start.
            if (index > 0 && index % kPageSize == 0) {
                m_setStart.reset();
                m_setStart.bind(1, ip).bind(2, page + index / kPageSize);
                m_setStart.bindBlob(3, m_scan.columnBlob(0));
                m_setStart.step();
            }
            ++index;
        }
        m_scan.reset();
        m_setStart.reset();
    }

    void addMeta(const char* key, std::int64_t delta)
    {
        if (delta == 0)
            return;
        m_addMeta.reset();
        m_addMeta.bindText(1, key).bind(2, delta);
        m_addMeta.step();
        m_addMeta.reset();
    }

    SqliteConnection m_db;
    SqliteStatement m_insert, m_count, m_pageBefore, m_scan, m_setStart, m_addMeta, m_source;
};

class SqliteStore final : public Store
{
public:
    SqliteStore(const std::string& path, std::chrono::milliseconds busyTimeout)
        : m_path(path), m_busyTimeout(busyTimeout)
    {
        // Only this first connection may create the file; readers and writers later open it
        // read-write without creating it.
        SqliteConnection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        configure(db, busyTimeout);
        // Creating the schema and writing the version in one immediate transaction keeps two
        // processes that open a new file from interleaving.
        SqliteTransaction transaction(db, "BEGIN IMMEDIATE");
        db.exec(kSchema);
        SqliteStatement version(db, "SELECT value FROM meta WHERE key = 'schema_version'");
        if (version.step()) {
            const std::int64_t found = version.columnInt(0);
            // An older or equal version is accepted as it is, while a newer one stops the open
            // before the transaction commits.
            if (found > kSchemaVersion) {
                throw StoreError(path + ": database schema version " + std::to_string(found) +
                                 " is newer than this program knows (" +
                                 std::to_string(kSchemaVersion) + ")");
            }
        } else {
            db.exec("INSERT INTO meta VALUES('schema_version', 1)");
        }
        version.reset();
        transaction.commit();
    }

    std::unique_ptr<StoreReader> reader() override
    {
        return std::make_unique<SqliteReader>(m_path);
    }
    std::unique_ptr<StoreWriter> writer() override
    {
        return std::make_unique<SqliteWriter>(m_path, m_busyTimeout);
    }
    // Opens a new reader connection on each call.
    bool empty() override { return reader()->summary().rows == 0; }

private:
    std::string m_path;
    std::chrono::milliseconds m_busyTimeout;
};

} // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path,
                                       std::chrono::milliseconds busyTimeout)
{
    return std::make_unique<SqliteStore>(path, busyTimeout);
}

} // namespace lookup
