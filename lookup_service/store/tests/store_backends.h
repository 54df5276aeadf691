#pragma once

// Fresh stores of every backend for the store tests, which run once per backend through a global
// data column "backend": SQLite files in a temporary folder, and databases in one throwaway
// PostgreSQL cluster per test program, started when first needed.

#include "lookup_service/store/pg_store.h"
#include "lookup_service/store/sqlite_handle.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"
#include "lookup_service/store/tests/pg_cluster.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

class StoreBackends final
{
public:
    // The global data table: one row per backend.
    static void addRows()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

    // Where a new, empty store of the backend opens.
    std::string freshLocation(const QString& backend)
    {
        ++m_count;
        if (backend == QStringLiteral("sqlite"))
            return m_dir.filePath(QStringLiteral("db%1.sqlite").arg(m_count)).toStdString();
        return cluster().createDatabase("test" + std::to_string(m_count));
    }

    PgCluster& cluster()
    {
        if (!m_cluster)
            m_cluster = std::make_unique<PgCluster>();
        return *m_cluster;
    }

    std::unique_ptr<lookup::Store>
    fresh(const QString& backend, std::chrono::milliseconds lockTimeout = std::chrono::seconds(5))
    {
        return lookup::openStore(freshLocation(backend), lockTimeout);
    }

    // Runs SQL on the database behind a store, outside the store (to change what it finds).
    void execute(const std::string& location, const char* sql)
    {
        if (lookup::isPgUri(location)) {
            PgCluster::execute(location, sql);
        } else {
            lookup::SqliteConnection db(location, SQLITE_OPEN_READWRITE);
            db.exec(sql);
        }
    }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
    std::unique_ptr<PgCluster> m_cluster;
};
