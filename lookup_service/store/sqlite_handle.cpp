/*
 * Wraps SQLite connections, prepared statements and transactions so that failures when opening,
 * preparing, binding, stepping or running exec throw StoreError with the database path and a
 * readable reason. A SqliteStatement or SqliteTransaction holds a reference to its
 * SqliteConnection and reports errors through that connection's check. Each one must therefore be
 * destroyed before its connection.
 */
#include "lookup_service/store/sqlite_handle.h"

namespace lookup {

namespace {

std::string reasonOf(sqlite3* db, int rc)
{
    // Extended codes are switched on in the constructor, so the low byte gives the primary code:
    // SQLITE_BUSY_SNAPSHOT, 517, masks to 5, SQLITE_BUSY.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_NOTADB)
        return "not an SQLite database";
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return "database is locked by another process";
    if (primary == SQLITE_READONLY)
        return "database is read-only";
    if (primary == SQLITE_FULL)
        return "disk full";
    // The connection's own message is used only when its last error is this rc; otherwise it may
    // describe some other call, so the generic text for rc is returned. db is null when opening
    // could not allocate a handle.
    if (db && sqlite3_errcode(db) == rc)
        return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

} // namespace

SqliteConnection::SqliteConnection(const std::string& path, int flags, const std::string& uri)
    : m_path(path)
{
    // Memory statistics take a global mutex on every allocation; nothing here reads them.
    static const bool configured = [] {
        // Runs once per process, on the first connection; sqlite3_config only takes effect before
        // sqlite3_initialize.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)configured;
    const std::string& opened = uri.empty() ? path : uri;
    // NOMUTEX drops SQLite's per-connection locking, so a connection and its statements must be
    // used by one thread at a time.
    const int rc = sqlite3_open_v2(opened.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = reasonOf(m_db, rc);
        // A failed open can still leave a handle that needs closing; the reason is read from it
        // first.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError(path + ": " + reason);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Before the first statement is prepared: a connection opened while another recovers the
    // write-ahead log must wait for it rather than fail as locked.
    sqlite3_busy_timeout(m_db, kDefaultBusyTimeoutMs);
}

SqliteConnection::~SqliteConnection()
{
    sqlite3_close_v2(m_db);
}

void SqliteConnection::exec(const char* sql)
{
    check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), sql);
}

void SqliteConnection::check(int rc, std::string_view what) const
{
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return;
    (void)what;
    throw StoreError(m_path + ": " + reasonOf(m_db, rc));
}

SqliteStatement::SqliteStatement(SqliteConnection& db, const char* sql) : m_db(db)
{
    // A length of -1 reads sql up to its terminating NUL; PERSISTENT tells SQLite the statement is
    // kept and reused.
    m_db.check(sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr),
               sql);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    m_db.check(sqlite3_bind_int64(m_stmt, index, value), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, std::string_view bytes)
{
    m_db.check(sqlite3_bind_blob(m_stmt, index, bytes.data(), int(bytes.size()), SQLITE_STATIC),
               "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindText(int index, std::string_view text)
{
    // TRANSIENT makes SQLite copy the text, so, unlike with bindBlob, the view may die right after
    // the call.
    m_db.check(sqlite3_bind_text(m_stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT),
               "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    m_db.check(sqlite3_bind_null(m_stmt, index), "bind");
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Reset first so the statement can be stepped again after check throws.
    sqlite3_reset(m_stmt);
    m_db.check(rc, "step");
    return false;
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
}

std::string_view SqliteStatement::columnBlob(int column) const
{
    const void* data = sqlite3_column_blob(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? std::string_view(static_cast<const char*>(data), std::size_t(size))
                : std::string_view();
}

std::string SqliteStatement::columnText(int column) const
{
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              std::size_t(sqlite3_column_bytes(m_stmt, column)))
                : std::string();
}

SqliteTransaction::SqliteTransaction(SqliteConnection& db, const char* begin) : m_db(db)
{
    m_db.exec(begin);
}

SqliteTransaction::~SqliteTransaction()
{
    // Reached with m_open still set when commit was never called or COMMIT threw; the rollback's
    // result is ignored, since a destructor must not throw.
    if (m_open)
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit()
{
    m_db.exec("COMMIT");
    m_open = false;
}

} // namespace lookup
