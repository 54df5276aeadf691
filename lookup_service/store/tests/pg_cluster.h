#pragma once

// A throwaway PostgreSQL cluster for the tests and benchmarks: initdb into a folder of its
// own, a Unix socket in that folder and no TCP port, run as the postgres user when started as
// root. Stopped at the end, and removed unless it lives in a folder the caller named.

#include <string>
#include <sys/types.h>
#include <vector>

class PgCluster final
{
public:
    struct Options
    {
        // Empty: a new temporary folder, removed at the end. Otherwise the cluster stays there
        // between runs (made on the first, started again on the next ones).
        std::string folder;
        // Off: no fsync, as nothing in a test cluster needs to survive a crash.
        bool durable = false;
        // More postgresql.conf lines.
        std::vector<std::string> settings;
        // A hot standby of this running cluster instead of a new one: a base backup of it that
        // follows it by streaming replication and serves reads only.
        const PgCluster* standbyOf = nullptr;
    };

    // Throws std::runtime_error with the end of the server's log when it cannot start.
    PgCluster();
    explicit PgCluster(Options options);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // A new, empty database (dropped first if it is there); its connection URI.
    std::string createDatabase(const std::string& name);
    std::string uri(const std::string& database) const;
    // Whether a standby has replayed everything its primary had written when this was asked.
    bool caughtUpWith(const PgCluster& primary) const;
    // Stops the server, ending every connection, and starts it again.
    void restart();
    // Runs SQL on a database; throws lookup::StoreError.
    static void execute(const std::string& uri, const char* sql);

private:
    // Runs a PostgreSQL program as the cluster's owner; throws when it fails.
    void run(const std::vector<std::string>& args) const;
    bool succeeds(const std::vector<std::string>& args) const;
    std::string logTail() const;
    void startWatchdog();

    std::string m_folder;
    bool m_temporary = false;
    bool m_running = false;
    bool m_asPostgres = false;
    std::string m_user;
    pid_t m_watchdog = -1;
    int m_watchdogPipe = -1;
};
