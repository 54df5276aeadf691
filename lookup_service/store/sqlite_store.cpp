/*
 * Implements the SQLite-backed Store. SqliteStore opens or checks the file once, then hands out
 * readers and writers, each on its own connection built from the same Opening. SqliteReader
 * answers listing pages, summaries and address scans from prepared statements, and runs
 * multi-query reads inside one read transaction so they see one snapshot. SqliteWriter imports
 * batches of (ip, key, seen) rows, each batch in one immediate transaction that also updates the
 * per-address counts, page starts, per-day counts, meta totals and the current source's counters.
 * beginSource or useSource sets the source later batches are charged to; with none, pairs are
 * stored with a null source.
 */
#include "lookup_service/store/sqlite_store.h"

#include "lookup_service/base/utc_time.h"
#include "lookup_service/store/distinct_rows.h"
#include "lookup_service/store/host_key.h"
#include "lookup_service/store/import_turn.h"
#include "lookup_service/store/sqlite_handle.h"
#include "lookup_service/store/sqlite_schema.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

namespace lookup {
namespace {

// Always yields one row: the oldest and newest known day (NULL when there is none) and the pairs
// of unknown age; days whose count has fallen to 0 are left out.
constexpr const char* kAgeQuery =
    "SELECT min(day) FILTER (WHERE day >= 0), max(day) FILTER (WHERE day >= 0), "
    "coalesce(sum(pairs) FILTER (WHERE day < 0), 0) FROM seen_days WHERE pairs > 0";

// The day of the seen_days table a time counts in.
std::int64_t dayOf(std::int64_t seen)
{
    // Whole days of 86400 seconds since the epoch: seen 172800 gives day 2; seen 0, unknown, gives
    // -1.
    return seen > 0 ? seen / 86400 : -1;
}

void configure(SqliteConnection& db, std::chrono::milliseconds busyTimeout)
{
    // Replaces the connection's default busy timeout. WAL lets readers keep their snapshot while a
    // writer commits, and NORMAL sync is the usual pairing with it.
    sqlite3_busy_timeout(db.get(), int(busyTimeout.count()));
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
}

// How the connections of a store open its file.
struct Opening
{
    std::string path;
    int flags = SQLITE_OPEN_READWRITE;
    std::string uri; // for a read-only database
};

class SqliteReader final : public StoreReader
{
public:
    explicit SqliteReader(const Opening& opening)
        : m_db(opening.path, opening.flags, opening.uri),
          m_count(m_db, "SELECT names FROM address_counts WHERE ip = ?1"),
          m_start(m_db, "SELECT key FROM page_starts WHERE ip = ?1 AND page = ?2"),
          m_first(m_db, "SELECT h.key, h.seen, s.name, h.gone FROM hosts h "
                        "LEFT JOIN sources s ON s.id = h.source "
                        "WHERE h.ip = ?1 ORDER BY h.key LIMIT 50"),
          m_from(m_db, "SELECT h.key, h.seen, s.name, h.gone FROM hosts h "
                       "LEFT JOIN sources s ON s.id = h.source "
                       "WHERE h.ip = ?1 AND h.key >= ?2 ORDER BY h.key LIMIT 50"),
          m_meta(m_db, "SELECT value FROM meta WHERE key = ?1"),
          m_sources(m_db, "SELECT name, kind, imported_at, rows_read, rows_added FROM sources "
                          "ORDER BY id"),
          m_age(m_db, kAgeQuery), m_gone(m_db, "SELECT count(*) FROM hosts WHERE gone > 0"),
          m_addresses(m_db, "SELECT ip FROM address_counts WHERE ip >= ?1 ORDER BY ip LIMIT ?2"),
          m_dataVersion(m_db, "PRAGMA data_version")
    {
        // A small cache per reader keeps the serving process small; the OS caches the file.
        m_db.exec("PRAGMA cache_size=-2048");
        // query_only makes this connection refuse any change to the data, whether or not the file
        // is writable.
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
        // With no address_counts row the address is unknown: the result keeps its defaults with no
        // names, and the snapshot is rolled back on return.
        if (!m_count.step())
            return result;
        result.total = m_count.columnInt(0);
        m_count.reset();
        // Rounds up: a total of 2*kPageSize+1 gives 3 pages.
        result.pageCount = (result.total + kPageSize - 1) / kPageSize;
        // An out-of-range request goes to the nearest page; a total of 0 gives pageCount 0, and
        // max keeps the range at page 1.
        result.page =
            std::clamp<std::int64_t>(pageNumber, 1, std::max<std::int64_t>(1, result.pageCount));

        // page_starts has no row for page 1, so the first page reads from the address's lowest
        // key.
        SqliteStatement* rows = &m_first;
        std::string startKey;
        if (result.page > 1) {
            m_start.reset();
            m_start.bind(1, ip).bind(2, result.page);
            if (!m_start.step())
                throw StoreError(m_db.path() + ": page index missing for an address");
            // Copied out, because the view dies at reset and bindBlob keeps only a pointer;
            // startKey must live until the row loop ends.
            startKey = m_start.columnBlob(0);
            m_start.reset();
            rows = &m_from;
        }
        rows->reset();
        rows->bind(1, ip);
        if (result.page > 1)
            rows->bindBlob(2, startKey);
        result.names.reserve(kPageSize);
        while (rows->step()) {
            // A pair with no source gets an empty source name from the left join.
            result.names.push_back({std::string(nameOfKey(rows->columnBlob(0))), rows->columnInt(1),
                                    rows->columnText(2), rows->columnInt(3)});
        }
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
                                      m_sources.columnText(2), m_sources.columnInt(3),
                                      m_sources.columnInt(4)});
        }
        m_sources.reset();
        m_age.reset();
        if (m_age.step()) {
            // Days go back to seconds at the start of that day; 0 stands for no known day.
            result.oldestSeen = m_age.columnIsNull(0) ? 0 : m_age.columnInt(0) * 86400;
            result.newestSeen = m_age.columnIsNull(1) ? 0 : m_age.columnInt(1) * 86400;
            result.unknownSeen = m_age.columnInt(2);
        }
        m_age.reset();
        m_gone.reset();
        result.gone = m_gone.step() ? m_gone.columnInt(0) : 0;
        m_gone.reset();
        snapshot.commit();
        return result;
    }

    // SQLite's count of commits by other connections, read from the shared memory of the log:
    // no file read.
    std::optional<std::uint64_t> generation() override
    {
        m_dataVersion.reset();
        const std::uint64_t version = m_dataVersion.step() ? m_dataVersion.columnInt(0) : 0;
        m_dataVersion.reset();
        return version;
    }

    std::optional<std::uint32_t> busiestAddress() override
    {
        // Prepared on each call and run outside any explicit transaction; a tie in names goes to
        // the lowest ip.
        SqliteStatement busiest(
            m_db, "SELECT ip FROM address_counts WHERE names > 0 ORDER BY names DESC, ip LIMIT 1");
        if (!busiest.step())
            return std::nullopt;
        return std::uint32_t(busiest.columnInt(0));
    }

    std::vector<std::uint32_t> addresses(std::uint32_t from, std::size_t limit) override
    {
        std::vector<std::uint32_t> result;
        m_addresses.reset();
        // from is inclusive; results come in ascending order, at most limit of them.
        m_addresses.bind(1, from).bind(2, std::int64_t(limit));
        while (m_addresses.step())
            result.push_back(std::uint32_t(m_addresses.columnInt(0)));
        m_addresses.reset();
        return result;
    }

