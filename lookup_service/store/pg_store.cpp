#include "lookup_service/store/pg_store.h"

#include "lookup_service/store/host_key.h"
#include "lookup_service/store/pg_handle.h"
#include "lookup_service/store/pg_writer.h"
#include "lookup_service/store/schema_version.h"

#include <string>
#include <type_traits>

namespace lookup {
namespace {

static_assert(kPageSize == 50, "the page size is written into the statements below");

// Also brings a database of version 2 up to date: the day a pair's name stopped pointing at its
// address (gone, 0: not gone) is a column with a default, so no row is rewritten; the partial
// index counts them. A hosts table made by the user (partitioned) gains it the same way.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key text PRIMARY KEY, value bigint NOT NULL);
CREATE TABLE IF NOT EXISTS hosts(
    ip bigint NOT NULL, seen bigint NOT NULL DEFAULT 0, source bigint, key bytea NOT NULL,
    PRIMARY KEY(ip, key));
CREATE TABLE IF NOT EXISTS address_counts(ip bigint PRIMARY KEY, names bigint NOT NULL);
CREATE TABLE IF NOT EXISTS page_starts(
    ip bigint NOT NULL, page bigint NOT NULL, key bytea NOT NULL, PRIMARY KEY(ip, page));
CREATE TABLE IF NOT EXISTS sources(
    id bigserial PRIMARY KEY, name bytea NOT NULL, kind text NOT NULL, imported_at text NOT NULL,
    rows_read bigint NOT NULL DEFAULT 0, rows_added bigint NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS seen_days(day bigint PRIMARY KEY, pairs bigint NOT NULL);
INSERT INTO meta VALUES('rows', 0), ('addresses', 0), ('schema_version', 3)
    ON CONFLICT DO NOTHING;
ALTER TABLE hosts ADD COLUMN IF NOT EXISTS gone bigint NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS hosts_gone ON hosts(gone) WHERE gone > 0;
UPDATE meta SET value = 3 WHERE key = 'schema_version';
)sql";

// The count, the page number served, and its rows with their sources, in one statement and so
// from one snapshot. No row: the address carries no names. missing: the page start of a later
// page is not there, which only a broken database gives.
constexpr const char* kPage = R"sql(
SELECT c.names, p.page, h.key, h.seen, s.name, p.page > 1 AND ps.key IS NULL AS missing, h.gone
FROM address_counts c
CROSS JOIN LATERAL (
    SELECT least(greatest($2::bigint, 1), greatest((c.names + 49) / 50, 1)) AS page) p
LEFT JOIN page_starts ps ON ps.ip = c.ip AND ps.page = p.page AND p.page > 1
LEFT JOIN LATERAL (
    SELECT key, seen, source, gone FROM hosts
    WHERE hosts.ip = c.ip AND hosts.key >= coalesce(ps.key, ''::bytea)
    ORDER BY hosts.key LIMIT 50) h ON true
LEFT JOIN sources s ON s.id = h.source
WHERE c.ip = $1::bigint
ORDER BY h.key
)sql";

constexpr const char* kTotals = R"sql(
SELECT (SELECT value FROM meta WHERE key = 'rows'),
       (SELECT value FROM meta WHERE key = 'addresses'),
       min(day) FILTER (WHERE day >= 0), max(day) FILTER (WHERE day >= 0),
       coalesce(sum(pairs) FILTER (WHERE day < 0), 0)::bigint,
       (SELECT count(*) FROM hosts WHERE gone > 0)
FROM seen_days WHERE pairs > 0
)sql";

constexpr const char* kSources =
    "SELECT name, kind, imported_at, rows_read, rows_added FROM sources ORDER BY id";

class PgReader final : public StoreReader
{
public:
    explicit PgReader(const std::string& uri) : m_db(uri)
    {
        m_db.setting("SET default_transaction_read_only = on");
        m_db.prepare("page", kPage);
        m_db.prepare("totals", kTotals);
        m_db.prepare("sources", kSources);
        m_db.prepare("busiest", "SELECT ip FROM address_counts WHERE names > 0 "
                                "ORDER BY names DESC, ip LIMIT 1");
        m_db.prepare("addresses", "SELECT ip FROM address_counts WHERE ip >= $1::bigint "
                                  "ORDER BY ip LIMIT $2::bigint");
    }

    ListingPage page(std::uint32_t ip, std::int64_t pageNumber) override
    {
        const PgResult rows = retried([&] {
            return m_db.run("page", {std::int64_t(ip), pageNumber});
        });
        ListingPage result;
        result.ip = ip;
        if (rows.rows() == 0)
            return result;
        result.total = rows.integer(0, 0);
        result.pageCount = (result.total + kPageSize - 1) / kPageSize;
        result.page = rows.integer(0, 1);
        if (rows.bytes(0, 5) == std::string_view("\1", 1))
            throw StoreError(m_db.where() + ": page index missing for an address");
        result.names.reserve(std::size_t(rows.rows()));
        for (int row = 0; row < rows.rows(); ++row) {
            if (rows.isNull(row, 2))
                continue;
            result.names.push_back({std::string(nameOfKey(rows.bytes(row, 2))),
                                    rows.integer(row, 3), std::string(rows.bytes(row, 4)),
                                    rows.integer(row, 6)});
        }
        return result;
    }

