/*
 * Writes progress blocks to standard error only when it is a terminal, which is decided once at
 * construction.
 */
#include "lookup_service/job/terminal_progress.h"

#include "lookup_service/job/progress_bar.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lookup {

namespace {

int terminalColumns()
{
    winsize size{};
    // The width is asked on each draw, so a resized terminal is followed. On failure, 0 means
    // lines are not cut.
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace

TerminalProgress::TerminalProgress() : m_on(isatty(STDERR_FILENO) != 0) {}

void TerminalProgress::draw(const std::string& block) const
{
    if (!m_on)
        return;
    std::fputs(redrawInPlace(block, terminalColumns()).c_str(), stderr);
    std::fflush(stderr);
}

void TerminalProgress::clear() const
{
    if (!m_on)
        return;
    std::fputs(clearProgress().c_str(), stderr);
    std::fflush(stderr);
}

} // namespace lookup
