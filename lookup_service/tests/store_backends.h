#pragma once

// Fresh stores of every backend for the store tests, which run once per backend through a global
// data column "backend": SQLite files in a temporary folder.

#include "lookup_service/sqlite_handle.h"
#include "lookup_service/store.h"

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
    }

    // Where a new, empty store of the backend opens.
    std::string freshLocation(const QString& backend)
    {
        (void)backend;
        return m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++m_count)).toStdString();
    }

    std::unique_ptr<lookup::Store>
    fresh(const QString& backend, std::chrono::milliseconds lockTimeout = std::chrono::seconds(5))
    {
        return lookup::openStore(freshLocation(backend), lockTimeout);
    }

    // Runs SQL on the database behind a store, outside the store (to change what it finds).
    void execute(const std::string& location, const char* sql)
    {
        lookup::SqliteConnection db(location, SQLITE_OPEN_READWRITE);
        db.exec(sql);
    }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};