private:
    // A key absent from meta reads as 0.
    std::int64_t metaValue(const char* key)
    {
        m_meta.reset();
        m_meta.bindText(1, key);
        const std::int64_t value = m_meta.step() ? m_meta.columnInt(0) : 0;
        m_meta.reset();
        return value;
    }

    // Declared before the statements, so it is built before them and closed only after all of them
    // are finalized.
    SqliteConnection m_db;
    SqliteStatement m_count, m_start, m_first, m_from, m_meta, m_sources, m_age, m_gone,
        m_addresses, m_dataVersion;
};

// Pairs per last-seen day gained or lost by a batch; most batches have one or two days.
class DayCounts final
{
public:
    // A linear search is enough for the few days in a batch; negative pairs record pairs that left
    // a day.
    void add(std::int64_t day, std::int64_t pairs)
    {
        for (auto& [known, count] : m_days) {
            if (known == day) {
                count += pairs;
                return;
            }
        }
        m_days.emplace_back(day, pairs);
    }
    const std::vector<std::pair<std::int64_t, std::int64_t>>& days() const { return m_days; }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> m_days;
};

class SqliteWriter final : public StoreWriter
{
public:
    // m_insert leaves gone at 0 and changes nothing for a pair already held. m_count adds to an
    // address's total and returns the new total. m_refresh clears gone when the new time is at or
    // past it. m_markGone sets gone to the start of the day of ?3 (100000 gives 86400), but only
    // on pairs not yet gone and seen before ?3.
    SqliteWriter(const std::string& path, std::chrono::milliseconds busyTimeout)
        : m_db(path, SQLITE_OPEN_READWRITE),
          m_insert(m_db, "INSERT OR IGNORE INTO hosts(ip, key, seen, source) "
                         "VALUES(?1, ?2, ?3, ?4)"),
          m_seenOf(m_db, "SELECT seen FROM hosts WHERE ip = ?1 AND key = ?2"),
          m_refresh(m_db, "UPDATE hosts SET seen = ?3, source = ?4, "
                          "gone = CASE WHEN ?3 >= gone THEN 0 ELSE gone END "
                          "WHERE ip = ?1 AND key = ?2"),
          m_count(m_db, "INSERT INTO address_counts(ip, names) VALUES(?1, ?2) "
                        "ON CONFLICT(ip) DO UPDATE SET names = names + excluded.names "
                        "RETURNING names"),
          m_pageBefore(m_db, "SELECT page, key FROM page_starts WHERE ip = ?1 AND key < ?2 "
                             "ORDER BY page DESC LIMIT 1"),
          m_scan(m_db, "SELECT key FROM hosts WHERE ip = ?1 AND key >= ?2 ORDER BY key"),
          m_setStart(m_db, "INSERT OR REPLACE INTO page_starts(ip, page, key) VALUES(?1, ?2, ?3)"),
          m_addMeta(m_db, "UPDATE meta SET value = value + ?2 WHERE key = ?1"),
          m_addDay(m_db, "INSERT INTO seen_days(day, pairs) VALUES(?1, ?2) "
                         "ON CONFLICT(day) DO UPDATE SET pairs = pairs + excluded.pairs"),
          m_beginSource(m_db, "INSERT INTO sources(name, kind, imported_at, rows_read, "
                              "rows_added) VALUES(?1, ?2, ?3, 0, 0)"),
          m_finishSource(m_db, "UPDATE sources SET rows_read = ?2, rows_added = ?3 WHERE id = ?1"),
          m_countSource(m_db, "UPDATE sources SET rows_read = rows_read + ?2, "
                              "rows_added = rows_added + ?3 WHERE id = ?1"),
          m_markGone(m_db, "UPDATE hosts SET gone = ?3 - ?3 % 86400 "
                           "WHERE ip = ?1 AND key = ?2 AND gone = 0 AND seen < ?3"),
          m_turn(path + "-import.lock")
    {
        // Applies the caller's busy timeout; each BEGIN IMMEDIATE below waits that long for
        // another writer.
        configure(m_db, busyTimeout);
        // A sorted batch passes each leaf once, so a leaf is never needed again once written;
        // 16 MiB holds the tree's upper levels, and memory does not grow with the database.
        m_db.exec("PRAGMA cache_size=-16384");
        // Temporary tables and indices that SQLite builds for sorting stay in memory.
        m_db.exec("PRAGMA temp_store=MEMORY");
    }