    StoreSummary summary() override
    {
        return retried([&] { return readSummary(); });
    }

    // Asking the server would cost a round trip, as much as the page itself.
    std::optional<std::uint64_t> generation() override { return std::nullopt; }

    std::optional<std::uint32_t> busiestAddress() override
    {
        const PgResult busiest = retried([&] { return m_db.run("busiest", {}); });
        if (busiest.rows() == 0)
            return std::nullopt;
        return std::uint32_t(busiest.integer(0, 0));
    }

    std::vector<std::uint32_t> addresses(std::uint32_t from, std::size_t limit) override
    {
        const PgResult rows = retried([&] {
            return m_db.run("addresses", {std::int64_t(from), std::int64_t(limit)});
        });
        std::vector<std::uint32_t> result;
        for (int row = 0; row < rows.rows(); ++row)
            result.push_back(std::uint32_t(rows.integer(row, 0)));
        return result;
    }

private:
    // A server that went away and came back (a restart, a fail-over) fails no request: a read
    // that finds the connection broken is tried once more on a new one.
    template <typename Read> std::invoke_result_t<Read&> retried(Read read)
    {
        if (m_db.broken())
            m_db.reconnect();
        try {
            return read();
        } catch (const StoreError&) {
            if (!m_db.broken())
                throw;
        }
        m_db.reconnect();
        return read();
    }

    StoreSummary readSummary()
    {
        StoreSummary result;
        PgTransaction snapshot(m_db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        const PgResult totals = m_db.run("totals", {});
        result.rows = totals.integer(0, 0);
        result.addresses = totals.integer(0, 1);
        result.oldestSeen = totals.integer(0, 2) * 86400;
        result.newestSeen = totals.integer(0, 3) * 86400;
        result.unknownSeen = totals.integer(0, 4);
        result.gone = totals.integer(0, 5);
        const PgResult sources = m_db.run("sources", {});
        for (int row = 0; row < sources.rows(); ++row) {
            result.sources.push_back({std::string(sources.bytes(row, 0)),
                                      std::string(sources.bytes(row, 1)),
                                      std::string(sources.bytes(row, 2)), sources.integer(row, 3),
                                      sources.integer(row, 4)});
        }
        snapshot.commit();
        return result;
    }

    PgConnection m_db;
};

// 0 for a database without the service's tables; throws for a newer schema.
std::int64_t schemaVersion(PgConnection& db)
{
    const PgResult meta = db.exec("SELECT to_regclass('meta') IS NOT NULL");
    if (meta.bytes(0, 0) != "t")
        return 0;
    const PgResult found = db.exec("SELECT value FROM meta WHERE key = 'schema_version'");
    const std::int64_t version = found.rows() ? std::stoll(std::string(found.bytes(0, 0))) : 0;
    checkSchemaVersion(db.where(), version);
    return version;
}

class PgStore final : public Store
{
public:
    PgStore(const std::string& uri, std::chrono::milliseconds lockTimeout, StoreUse use)
        : m_uri(uri), m_lockTimeout(lockTimeout)
    {
        PgConnection db(uri);
        if (schemaVersion(db) == kSchemaVersion)
            return;
        PgTransaction transaction(db);
        // One creator at a time: the writers' lock, so no import runs meanwhile either.
        db.exec(kWriterLock);
        const std::int64_t found = schemaVersion(db);
        db.exec(kSchema);
        if (found == 0 && use == StoreUse::Serve)
            db.exec("INSERT INTO meta VALUES('sample_wanted', 1) ON CONFLICT DO NOTHING");
        transaction.commit();
    }

    std::unique_ptr<StoreReader> reader() override { return std::make_unique<PgReader>(m_uri); }
    std::unique_ptr<StoreWriter> writer() override { return makePgWriter(m_uri, m_lockTimeout); }
    bool awaitsSample() override
    {
        PgConnection db(m_uri);
        return db.exec("SELECT (SELECT value FROM meta WHERE key = 'rows') = 0 AND "
                       "EXISTS (SELECT FROM meta WHERE key = 'sample_wanted')")
                   .bytes(0, 0) == "t";
    }

private:
    std::string m_uri;
    std::chrono::milliseconds m_lockTimeout;
};

} // namespace

bool isPgUri(const std::string& location)
{
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::unique_ptr<Store> openPgStore(const std::string& uri, std::chrono::milliseconds lockTimeout,
                                   StoreUse use)
{
    return std::make_unique<PgStore>(uri, lockTimeout, use);
}

} // namespace lookup
