#pragma once

// Where the import and serving benchmarks keep their data. QUORVEL_BENCH_DIR (default
// /tmp/quorvel-bench) holds the generated CSV and the SQLite database; QUORVEL_BENCH_DB picks
// the store: unset for that SQLite file, "postgresql" for a PostgreSQL 15 cluster of the
// benchmarks' own in QUORVEL_BENCH_DIR/pg (kept between runs, so that bench_serve finds what
// bench_import loaded), or a PostgreSQL connection URI.

#include "lookup_service/store/tests/pg_cluster.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lookup::bench {

std::string benchDir();
// QUORVEL_BENCH_ROWS, default 10,000,000.
std::int64_t benchRows();

class BenchDatabase final
{
public:
    BenchDatabase();
    const std::string& location() const { return m_location; }
    // Empties the store for a new import.
    void clear();
    // The database's size on disk, in bytes.
    std::int64_t bytes() const;

private:
    std::unique_ptr<PgCluster> m_cluster;
    std::string m_location;
};

} // namespace lookup::bench
