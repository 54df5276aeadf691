#include "lookup_service/store/pg_writer.h"

#include "lookup_service/base/utc_time.h"
#include "lookup_service/store/distinct_rows.h"
#include "lookup_service/store/pg_handle.h"

namespace lookup {
namespace {

// Per session: temporary tables live through local buffers, and the merge sorts and hashes a
// batch's rows. Compiling the merge's plans (JIT) costs more than it saves.
constexpr const char* kSession = R"sql(
SET temp_buffers = '256MB';
SET work_mem = '256MB';
SET jit = off;
CREATE TEMP TABLE staging(
    ip bigint NOT NULL, key bytea NOT NULL, seen bigint NOT NULL, first boolean NOT NULL)
    ON COMMIT DELETE ROWS;
CREATE TEMP TABLE batch_added(ip bigint NOT NULL, day bigint NOT NULL, n bigint NOT NULL)
    ON COMMIT DELETE ROWS;
CREATE TEMP TABLE batch_ips(
    ip bigint NOT NULL, first_key bytea NOT NULL, added bigint NOT NULL, total bigint NOT NULL)
    ON COMMIT DELETE ROWS;
)sql";

// Each staged pair is looked up by its key, so no step reads all of hosts however large it
// grows (LIMIT 1 keeps the lookup a plain index scan, not a bitmap one). Addresses without names
// skip it: address_counts has every address that has some, written with its pairs, and most of
// an import's pairs go to new addresses. It is asked once per address (its first staged row),
// not per pair; the pairs then test a hash of the known ones. Under the writer lock what was found
// holds for the whole statement. New pairs: a plain insert with the current source ($1, 0 for
// none), cheaper than ON CONFLICT. Pairs seen now at a newer time take that time and the source and
// lose a gone mark of that day or before: an upsert whose rows all conflict, so an update by key
// whatever the planner guesses of the batch. Their old time leaves its day. How many were added
// is kept per address and day for the steps after.
constexpr const char* kMerge = R"sql(
WITH known AS MATERIALIZED (
    SELECT s.ip FROM staging s JOIN address_counts c ON c.ip = s.ip WHERE s.first),
probed AS MATERIALIZED (
    SELECT ip, key, seen,
        CASE WHEN s.ip IN (SELECT ip FROM known) THEN
            (SELECT h.seen FROM hosts h WHERE h.ip = s.ip AND h.key = s.key LIMIT 1) END AS old
    FROM staging s),
added AS (
    INSERT INTO hosts(ip, seen, source, key)
    SELECT ip, seen, nullif($1::bigint, 0), key FROM probed WHERE old IS NULL
    RETURNING ip, seen),
refreshed AS (
    INSERT INTO hosts AS h(ip, seen, source, key)
    SELECT ip, seen, nullif($1::bigint, 0), key FROM probed WHERE seen > old
    ON CONFLICT (ip, key) DO UPDATE SET seen = excluded.seen, source = excluded.source,
        gone = CASE WHEN excluded.seen >= h.gone THEN 0 ELSE h.gone END),
grouped AS (
    INSERT INTO batch_added SELECT ip, seen / 86400, count(*) FROM added
    GROUP BY ip, seen / 86400
    RETURNING day, n),
days AS (
    INSERT INTO seen_days(day, pairs)
    SELECT day, sum(n) FROM (
        SELECT day, n FROM grouped
        UNION ALL
        SELECT seen / 86400, 1 FROM probed WHERE seen > old
        UNION ALL
        SELECT CASE WHEN old > 0 THEN old / 86400 ELSE -1 END, -1 FROM probed WHERE seen > old
        ) moved
    GROUP BY day
    ON CONFLICT (day) DO UPDATE SET pairs = seen_days.pairs + excluded.pairs)
SELECT coalesce(sum(n), 0)::bigint FROM grouped
)sql";

