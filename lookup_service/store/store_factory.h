#pragma once

#include "lookup_service/store/store.h"

#include <chrono>
#include <memory>
#include <string>

namespace lookup {

// Opens (and creates, with its schema) the SQLite database at a path, or the PostgreSQL
// database of a libpq connection URI (postgresql://..., postgres://...). A writer waits up to
// lockTimeout for another writer before it reports the database locked. Folders and the file it
// creates are its owner's only (0700, 0600). Throws StoreError.
std::unique_ptr<Store> openStore(const std::string& location,
                                 std::chrono::milliseconds lockTimeout = std::chrono::seconds(5),
                                 StoreUse use = StoreUse::Write);

// A database location as shown to people, in messages and pages: a connection URI with every
// secret libpq knows of (the user part's password, password=, sslpassword=) as "***".
std::string shownLocation(const std::string& location);

// $XDG_DATA_HOME/quorvel/hosts.sqlite, or ~/.local/share/quorvel/hosts.sqlite.
std::string defaultStoreLocation();

} // namespace lookup
