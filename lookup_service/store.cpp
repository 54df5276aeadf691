/*
 * Holds the parts of the store that do not depend on a backend: building and splitting host keys,
 * UTC time formatting, folding repeated pairs in a sorted stream, the default sorted-batch path
 * for writers, and choosing the PostgreSQL or SQLite backend from a location string. addBatch
 * sorts a vector and feeds it to the backend's addSorted through a view that reads the vector in
 * place.
 */
#include "lookup_service/store.h"

#include "lookup_service/pg_store.h"
#include "lookup_service/sqlite_store.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace lookup {

std::string makeHostKey(std::string_view registrableDomain, std::string_view name)
{
    std::string key;
    key.reserve(registrableDomain.size() + 1 + name.size());
    key.append(registrableDomain);
    key.push_back('\0');
    key.append(name);
    return key;
}

std::string_view nameOfKey(std::string_view key)
{
    const std::size_t zero = key.find('\0');
    // A key with no 0 byte is returned whole.
    return zero == std::string_view::npos ? key : key.substr(zero + 1);
}

void checkSchemaVersion(const std::string& where, std::int64_t found)
{
    if (found > kSchemaVersion) {
        throw StoreError(where + ": database schema version " + std::to_string(found) +
                         " is newer than this program knows (" + std::to_string(kSchemaVersion) +
                         ")");
    }
}

std::int64_t unixNow()
{
    return std::int64_t(std::time(nullptr));
}

namespace {

std::string formatUtc(std::int64_t unixSeconds, const char* format)
{
    const std::time_t time = std::time_t(unixSeconds);
    std::tm tm{};
    gmtime_r(&time, &tm);
    char text[40];
    // strftime returns 0 when the text does not fit in 40 bytes, which gives an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &tm));
}

} // namespace

std::string utcTimestamp(std::int64_t unixSeconds)
{
    return formatUtc(unixSeconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string utcDate(std::int64_t unixSeconds)
{
    return formatUtc(unixSeconds, "%Y-%m-%d");
}

DistinctRows::DistinctRows(SortedRows& rows, std::int64_t now) : m_rows(rows), m_now(now)
{
    m_more = m_rows.next(m_ip, m_key, m_seen);
}

bool DistinctRows::next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen)
{
    if (!m_more)
        return false;
    // The source's key is only valid until its next row, which is read ahead here.
    m_current.assign(m_key);
    ip = m_ip;
    seen = timeOf(m_seen);
    // Reads ahead until the pair changes, counting each extra row as a repeat and keeping the
    // newest time. The next call starts from the row that stopped this loop.
    while ((m_more = m_rows.next(m_ip, m_key, m_seen)) && m_ip == ip && m_key == m_current) {
        ++m_repeats;
        seen = std::max(seen, timeOf(m_seen));
    }
    key = m_current;
    return true;
}

BatchResult StoreWriter::addBatch(std::vector<HostRow>& rows)
{
    // Orders by ip, then by key bytes, which is the order SortedRows promises and which keeps
    // equal rows adjacent.
    std::sort(rows.begin(), rows.end(), [](const HostRow& a, const HostRow& b) {
        return a.ip != b.ip ? a.ip < b.ip : a.key < b.key;
    });
    class VectorRows final : public SortedRows
    {
    public:
        explicit VectorRows(const std::vector<HostRow>& rows) : m_rows(rows) {}
        bool next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen) override
        {
            if (m_next == m_rows.size())
                return false;
            ip = m_rows[m_next].ip;
            seen = m_rows[m_next].seen;
            // key views the string inside rows, so the vector must stay unchanged until addSorted
            // returns.
            key = m_rows[m_next++].key;
            return true;
        }

    private:
        const std::vector<HostRow>& m_rows;
        std::size_t m_next = 0;
    } source(rows);
    return addSorted(source);
}

std::unique_ptr<Store> openStore(const std::string& location, std::chrono::milliseconds lockTimeout)
{
    if (location.empty())
        throw StoreError("no database given");
    if (isPgUri(location))
        return openPgStore(location, lockTimeout);
    const std::filesystem::path path(location);
    std::error_code error;
    // Missing parent folders are created; a failure here is ignored and left to the open that
    // follows.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    if (std::filesystem::is_directory(path, error))
        throw StoreError(location + ": is a folder, not a database file");
    return openSqliteStore(location, lockTimeout);
}

std::string defaultStoreLocation()
{
    std::filesystem::path base;
    // XDG_DATA_HOME is used only when it is an absolute path; with neither it nor HOME, the file
    // goes under the current directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = ".";
    return (base / "quorvel" / "hosts.sqlite").string();
}

} // namespace lookup
