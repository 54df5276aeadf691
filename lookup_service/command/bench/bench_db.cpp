/*
 * Finds where the benchmarks' store lives from environment variables, and can empty that store or
 * measure its size. The constructor settles the location once: a SQLite file in the bench folder,
 * a PostgreSQL cluster it starts there, or a URI given directly. clear and bytes then branch on
 * whether that location is a PostgreSQL URI.
 */
#include "lookup_service/command/bench/bench_db.h"

#include "lookup_service/store/pg_handle.h"
#include "lookup_service/store/pg_store.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lookup::bench {

std::string benchDir()
{
    const char* dir = std::getenv("QUORVEL_BENCH_DIR");
    return dir && *dir ? dir : "/tmp/quorvel-bench";
}

std::int64_t benchRows()
{
    const char* rows = std::getenv("QUORVEL_BENCH_ROWS");
    return rows && *rows ? std::atoll(rows) : 10'000'000;
}

BenchDatabase::BenchDatabase()
{
    std::filesystem::create_directories(benchDir());
    const char* db = std::getenv("QUORVEL_BENCH_DB");
    // An unset variable reads as empty and so picks SQLite.
    const std::string choice = db ? db : "";
    if (choice.empty()) {
        m_location = benchDir() + "/hosts.sqlite";
    } else if (choice == "postgresql") {
        // Durable, as a real server is; room for a bulk load's WAL between checkpoints.
        PgCluster::Options options;
        options.folder = benchDir() + "/pg";
        options.durable = true;
        options.settings = {"shared_buffers = 256MB", "max_wal_size = 8GB",
                            "checkpoint_timeout = 30min"};
        m_cluster = std::make_unique<PgCluster>(options);
        PgConnection admin(m_cluster->uri("postgres"));
        // Creates the database only when the kept cluster lacks it, so later runs reuse it.
        if (admin.exec("SELECT 1 FROM pg_database WHERE datname = 'quorvel'").rows() == 0)
            admin.exec("CREATE DATABASE quorvel");
        m_location = m_cluster->uri("quorvel");
    } else {
        m_location = choice;
    }
}

void BenchDatabase::clear()
{
    if (isPgUri(m_location)) {
        // Drops the service's tables rather than the database, so the cluster and the database
        // stay for the next import.
        PgConnection(m_location)
            .exec("DROP TABLE IF EXISTS hosts, address_counts, page_starts, sources, seen_days, "
                  "meta");
        return;
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(m_location + suffix);
}

std::int64_t BenchDatabase::bytes() const
{
    if (isPgUri(m_location)) {
        const PgResult size =
            PgConnection(m_location).exec("SELECT pg_database_size(current_database())");
        // The size arrives as text in the first field of the first row.
        return std::stoll(std::string(size.bytes(0, 0)));
    }
    return std::int64_t(std::filesystem::file_size(m_location));
}

} // namespace lookup::bench
