/*
 * Wraps libpq for the PostgreSQL backend. A connection remembers its session settings and prepared
 * statements so that connect() can replay them. Parameters and results travel in binary, with
 * 8-byte integers in network order, and COPY input and a transaction guard that rolls back unless
 * committed are also provided. Every failure goes through fail(), which throws a one-line
 * StoreError prefixed with the URI as redactedUri rewrites it.
 */
#include "lookup_service/store/pg_handle.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace lookup {
namespace {

std::uint64_t fromNetwork(const char* bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

bool succeeded(const PGresult* result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// libpq's messages run over several lines; the user gets one.
std::string oneLine(std::string_view text)
{
    std::string line;
    for (const char c : text) {
        // Each run of newlines, tabs and carriage returns becomes one space, so "a", a newline, a
        // tab, then "b" gives "a b". A trailing space is trimmed below.
        if (c == '\n' || c == '\t' || c == '\r') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// The connection keywords whose values libpq itself never shows (password, sslpassword and
// any a later libpq adds), as it marks them for connection dialogs.
bool isSecretKeyword(std::string_view keyword)
{
    // Built once, on first use, from libpq's defaults: options whose display flag contains '*' are
    // added to the two fixed names.
    static const std::vector<std::string> secrets = [] {
        std::vector<std::string> names{"password", "sslpassword"};
        if (PQconninfoOption* options = PQconndefaults()) {
            for (const PQconninfoOption* o = options; o->keyword; ++o) {
                if (o->dispchar && std::strchr(o->dispchar, '*'))
                    names.emplace_back(o->keyword);
            }
            PQconninfoFree(options);
        }
        return names;
    }();
    return std::find(secrets.begin(), secrets.end(), keyword) != secrets.end();
}

// libpq decodes %XX in a parameter's name as in its value, so "pass%77ord" is a password.
std::string percentDecoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded; any other '%' is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit((unsigned char)text[i + 1]) &&
            std::isxdigit((unsigned char)text[i + 2])) {
            out += char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string redactedUri(std::string_view uri)
{
    std::string out;
    const std::size_t scheme = uri.find("://");
    std::size_t rest = 0;
    if (scheme != std::string_view::npos) {
        const std::size_t authority = scheme + 3;
        // As libpq reads it: the user part ends at the first '@' before the path.
        const std::size_t slash = std::min(uri.size(), uri.find('/', authority));
        const std::size_t at = uri.substr(0, slash).find('@', authority);
        out.assign(uri.substr(0, authority));
        // Keeps the user name and replaces whatever follows its first ':' with ***. A URI without
        // "://" skips this and is copied whole up to its '?'.
        if (at != std::string_view::npos && at >= authority) {
            const std::string_view user = uri.substr(authority, at - authority);
            const std::size_t colon = user.find(':');
            out += user.substr(0, colon);
            if (colon != std::string_view::npos)
                out += ":***";
            out += '@';
            rest = at + 1;
        } else {
            rest = authority;
        }
    }
    const std::size_t query = uri.find('?', rest);
    out += uri.substr(rest, query == std::string_view::npos ? uri.size() - rest : query - rest);
    if (query == std::string_view::npos)
        return out;
    out += '?';
    std::string_view params = uri.substr(query + 1);
    for (bool first = true; !params.empty() || first; first = false) {
        const std::size_t amp = params.find('&');
        const std::string_view param = params.substr(0, amp);
        params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
        if (!first)
            out += '&';
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos &&
            isSecretKeyword(percentDecoded(param.substr(0, equals))))
            out.append(param.substr(0, equals + 1)).append("***");
        else
            out += param;
        if (amp == std::string_view::npos)
            break;
    }
    return out;
}

PgResult& PgResult::operator=(PgResult&& other) noexcept
{
    // Guards against self-move, which would otherwise clear the result it keeps.
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

std::int64_t PgResult::integer(int row, int column) const
{
    // Expects binary int8 values; NULL or any other width reads as 0.
    if (isNull(row, column) || PQgetlength(m_result, row, column) != 8)
        return 0;
    return std::int64_t(fromNetwork(PQgetvalue(m_result, row, column)));
}

std::string_view PgResult::bytes(int row, int column) const
{
    // The view points into the result and is valid only while this PgResult holds it.
    return {PQgetvalue(m_result, row, column), std::size_t(PQgetlength(m_result, row, column))};
}

PgParam::PgParam(std::int64_t value) : m_owned(8, '\0')
{
    // Writes the value big-endian through an unsigned shift, so negatives keep their
    // two's-complement bytes; 1 becomes 00 00 00 00 00 00 00 01.
    for (int i = 7; i >= 0; --i, value = std::int64_t(std::uint64_t(value) >> 8))
        m_owned[std::size_t(i)] = char(value & 0xFF);
}

PgConnection::PgConnection(const std::string& uri) : m_uri(uri), m_where(redactedUri(uri))
{
    connect();
}

void PgConnection::connect()
{
    // The URI's own settings come after, so they win.
    const char* keys[] = {"application_name", "dbname", nullptr};
    // The last argument 1 makes libpq read the URI given as dbname as a full connection string.
    const char* values[] = {"quorvel-service", m_uri.c_str(), nullptr};
    // Also used to reconnect: the old connection, if there is one, is closed first.
    PQfinish(m_conn);
    m_conn = PQconnectdbParams(keys, values, 1);
    if (!m_conn)
        throw StoreError(m_where + ": out of memory");
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw StoreError(m_where + ": " + oneLine(PQerrorMessage(m_conn)));
    // Messages from the server about what it did (NOTICE) are not for the user.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    // Settings and prepared statements recorded on the previous connection are replayed, so a
    // reconnected session behaves like the first.
    for (const std::string& sql : m_settings)
        exec(sql.c_str());
    for (const auto& [name, sql] : m_prepared) {
        PgResult result(PQprepare(m_conn, name.c_str(), sql.c_str(), 0, nullptr));
        if (!succeeded(result.get()))
            fail(result.get());
    }
}

void PgConnection::fail(const PGresult* result) const
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // This SQLSTATE is reported as another import holding the lock. Every other failure uses the
    // server's primary message, or the connection's message when there is no result.
    if (state && std::strcmp(state, "55P03") == 0)
        throw StoreError(m_where + ": database is locked by another import");
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    throw StoreError(m_where + ": " + oneLine(primary ? primary : PQerrorMessage(m_conn)));
}

PgResult PgConnection::exec(const char* sql)
{
    PgResult result(PQexec(m_conn, sql));
    if (!succeeded(result.get()))
        fail(result.get());
    return result;
}

void PgConnection::setting(const char* sql)
{
    exec(sql);
    // Recorded only after it ran, so a setting that fails is never replayed.
    m_settings.emplace_back(sql);
}

void PgConnection::prepare(const char* name, const char* sql)
{
    PgResult result(PQprepare(m_conn, name, sql, 0, nullptr));
    if (!succeeded(result.get()))
        fail(result.get());
    m_prepared.emplace_back(name, sql);
}

PgResult PgConnection::run(const char* name, std::initializer_list<PgParam> params)
{
    constexpr int kMaxParams = 8;
    const char* values[kMaxParams];
    int lengths[kMaxParams];
    int formats[kMaxParams];
    int count = 0;
    for (const PgParam& param : params) {
        // At most 8 parameters are allowed, and a ninth throws before anything is sent.
        if (count == kMaxParams)
            throw StoreError(m_where + ": too many parameters");
        values[count] = param.view().data();
        lengths[count] = int(param.view().size());
        // Every parameter is sent in binary format, and the final argument asks for binary
        // results, which integer() and bytes() read.
        formats[count] = 1;
        ++count;
    }
    PgResult result(PQexecPrepared(m_conn, name, count, values, lengths, formats, 1));
    if (!succeeded(result.get()))
        fail(result.get());
    return result;
}

void PgConnection::copyBegin(const char* sql)
{
    PgResult result(PQexec(m_conn, sql));
    // The server must answer a COPY FROM STDIN with the copy-in state; anything else is treated as
    // a failure.
    if (PQresultStatus(result.get()) != PGRES_COPY_IN)
        fail(result.get());
}

void PgConnection::copyPut(std::string_view data)
{
    if (PQputCopyData(m_conn, data.data(), int(data.size())) != 1)
        fail(nullptr);
}

void PgConnection::copyEnd()
{
    if (PQputCopyEnd(m_conn, nullptr) != 1)
        fail(nullptr);
    // The first result reports the COPY's outcome and is kept so it can be passed to fail().
    PgResult result(PQgetResult(m_conn));
    const bool ok = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    // The protocol ends the command with a null result; read it so the connection is free.
    while (PGresult* more = PQgetResult(m_conn))
        PQclear(more);
    if (!ok)
        fail(result.get());
}

void PgConnection::copyAbort() noexcept
{
    // Sends an error message to end the copy, then drains the results; nothing is thrown, so it
    // can run during cleanup.
    if (PQputCopyEnd(m_conn, "import stopped") == 1) {
        while (PGresult* result = PQgetResult(m_conn))
            PQclear(result);
    }
}

PgTransaction::PgTransaction(PgConnection& db, const char* begin) : m_db(db)
{
    m_db.exec(begin);
}

PgTransaction::~PgTransaction()
{
    // A committed transaction is left alone; otherwise it is rolled back, and failures are
    // swallowed because the destructor must not throw.
    if (!m_open)
        return;
    try {
        m_db.exec("ROLLBACK");
    } catch (const StoreError&) {
        // The connection is gone: so is the transaction.
    }
}

void PgTransaction::commit()
{
    m_db.exec("COMMIT");
    // m_open clears only after COMMIT succeeds, so a failed COMMIT still gets the ROLLBACK in the
    // destructor.
    m_open = false;
}

} // namespace lookup
