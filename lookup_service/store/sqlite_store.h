#pragma once

#include "lookup_service/store/store.h"

#include <chrono>
#include <memory>
#include <string>

namespace lookup {

// The embedded store: one SQLite file in WAL mode (tables in sqlite_schema.h). Readers never
// wait for an import; a page is one index range, whatever its number, from its page start.
// A writer waits up to busyTimeout for another writer before it reports the database locked.
// Between batches an import folds the write-ahead log back into the database and truncates it,
// so the log stays the size of one batch even while readers are open.
std::unique_ptr<Store>
openSqliteStore(const std::string& path,
                std::chrono::milliseconds busyTimeout = std::chrono::seconds(5),
                StoreUse use = StoreUse::Write);

// A database this process may not write, opened for reading only: nothing is created beside it
// (no -wal, no -shm). Without a write-ahead log left beside it the file is taken as immutable,
// which needs no locks; with one, the log is read too. Writers are refused.
std::unique_ptr<Store> openReadOnlySqliteStore(const std::string& path);

} // namespace lookup
