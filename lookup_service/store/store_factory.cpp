#include "lookup_service/store/store_factory.h"

#include "lookup_service/store/pg_handle.h"
#include "lookup_service/store/pg_store.h"
#include "lookup_service/store/sqlite_store.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lookup {

namespace {

// The missing folders of a path, made from the top down, each for its owner only.
void makeFolders(const std::filesystem::path& folder)
{
    std::error_code error;
    if (folder.empty() || std::filesystem::exists(folder, error))
        return;
    makeFolders(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
}

// Whether this process may write the database file and the folder its journal goes in.
bool writable(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    return ::access(folder.c_str(), W_OK) == 0 &&
           (::access(path.c_str(), W_OK) == 0 || errno == ENOENT);
}

} // namespace

std::unique_ptr<Store> openStore(const std::string& location, std::chrono::milliseconds lockTimeout,
                                 StoreUse use)
{
    if (location.empty())
        throw StoreError("no database given");
    if (isPgUri(location))
        return openPgStore(location, lockTimeout, use);
    const std::filesystem::path path(location);
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw StoreError(location + ": is a folder, not a database file");
    if (use == StoreUse::Serve && std::filesystem::exists(path, error) && !writable(path))
        return openReadOnlySqliteStore(location);
    if (path.has_parent_path())
        makeFolders(path.parent_path());
    // SQLite would create it with the umask's permissions, and its journal files take the
    // database's.
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    return openSqliteStore(location, lockTimeout, use);
}

std::string shownLocation(const std::string& location)
{
    return isPgUri(location) ? redactedUri(location) : location;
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
