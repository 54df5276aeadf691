#pragma once

#include "lookup_service/store/store.h"

#include <chrono>
#include <memory>
#include <string>

namespace lookup {

// The shared store: a PostgreSQL database, named by a libpq connection URI
// (postgresql://user@host/dbname, postgresql:///dbname?host=/run/postgresql). The tables are
// those of the SQLite store, keys as bytea, which PostgreSQL orders byte by byte as SQLite does
// its blobs, so both list the same names in the same order:
//
// hosts(ip, seen, source, key)  every pair once, primary key (ip, key)
// address_counts(ip, names), page_starts(ip, page, key), sources(id, name, kind, ...),
// seen_days(day, pairs), meta(key, value)
//
// Created on first use. Imports are COPYed into a temporary table and merged in a few
// set-based statements per batch; one import writes at a time, and waits up to lockTimeout for
// another before it reports the database locked. Readers never wait for an import.
std::unique_ptr<Store> openPgStore(const std::string& uri,
                                   std::chrono::milliseconds lockTimeout = std::chrono::seconds(5),
                                   StoreUse use = StoreUse::Write);

// Whether a database location is a PostgreSQL connection URI.
bool isPgUri(const std::string& location);

} // namespace lookup