// The staged pairs, with the time they were found gone, marked from that day on. Each is found
// by its key: a hash join would hash all of hosts for a batch (seconds and half a gigabyte at
// 10,000,000 pairs), so the marking transaction may not join any other way.
constexpr const char* kByKey = "SET LOCAL enable_hashjoin = off; SET LOCAL enable_mergejoin = off";
constexpr const char* kMarkGone = R"sql(
WITH marked AS (
    UPDATE hosts h SET gone = s.seen - s.seen % 86400
    FROM staging s
    WHERE h.ip = s.ip AND h.key = s.key AND h.gone = 0 AND h.seen < s.seen
    RETURNING 1)
SELECT count(*) FROM marked
)sql";

// Counts per address, then the page starts of every address that gained names, from the page
// before its first staged name on (a name may be staged and not new, which only means walking a
// little more), as the SQLite store does it. The walk goes along the index in key order: a
// bitmap scan, which the planner likes for an address's many rows, reads them all and sorts
// them again.
constexpr const char* kCounts = R"sql(
WITH per_ip AS (SELECT ip, sum(n)::bigint AS added FROM batch_added GROUP BY ip),
counted AS (
    INSERT INTO address_counts(ip, names) SELECT ip, added FROM per_ip
    ON CONFLICT (ip) DO UPDATE SET names = address_counts.names + excluded.names
    RETURNING ip, names)
INSERT INTO batch_ips SELECT p.ip, s.key, p.added, c.names
FROM per_ip p JOIN counted c USING (ip) JOIN staging s ON s.ip = p.ip AND s.first;

-- Until the batch commits; the statements after it read single rows by key.
SET LOCAL enable_bitmapscan = off;

INSERT INTO page_starts(ip, page, key)
SELECT b.ip, b.base + walked.idx / 50, walked.key
FROM (
    SELECT i.ip, coalesce(ps.page, 1) AS base, coalesce(ps.key, ''::bytea) AS from_key
    FROM batch_ips i
    LEFT JOIN LATERAL (
        SELECT page, key FROM page_starts p WHERE p.ip = i.ip AND p.key < i.first_key
        ORDER BY p.page DESC LIMIT 1) ps ON true
    WHERE i.total > 50) b
CROSS JOIN LATERAL (
    -- Each address walked along its index, in order: no sort, no scan of other addresses.
    SELECT key, row_number() OVER (ORDER BY key) - 1 AS idx FROM (
        SELECT key FROM hosts h WHERE h.ip = b.ip AND h.key >= b.from_key ORDER BY key) k
    ) walked
WHERE walked.idx > 0 AND walked.idx % 50 = 0
ON CONFLICT (ip, page) DO UPDATE SET key = excluded.key;

UPDATE meta SET value = value + (SELECT count(*) FROM batch_ips WHERE total = added)
WHERE key = 'addresses';
)sql";

// COPY's binary format: a header, then per row the field count and each field as its length
// and bytes, numbers in network order.
class CopyRows final
{
public:
    explicit CopyRows(PgConnection& db) : m_db(db)
    {
        m_buffer.append("PGCOPY\n\377\r\n\0", 11);
        appendInt(0, 4); // flags
        appendInt(0, 4); // header extension
    }
    // first: the address's first row in the batch.
    void add(std::uint32_t ip, std::string_view key, std::int64_t seen, bool first)
    {
        appendInt(4, 2);
        appendInt(8, 4);
        appendInt(std::uint64_t(ip), 8);
        appendInt(key.size(), 4);
        m_buffer.append(key);
        appendInt(8, 4);
        appendInt(std::uint64_t(seen), 8);
        appendInt(1, 4);
        appendInt(first ? 1 : 0, 1);
        if (m_buffer.size() >= kFlushBytes)
            flush();
    }
    void finish()
    {
        appendInt(0xFFFF, 2);
        flush();
    }

private:
    static constexpr std::size_t kFlushBytes = 1 << 20;

    void appendInt(std::uint64_t value, int bytes)
    {
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            m_buffer.push_back(char((value >> shift) & 0xFF));
    }
    void flush()
    {
        m_db.copyPut(m_buffer);
        m_buffer.clear();
    }

    PgConnection& m_db;
    std::string m_buffer;
};

