#pragma once

#include "lookup_service/store.h"

#include <chrono>
#include <memory>
#include <string>

namespace lookup {

// The embedded store: one SQLite file in WAL mode. Readers never wait for an import.
//
// hosts(ip, key)        every pair once; the key orders an address's names as listed
// address_counts(ip, n) names per address, kept at import
// page_starts(ip, page, key)  first key of each page from the second on, so that any page is
//                       one index range, whatever its number
// A writer waits up to busyTimeout for another writer before it reports the database locked.
std::unique_ptr<Store>
openSqliteStore(const std::string& path,
                std::chrono::milliseconds busyTimeout = std::chrono::seconds(5));

} // namespace lookup
