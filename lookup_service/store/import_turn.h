#pragma once

#include <string>
#include <utility>

namespace lookup {

// The import turn of an SQLite database: an flock on a lock file beside it (mode 0600), held
// from the first tryTake() that gets it until this is destroyed. The kernel releases it when the
// process dies, so a killed import never blocks the next one.
class ImportTurn final
{
public:
    explicit ImportTurn(std::string lockPath) : m_path(std::move(lockPath)) {}
    ~ImportTurn();
    ImportTurn(const ImportTurn&) = delete;
    ImportTurn& operator=(const ImportTurn&) = delete;

    // True when held; throws StoreError when the lock file cannot be made.
    bool tryTake();

private:
    std::string m_path;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace lookup