class PgWriter final : public StoreWriter
{
public:
    PgWriter(const std::string& uri, std::chrono::milliseconds lockTimeout) : m_db(uri)
    {
        // A standby would refuse the first statement in words about read-only transactions.
        if (m_db.exec("SELECT pg_is_in_recovery()").bytes(0, 0) == "t")
            throw StoreError(m_db.where() + ": a standby server, which takes no imports; "
                                            "import into its primary");
        m_db.exec(
            ("SET lock_timeout = " + std::to_string(std::max<long long>(1, lockTimeout.count())))
                .c_str());
        m_db.exec(kSession);
        m_db.prepare("merge", kMerge);
        m_db.prepare("mark_gone", kMarkGone);
        m_db.prepare("add_rows", "UPDATE meta SET value = value + $1::bigint WHERE key = 'rows'");
        m_db.prepare("begin_source", "INSERT INTO sources(name, kind, imported_at) "
                                     "VALUES($1::bytea, $2::text, $3::text) RETURNING id");
        m_db.prepare("finish_source", "UPDATE sources SET rows_read = $2::bigint, "
                                      "rows_added = $3::bigint WHERE id = $1::bigint");
        m_db.prepare("count_source", "UPDATE sources SET rows_read = rows_read + $2::bigint, "
                                     "rows_added = rows_added + $3::bigint WHERE id = $1::bigint");
    }

    std::int64_t beginSource(std::string name, std::string kind) override
    {
        const PgResult id =
            m_db.run("begin_source",
                     {std::string_view(name), std::string_view(kind), utcTimestamp(unixNow())});
        m_source = id.integer(0, 0);
        m_db.exec("DELETE FROM meta WHERE key = 'sample_wanted'");
        return m_source;
    }

    void useSource(std::int64_t id) override { m_source = id; }

    void finishSource(std::int64_t rowsRead, std::int64_t rowsAdded) override
    {
        m_db.run("finish_source", {m_source, rowsRead, rowsAdded});
    }

    BatchResult addSorted(SortedRows& input) override
    {
        PgTransaction transaction(m_db);
        m_db.exec(kWriterLock);
        DistinctRows rows(input, unixNow());
        const std::int64_t staged = stage(rows);

        BatchResult result;
        result.added = m_db.run("merge", {m_source}).integer(0, 0);
        result.duplicates = staged - result.added + rows.repeats();
        if (result.added > 0) {
            m_db.exec(kCounts);
            m_db.run("add_rows", {result.added});
        }
        if (m_source > 0)
            m_db.run("count_source", {m_source, staged + rows.repeats(), result.added});
        transaction.commit();
        return result;
    }

    std::int64_t markGone(SortedRows& input) override
    {
        PgTransaction transaction(m_db);
        m_db.exec(kWriterLock);
        DistinctRows rows(input, unixNow());
        stage(rows);
        m_db.exec(kByKey);
        const std::int64_t marked = m_db.run("mark_gone", {}).integer(0, 0);
        transaction.commit();
        return marked;
    }

    // A session lock: the server drops it with the connection, also of a killed import.
    bool tryTurn() override
    {
        if (!m_turn)
            m_turn = m_db.exec(kImportTurn).bytes(0, 0) == "t";
        return m_turn;
    }

private:
    // COPYs the rows into the staging table; returns how many.
    std::int64_t stage(DistinctRows& rows)
    {
        m_db.copyBegin("COPY staging FROM STDIN (FORMAT binary)");
        CopyRows copy(m_db);
        std::int64_t staged = 0;
        std::uint32_t previous = 0;
        std::uint32_t ip = 0;
        std::string_view key;
        std::int64_t seen = 0;
        try {
            while (rows.next(ip, key, seen)) {
                copy.add(ip, key, seen, staged == 0 || ip != previous);
                previous = ip;
                ++staged;
            }
            copy.finish();
        } catch (...) {
            // The connection is left ready for the rollback, and for the next batch.
            m_db.copyAbort();
            throw;
        }
        m_db.copyEnd();
        return staged;
    }

    PgConnection m_db;
    std::int64_t m_source = 0;
    bool m_turn = false;
};

} // namespace

std::unique_ptr<StoreWriter> makePgWriter(const std::string& uri,
                                          std::chrono::milliseconds lockTimeout)
{
    return std::make_unique<PgWriter>(uri, lockTimeout);
}

} // namespace lookup
