#pragma once

#include "lookup_service/store/store.h"

#include <chrono>
#include <memory>
#include <string>

namespace lookup {

// The embedded store: one SQLite file in WAL mode (tables in sqlite_schema.h). Readers never
// wait for an import; a page is one index range, whatever its number, from its page start.
// A writer waits up to busyTimeout for another writer before it reports the database locked.
std::unique_ptr<Store>
openSqliteStore(const std::string& path,
                std::chrono::milliseconds busyTimeout = std::chrono::seconds(5));

} // namespace lookup
