/*
 * Answers location queries for IPv4 text from a libloc database. LocationDb opens the file once
 * and keeps its facts for info(). answer() trims and parses the text, handles special ranges
 * without the database, and otherwise looks the address up under a mutex as an IPv4-mapped IPv6
 * address. newestLocationDb picks among candidate files by opening each and comparing creation
 * dates. libloc's log is caught per thread so that a refused file's reason reaches the thrown
 * error.
 */
#include "lookup_service/location/location.h"

#include "common/ascii_text.h"
#include "lookup_service/base/ipv4.h"
#include "lookup_service/location/country_names.h"
#include "lookup_service/location/location_text.h"
#include "lookup_service/location/special_ranges.h"

#include <netinet/in.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

// Only libloc.h declares itself C.
extern "C" {
#include <libloc/as.h>
#include <libloc/database.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
}

namespace lookup {
namespace {

struct LocUnref
{
    // One overload per libloc type lets LocPtr<T> release each object with its own unref.
    void operator()(loc_ctx* p) const { loc_unref(p); }
    void operator()(loc_database* p) const { loc_database_unref(p); }
    void operator()(loc_network* p) const { loc_network_unref(p); }
    void operator()(loc_as* p) const { loc_as_unref(p); }
};
template <typename T> using LocPtr = std::unique_ptr<T, LocUnref>;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string orEmpty(const char* s)
{
    return s ? std::string(s) : std::string();
}

std::string isoDate(std::time_t t)
{
    std::tm tm{};
    // Dates are in UTC; a time gmtime_r cannot convert gives an empty date.
    if (!gmtime_r(&t, &tm))
        return {};
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
    return out;
}

// libloc says why a file is refused only through its log; the last line goes into our error.
thread_local std::string t_lastLibLocMessage;

void keepLibLocMessage(loc_ctx*, int, const char*, int, const char*, const char* format,
                       va_list args)
{
    char line[256];
    // Messages longer than the buffer are cut. The trailing newline and blanks are stripped so the
    // text fits inside the error's parentheses.
    std::vsnprintf(line, sizeof line, format, args);
    t_lastLibLocMessage = line;
    while (!t_lastLibLocMessage.empty() &&
           std::isspace(static_cast<unsigned char>(t_lastLibLocMessage.back())))
        t_lastLibLocMessage.pop_back();
}

in6_addr v4Mapped(std::uint32_t ip)
{
    in6_addr address{};
    address.s6_addr[10] = 0xFF;
    address.s6_addr[11] = 0xFF;
    for (int i = 0; i < 4; ++i)
        address.s6_addr[12 + i] = std::uint8_t(ip >> (24 - 8 * i));
    return address;
}

unsigned flagsOf(loc_network* network)
{
    unsigned flags = 0;
    for (unsigned flag : {AnonymousProxyFlag, SatelliteProviderFlag, AnycastFlag, DropFlag}) {
        if (loc_network_has_flag(network, flag))
            flags |= flag;
    }
    return flags;
}

} // namespace

std::vector<std::string> locationDbCandidates()
{
    return {"/var/lib/location/database.db", "/usr/share/libloc-location/location.db"};
}

std::string newestLocationDb(const std::vector<std::string>& paths)
{
    // When no candidate is readable, the first path is returned. A file whose date is empty never
    // wins, as "" is not greater than "".
    std::string newest = paths.empty() ? std::string() : paths.front();
    std::string newestDate;
    for (const std::string& path : paths) {
        try {
            // ISO dates compare as text.
            const std::string date = LocationDb(path).info().createdAt;
            if (date > newestDate) {
                newestDate = date;
                newest = path;
            }
        } catch (const LocationError&) {
            // Missing or unreadable: another candidate serves.
        }
    }
    return newest;
}

std::string defaultLocationDbPath()
{
    return newestLocationDb(locationDbCandidates());
}

struct LocationDb::Private
{
    LocPtr<loc_ctx> ctx;
    LocPtr<loc_database> db;
    // libloc keeps plain reference counts on its shared context, bumped by every object a lookup
    // makes, so lookups from several threads would race: one at a time.
    std::mutex mutex;
    LocationDataInfo info;
    std::string dataLine;

    std::optional<NetworkFacts> lookup(std::uint32_t ip);
};

std::optional<NetworkFacts> LocationDb::Private::lookup(std::uint32_t ip)
{
    const in6_addr address = v4Mapped(ip);
    std::lock_guard lock(mutex);
    loc_network* found = nullptr;
    if (loc_database_lookup(db.get(), &address, &found) != 0 || !found)
        return std::nullopt;
    // The owners are declared after the lock, so each unref runs before the mutex is released.
    const LocPtr<loc_network> network(found);
    NetworkFacts facts;
    facts.cidr = orEmpty(loc_network_str(found));
    facts.countryCode = orEmpty(loc_network_get_country_code(found));
    facts.asn = loc_network_get_asn(found);
    facts.flags = flagsOf(found);
    loc_as* as = nullptr;
    // ASN 0 means none. The AS name stays empty when the ASN is 0 or the database has no entry for
    // it.
    if (facts.asn != 0 && loc_database_get_as(db.get(), &as, facts.asn) == 0 && as) {
        const LocPtr<loc_as> owner(as);
        facts.asName = orEmpty(loc_as_get_name(as));
    }
    return facts;
}

LocationDb::LocationDb(const std::string& path) : m_d(std::make_unique<Private>())
{
    loc_ctx* ctx = nullptr;
    if (loc_new(&ctx) != 0)
        throw LocationError("libloc cannot start");
    m_d->ctx.reset(ctx);
    // The log hook is set before the database is opened, and the old message is cleared, so only
    // this open's complaint is reported.
    loc_set_log_fn(ctx, keepLibLocMessage);
    t_lastLibLocMessage.clear();

    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw LocationError("cannot open location database " + path + ": " + std::strerror(errno));
    loc_database* db = nullptr;
    if (loc_database_new(ctx, &db, file.get()) != 0 || !db)
        throw LocationError("not a location database: " + path +
                            (t_lastLibLocMessage.empty() ? "" : " (" + t_lastLibLocMessage + ")"));
    m_d->db.reset(db);

    LocationDataInfo& info = m_d->info;
    info.path = path;
    info.vendor = orEmpty(loc_database_get_vendor(db));
    info.description = orEmpty(loc_database_get_description(db));
    info.licence = orEmpty(loc_database_get_license(db));
    info.createdAt = isoDate(loc_database_created_at(db));
    // dataLine is the file name and creation date, passed to each network answer.
    m_d->dataLine = std::filesystem::path(path).filename().string() + ' ' + info.createdAt;
}

LocationDb::~LocationDb() = default;

std::string LocationDb::answer(std::string_view ipText) const
{
    const std::string_view text = ascii::trimmed(ipText);
    const std::optional<std::uint32_t> ip = parseIpv4(text);
    if (!ip)
        return notIpv4Answer(text);
    // Special ranges are answered before any database lookup, so they take no lock.
    if (const std::optional<SpecialRange> range = specialRange(*ip))
        return specialRangeAnswer(*ip, *range);
    return networkAnswer(*ip, m_d->lookup(*ip), m_d->dataLine);
}

const LocationDataInfo& LocationDb::info() const
{
    return m_d->info;
}

} // namespace lookup
