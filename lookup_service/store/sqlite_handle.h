#pragma once

// Thin RAII over the SQLite C API: a connection and prepared statements that throw StoreError.

#include "lookup_service/store/store.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lookup {

class SqliteStatement;

class SqliteConnection final
{
public:
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    // uri, when given, is what SQLite opens (flags must have SQLITE_OPEN_URI); messages name
    // the path.
    SqliteConnection(const std::string& path, int flags, const std::string& uri = {});
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* get() const { return m_db; }
    const std::string& path() const { return m_path; }
    void exec(const char* sql);
    // Throws StoreError with the path and SQLite's reason when rc is an error.
    void check(int rc, std::string_view what) const;

private:
    sqlite3* m_db = nullptr;
    std::string m_path;
};

class SqliteStatement final
{
public:
    SqliteStatement(SqliteConnection& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bindBlob(int index, std::string_view bytes); // not copied: keep it alive
    SqliteStatement& bindText(int index, std::string_view text);
    SqliteStatement& bindNull(int index);
    bool step(); // true: a row is ready
    void reset();
    std::int64_t columnInt(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string_view columnBlob(int column) const;
    std::string columnText(int column) const;
    bool columnIsNull(int column) const
    {
        return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
    }

private:
    SqliteConnection& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Runs a statement sequence as one transaction; rolls back unless committed.
class SqliteTransaction final
{
public:
    SqliteTransaction(SqliteConnection& db, const char* begin = "BEGIN");
    ~SqliteTransaction();
    void commit();

private:
    SqliteConnection& m_db;
    bool m_open = true;
};

} // namespace lookup
