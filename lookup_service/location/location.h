#pragma once

// Where an IPv4 address is: the short GBK text of the location answer, from the offline location
// database (libloc) and ICU's Chinese country names.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

class LocationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the index page says about the location data.
struct LocationDataInfo
{
    std::string path;
    std::string vendor;
    std::string description;
    std::string licence;
    std::string createdAt; // UTC date of the database, ISO 8601
};

// Where Debian's `location update` keeps a current database, then its packaged snapshot.
std::vector<std::string> locationDbCandidates();
// The path among these whose database was made last; the first when none opens.
std::string newestLocationDb(const std::vector<std::string>& paths);
std::string defaultLocationDbPath(); // the newest of the candidates

class LocationDb final
{
public:
    // Throws LocationError when the file is missing or not a location database.
    explicit LocationDb(const std::string& path = defaultLocationDbPath());
    ~LocationDb();
    LocationDb(const LocationDb&) = delete;
    LocationDb& operator=(const LocationDb&) = delete;

    // The answer for the text after "?IP=", as GBK bytes; any text gets an answer. Thread-safe.
    std::string answer(std::string_view ipText) const;
    const LocationDataInfo& info() const;

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace lookup
