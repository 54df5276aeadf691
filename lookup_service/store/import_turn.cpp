/*
 * Opens the lock file once and keeps it across calls, then tries a non-blocking exclusive flock. A
 * lock held elsewhere or an interrupted call gives false, and any other failure throws StoreError.
 */
#include "lookup_service/store/import_turn.h"

#include "lookup_service/store/store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lookup {

ImportTurn::~ImportTurn()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ImportTurn::tryTake()
{
    if (m_held)
        return true;
    if (m_fd < 0) {
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw StoreError(m_path + ": " + std::strerror(errno));
    }
    m_held = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    if (!m_held && errno != EWOULDBLOCK && errno != EINTR)
        throw StoreError(m_path + ": " + std::strerror(errno));
    return m_held;
}

} // namespace lookup
