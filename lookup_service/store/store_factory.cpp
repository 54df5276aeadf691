#include "lookup_service/store/store_factory.h"

#include "lookup_service/store/pg_store.h"
#include "lookup_service/store/sqlite_store.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace lookup {

std::unique_ptr<Store> openStore(const std::string& location, std::chrono::milliseconds lockTimeout)
{
    if (location.empty())
        throw StoreError("no database given");
    if (isPgUri(location))
        return openPgStore(location, lockTimeout);
    const std::filesystem::path path(location);
    std::error_code error;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    if (std::filesystem::is_directory(path, error))
        throw StoreError(location + ": is a folder, not a database file");
    return openSqliteStore(location, lockTimeout);
}

std::string defaultStoreLocation()
{
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = ".";
    return (base / "quorvel" / "hosts.sqlite").string();
}

} // namespace lookup
