#include "lookup_service/store/sqlite_schema.h"
#include "lookup_service/store/schema_version.h"

namespace lookup {
namespace {

// Version 3 added the day a pair's name stopped pointing at its address (gone, 0: not gone);
// the partial index counts them without reading the pairs.
// Version 2 added when each pair was last seen and by which source (seen 0: unknown), the kind
// of each source, and the pairs per last-seen day (day -1: unknown), which give the data's age.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hosts(
    ip INTEGER NOT NULL, key BLOB NOT NULL, seen INTEGER NOT NULL DEFAULT 0, source INTEGER,
    gone INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(ip, key)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS hosts_gone ON hosts(gone) WHERE gone > 0;
CREATE TABLE IF NOT EXISTS address_counts(ip INTEGER PRIMARY KEY, names INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS page_starts(
    ip INTEGER NOT NULL, page INTEGER NOT NULL, key BLOB NOT NULL,
    PRIMARY KEY(ip, page)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sources(
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, imported_at TEXT NOT NULL,
    rows_read INTEGER NOT NULL, rows_added INTEGER NOT NULL, kind TEXT NOT NULL DEFAULT 'file');
CREATE TABLE IF NOT EXISTS seen_days(day INTEGER PRIMARY KEY, pairs INTEGER NOT NULL);
INSERT OR IGNORE INTO meta VALUES('rows', 0), ('addresses', 0), ('schema_version', 3);
)sql";

// In place: the new columns read as their defaults, so no row is rewritten.
constexpr const char* kUpgradeFrom1 = R"sql(
ALTER TABLE hosts ADD COLUMN seen INTEGER NOT NULL DEFAULT 0;
ALTER TABLE hosts ADD COLUMN source INTEGER;
ALTER TABLE sources ADD COLUMN kind TEXT NOT NULL DEFAULT 'file';
CREATE TABLE seen_days(day INTEGER PRIMARY KEY, pairs INTEGER NOT NULL);
INSERT INTO seen_days SELECT -1, value FROM meta WHERE key = 'rows' AND value > 0;
UPDATE meta SET value = 2 WHERE key = 'schema_version';
)sql";

constexpr const char* kUpgradeFrom2 = R"sql(
ALTER TABLE hosts ADD COLUMN gone INTEGER NOT NULL DEFAULT 0;
CREATE INDEX hosts_gone ON hosts(gone) WHERE gone > 0;
UPDATE meta SET value = 3 WHERE key = 'schema_version';
)sql";

// 0 for a database without the service's tables.
std::int64_t schemaVersion(SqliteConnection& db)
{
    SqliteStatement meta(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'meta'");
    if (!meta.step())
        return 0;
    SqliteStatement version(db, "SELECT value FROM meta WHERE key = 'schema_version'");
    return version.step() ? version.columnInt(0) : 0;
}

} // namespace

void prepareSqliteSchema(SqliteConnection& db, bool awaitSample)
{
    {
        // Up to date: nothing to write, so no wait for an import's batch.
        SqliteTransaction snapshot(db);
        const std::int64_t found = schemaVersion(db);
        snapshot.commit();
        checkSchemaVersion(db.path(), found);
        if (found == kSchemaVersion)
            return;
    }
    SqliteTransaction transaction(db, "BEGIN IMMEDIATE");
    const std::int64_t found = schemaVersion(db);
    checkSchemaVersion(db.path(), found);
    if (found == 1)
        db.exec(kUpgradeFrom1);
    db.exec(found == 1 || found == 2 ? kUpgradeFrom2 : kSchema);
    if (found == 0 && awaitSample)
        db.exec("INSERT INTO meta VALUES('sample_wanted', 1)");
    transaction.commit();
}

void checkSqliteSchema(SqliteConnection& db)
{
    const std::int64_t found = schemaVersion(db);
    checkSchemaVersion(db.path(), found);
    if (found != kSchemaVersion)
        throw StoreError(db.path() + ": not a quorvel database of this version, and read-only");
}

} // namespace lookup