    std::int64_t beginSource(std::string name, std::string kind) override
    {
        // IMMEDIATE takes the write lock at BEGIN, so any wait for another writer happens here,
        // under the busy timeout, not partway through.
        SqliteTransaction transaction(m_db, "BEGIN IMMEDIATE");
        m_beginSource.reset();
        m_beginSource.bindText(1, name).bindText(2, kind).bindText(3, utcTimestamp(unixNow()));
        m_beginSource.step();
        m_beginSource.reset();
        // The new row's id becomes the source that later batches are charged to.
        m_source = sqlite3_last_insert_rowid(m_db.get());
        // An import has begun, so awaitsSample returns false from this commit on.
        m_db.exec("DELETE FROM meta WHERE key = 'sample_wanted'");
        transaction.commit();
        return m_source;
    }

    void useSource(std::int64_t id) override { m_source = id; }

    void finishSource(std::int64_t rowsRead, std::int64_t rowsAdded) override
    {
        SqliteTransaction transaction(m_db, "BEGIN IMMEDIATE");
        m_finishSource.reset();
        // Overwrites the totals that addSorted added batch by batch.
        m_finishSource.bind(1, m_source).bind(2, rowsRead).bind(3, rowsAdded);
        m_finishSource.step();
        m_finishSource.reset();
        transaction.commit();
    }

