#pragma once

#include "lookup_service/store/sqlite_handle.h"

namespace lookup {

// The SQLite store's tables, created in an empty database and brought up to date in one of an
// older schema, in one transaction. A newer schema is refused with StoreError.
//
// hosts(ip, key, seen, source, gone)  every pair once; the key orders an address's names
// address_counts(ip, names)     names per address, kept at import
// page_starts(ip, page, key)    first key of each page from the second on
// sources(id, name, kind, ...)  what was imported, when
// seen_days(day, pairs)         pairs per last-seen day, -1 for unknown: the data's age
// meta(key, value)              rows, addresses, schema_version; sample_wanted while a
//                               database created for serving awaits the sample
void prepareSqliteSchema(SqliteConnection& db, bool awaitSample = false);

// For a read-only database: throws StoreError unless the schema is this version's.
void checkSqliteSchema(SqliteConnection& db);

} // namespace lookup
