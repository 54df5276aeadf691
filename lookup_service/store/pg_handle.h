#pragma once

// Thin RAII over libpq: a connection, its results and a transaction, throwing StoreError with
// one line for the user. Parameters and results travel in binary form: bytea as raw bytes,
// bigint as 8 bytes in network order.

#include "lookup_service/store/store.h"

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lookup {

class PgResult final
{
public:
    explicit PgResult(PGresult* result = nullptr) : m_result(result) {}
    ~PgResult() { PQclear(m_result); }
    PgResult(PgResult&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    PGresult* get() const { return m_result; }
    int rows() const { return PQntuples(m_result); }
    bool isNull(int row, int column) const { return PQgetisnull(m_result, row, column); }
    std::int64_t integer(int row, int column) const; // bigint; 0 for NULL
    std::string_view bytes(int row, int column) const;

private:
    PGresult* m_result;
};

// A statement parameter, kept as the bytes the server receives.
class PgParam final
{
public:
    PgParam(std::int64_t value);
    PgParam(std::string_view bytes) : m_view(bytes) {}
    PgParam(const std::string& bytes) : m_view(bytes) {}
    PgParam(const char* text) : m_view(text) {}
    std::string_view view() const { return m_owned.empty() ? m_view : m_owned; }

private:
    std::string m_owned;
    std::string_view m_view;
};

class PgConnection final
{
public:
    // uri: a libpq connection URI. Messages name it with any password hidden.
    explicit PgConnection(const std::string& uri);
    ~PgConnection() { PQfinish(m_conn); }
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    const std::string& where() const { return m_where; }
    // Simple query protocol: several statements, text results.
    PgResult exec(const char* sql);
    // Both kept across reconnections: run and prepared again on a new connection.
    void setting(const char* sql);
    void prepare(const char* name, const char* sql);
    PgResult run(const char* name, std::initializer_list<PgParam> params);
    // Whether the server has gone away (a restart, a network failure).
    bool broken() const { return PQstatus(m_conn) == CONNECTION_BAD; }
    // Connects again, with the settings and statements.
    void reconnect() { connect(); }

    // COPY ... FROM STDIN: begin, put data in any pieces, end.
    void copyBegin(const char* sql);
    void copyPut(std::string_view data);
    void copyEnd();
    // Ends a COPY that cannot be finished (its rows failed): the server drops what it got.
    void copyAbort() noexcept;

    // The server's error as a StoreError: "<where>: <reason>".
    [[noreturn]] void fail(const PGresult* result) const;

private:
    void connect();

    std::string m_uri;
    std::string m_where;
    PGconn* m_conn = nullptr;
    std::vector<std::string> m_settings;
    std::vector<std::pair<std::string, std::string>> m_prepared;
};

// Rolls back unless committed.
class PgTransaction final
{
public:
    PgTransaction(PgConnection& db, const char* begin = "BEGIN");
    ~PgTransaction();
    void commit();

private:
    PgConnection& m_db;
    bool m_open = true;
};

// The URI with the password of its user part and of a password parameter replaced by "***".
std::string redactedUri(std::string_view uri);

} // namespace lookup