    BatchResult addSorted(SortedRows& input) override
    {
        BatchResult result;
        std::int64_t newAddresses = 0;
        DayCounts days;
        SqliteTransaction transaction(m_db, "BEGIN IMMEDIATE");
        // Rows are taken in runs of one ip; each run ends in a single count update.
        DistinctRows rows(input, unixNow());
        std::uint32_t ip = 0;
        std::string_view key;
        std::int64_t seen = 0;
        bool more = rows.next(ip, key, seen);
        std::string firstAdded;
        while (more) {
            const std::uint32_t current = ip;
            std::int64_t added = 0;
            for (; more && ip == current; more = rows.next(ip, key, seen)) {
                if (insert(ip, key, seen)) {
                    // Copied, since key is a view that next() replaces. updatePageStarts rescans
                    // from the page before this key, so it must be the run's smallest new key,
                    // which holds when keys arrive in order.
                    if (added++ == 0)
                        firstAdded.assign(key);
                    days.add(dayOf(seen), 1);
                    continue;
                }
                // An insert that changed nothing means the pair was already held.
                ++result.duplicates;
                // The pair's age moves only when its time advanced: one pair leaves the old day
                // and joins the new one, for example day 5 gets -1 and day 7 gets +1.
                if (const std::optional<std::int64_t> old = refresh(ip, key, seen)) {
                    days.add(dayOf(*old), -1);
                    days.add(dayOf(seen), 1);
                }
            }
            // Only duplicates: the address's count and page layout stay unchanged.
            if (added == 0)
                continue;
            result.added += added;
            m_count.reset();
            m_count.bind(1, current).bind(2, added);
            m_count.step();
            const std::int64_t total = m_count.columnInt(0);
            m_count.reset();
            // The returned total equals this run's additions only when the upsert created the row,
            // that is, when the address is new.
            if (total == added)
                ++newAddresses;
            // Only a total above one page has page starts to keep.
            if (total > kPageSize)
                updatePageStarts(current, firstAdded);
        }
        // Repeats that DistinctRows reports also count as duplicates.
        result.duplicates += rows.repeats();
        addMeta("rows", result.added);
        addMeta("addresses", newAddresses);
        // A day whose net change is 0 still gets an upsert, which leaves it unchanged.
        for (const auto& [day, pairs] : days.days()) {
            m_addDay.reset();
            m_addDay.bind(1, day).bind(2, pairs);
            m_addDay.step();
        }
        m_addDay.reset();
        // Rows read are charged as added plus duplicates; with no current source nothing is
        // charged.
        if (m_source > 0) {
            m_countSource.reset();
            m_countSource.bind(1, m_source).bind(2, result.added + result.duplicates);
            m_countSource.bind(3, result.added);
            m_countSource.step();
            m_countSource.reset();
        }
        transaction.commit();
        // Readers still on an older snapshot make it give up (busy); the next batch tries again.
        sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                  nullptr);
        return result;
    }

    bool tryTurn() override { return m_turn.tryTake(); }

    std::int64_t markGone(SortedRows& input) override
    {
        std::int64_t marked = 0;
        SqliteTransaction transaction(m_db, "BEGIN IMMEDIATE");
        DistinctRows rows(input, unixNow());
        std::uint32_t ip = 0;
        std::string_view key;
        std::int64_t seen = 0;
        // Each UPDATE touches at most one row because (ip, key) is the primary key, so changes()
        // adds 0 or 1.
        while (rows.next(ip, key, seen)) {
            m_markGone.reset();
            m_markGone.bind(1, ip).bindBlob(2, key).bind(3, seen);
            m_markGone.step();
            marked += sqlite3_changes(m_db.get());
        }
        m_markGone.reset();
        transaction.commit();
        return marked;
    }

private:
    // ?1 ip, ?2 key, ?3 seen, ?4 the current source.
    void bindRow(SqliteStatement& statement, std::uint32_t ip, std::string_view key,
                 std::int64_t seen)
    {
        statement.reset();
        statement.bind(1, ip).bindBlob(2, key).bind(3, seen);
        // Source 0 means none yet and is stored as NULL, so the reader's join finds no name.
        if (m_source > 0)
            statement.bind(4, m_source);
        else
            statement.bindNull(4);
    }

    // True when the pair is new.
    bool insert(std::uint32_t ip, std::string_view key, std::int64_t seen)
    {
        bindRow(m_insert, ip, key, seen);
        m_insert.step();
        // INSERT OR IGNORE reports no change for a pair already held.
        return sqlite3_changes(m_db.get()) > 0;
    }

    // A pair already held takes a newer time and the current source, and loses a gone mark of
    // that day or before; gives the time it had.
    std::optional<std::int64_t> refresh(std::uint32_t ip, std::string_view key, std::int64_t seen)
    {
        m_seenOf.reset();
        m_seenOf.bind(1, ip).bindBlob(2, key);
        // A missing row reads as seen itself and so counts as not newer.
        const std::int64_t old = m_seenOf.step() ? m_seenOf.columnInt(0) : seen;
        m_seenOf.reset();
        // An equal or older time changes nothing, including the gone mark.
        if (old >= seen)
            return std::nullopt;
        bindRow(m_refresh, ip, key, seen);
        m_refresh.step();
        m_refresh.reset();
        return old;
    }

    // Pages before the one holding the first new key keep their starts; every later start is
    // found again by walking the address's keys from that page on.
    void updatePageStarts(std::uint32_t ip, const std::string& firstAdded)
    {
        // page_starts holds pages 2 and up. With no start below firstAdded, the scan begins at
        // page 1 from the empty key, which every key sorts at or after.
        std::int64_t page = 1;
        std::string from;
        m_pageBefore.reset();
        m_pageBefore.bind(1, ip).bindBlob(2, firstAdded);
        if (m_pageBefore.step()) {
            page = m_pageBefore.columnInt(0);
            from = m_pageBefore.columnBlob(1);
        }
        m_pageBefore.reset();

        m_scan.reset();
        m_scan.bind(1, ip).bindBlob(2, from);
        std::int64_t index = 0;
        // index counts keys from the start of page; every kPageSize-th key after it opens page
        // page + index / kPageSize, so index 2*kPageSize starts page+2.
        while (m_scan.step()) {
            if (index > 0 && index % kPageSize == 0) {
                m_setStart.reset();
                // OR REPLACE overwrites a start whose key has moved.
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
    SqliteStatement m_insert, m_seenOf, m_refresh, m_count, m_pageBefore, m_scan, m_setStart,
        m_addMeta, m_addDay, m_beginSource, m_finishSource, m_countSource, m_markGone;
    ImportTurn m_turn;
    std::int64_t m_source = 0; // none yet
};

class SqliteStore final : public Store
{
public:
    SqliteStore(const std::string& path, std::chrono::milliseconds busyTimeout, StoreUse use)
        : m_opening{path, SQLITE_OPEN_READWRITE, {}}, m_busyTimeout(busyTimeout)
    {
        // A setup-only connection, closed when the constructor ends. It creates the file if
        // absent, and journal_mode=WAL is stored in the file, so later connections use the log
        // too.
        SqliteConnection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        configure(db, busyTimeout);
        // A database created for serving is marked as awaiting its sample.
        prepareSqliteSchema(db, use == StoreUse::Serve);
    }

    // Read-only.
    explicit SqliteStore(const std::string& path) : m_readOnly(true)
    {
        m_opening = {path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, readOnlyUri(path)};
        SqliteConnection db(m_opening.path, m_opening.flags, m_opening.uri);
        checkSqliteSchema(db);
    }

    std::unique_ptr<StoreReader> reader() override
    {
        // Each reader is its own connection with its own prepared statements.
        return std::make_unique<SqliteReader>(m_opening);
    }
    std::unique_ptr<StoreWriter> writer() override
    {
        if (m_readOnly)
            throw StoreError(m_opening.path + ": database is read-only");
        return std::make_unique<SqliteWriter>(m_opening.path, m_busyTimeout);
    }
    bool awaitsSample() override
    {
        // A fresh connection on each call, so the answer reflects other connections' commits.
        SqliteConnection db(m_opening.path, m_opening.flags, m_opening.uri);
        SqliteStatement wanted(db, "SELECT (SELECT value FROM meta WHERE key = 'rows') = 0 AND "
                                   "EXISTS (SELECT 1 FROM meta WHERE key = 'sample_wanted')");
        // True only when rows is 0, the marker is present and the store is writable.
        return !m_readOnly && wanted.step() && wanted.columnInt(0) == 1;
    }

private:
    // immutable: no locks and no -shm, for a file nobody writes. A write-ahead log left beside
    // it holds committed rows that immutable would not read; then the log is read as usual.
    static std::string readOnlyUri(const std::string& path)
    {
        std::string uri = "file:";
        for (const char c : path) {
            // These characters would end the path or start an escape in a URI, so they are
            // percent-encoded: '#' becomes %23.
            if (c == '?' || c == '#' || c == '%') {
                static constexpr char kHex[] = "0123456789ABCDEF";
                uri += '%';
                uri += kHex[(unsigned char)c >> 4];
                uri += kHex[c & 0xF];
            } else {
                uri += c;
            }
        }
        std::error_code error;
        // file_size with an error_code returns the largest value on failure, hence the error
        // check; a missing or empty log gives immutable.
        const bool logged = std::filesystem::file_size(path + "-wal", error) > 0 && !error;
        return uri + (logged ? "?mode=ro" : "?immutable=1");
    }

    Opening m_opening;
    std::chrono::milliseconds m_busyTimeout{0};
    bool m_readOnly = false;
};

} // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path,
                                       std::chrono::milliseconds busyTimeout, StoreUse use)
{
    return std::make_unique<SqliteStore>(path, busyTimeout, use);
}

std::unique_ptr<Store> openReadOnlySqliteStore(const std::string& path)
{
    return std::make_unique<SqliteStore>(path);
}

} // namespace lookup
