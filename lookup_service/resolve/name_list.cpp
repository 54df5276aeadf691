/*
 * Reads the named lists in order, one InputLines at a time. next() pulls lines, skips comments and
 * blanks, rejects overlong or unchecked lines, and hands out names. openNext() closes the current
 * file, recording any read error and its bytes, and opens the following path. It skips paths that
 * fail to open after noting why. m_stats accumulates across files, and the byte counts drive the
 * progress share.
 */
#include "lookup_service/resolve/name_list.h"

#include "common/ascii_text.h"

#include <sys/stat.h>

namespace lookup {
namespace {

// A line of a name list is one name; far shorter than the lines of data files.
constexpr std::size_t kMaxNameLine = 64 * 1024;

// The line as the summary quotes it: cut short, control bytes shown as '?' so that a list
// cannot write escape sequences to the terminal.
std::string quotable(std::string_view line)
{
    constexpr std::size_t kMax = 80;
    std::string text(line.substr(0, kMax));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    // A line longer than 80 bytes is quoted as its first 80 followed by "...".
    return line.size() > kMax ? text + "..." : text;
}

std::string systemPath(const std::string& path)
{
    // Only the opening uses /dev/stdin; m_path keeps "-" for messages.
    return path == "-" ? "/dev/stdin" : path;
}

} // namespace

NameList::NameList(std::vector<std::string> paths, LineCheck check)
    : m_paths(std::move(paths)), m_check(std::move(check))
{
    for (const std::string& path : m_paths) {
        struct stat info
        {
        };
        // Only regular files that stat adds bytes, so standard input, pipes and missing paths
        // count 0.
        if (path != "-" && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            m_bytesTotal += std::uint64_t(info.st_size);
    }
}

NameList::~NameList() = default;

std::uint64_t NameList::bytesDone() const
{
    // Bytes consumed by the open file count as well, so the share moves within a file.
    return m_stats.bytesDone + (m_input ? m_input->bytesConsumed() : 0);
}

bool NameList::openNext()
{
    if (m_input) {
        // A read error is recorded with the last line reached before the file's bytes join the
        // finished total.
        if (!m_input->error().empty()) {
            m_stats.errors.push_back(m_path + ": " + m_input->error() + " after line " +
                                     std::to_string(m_input->lineNumber()));
        }
        m_stats.bytesDone += m_input->bytesConsumed();
        m_input.reset();
    }
    while (m_nextPath < m_paths.size()) {
        m_path = m_paths[m_nextPath++];
        try {
            m_input = std::make_unique<InputLines>(systemPath(m_path), kMaxNameLine, 1 << 20,
                                                   InputLines::Pipes::Return);
            return true;
        } catch (const ImportError& error) {
            // The message names the file as opened; the user named it as given.
            std::string message = error.what();
            if (m_path == "-")
                message = "standard input" + message.substr(message.find(':'));
            m_stats.errors.push_back(message);
        }
    }
    return false;
}

void NameList::reject(std::string_view line, const char* reason)
{
    // Every rejection is counted, but only the first is quoted.
    if (m_stats.rejected++ == 0) {
        const std::string file = m_path == "-" ? "standard input" : m_path;
        m_stats.firstRejected = file + " line " + std::to_string(m_input->lineNumber()) + ": " +
                                reason + ": \"" + quotable(line) + "\"";
    }
}

int NameList::waitFd() const
{
    return m_input ? m_input->fd() : -1;
}

NameList::Next NameList::next(std::string& name)
{
    for (;;) {
        std::string_view line;
        if (!m_input || !m_input->next(line)) {
            // A waiting input stays open and returns Later; a finished one makes way for the next
            // path.
            if (m_input && m_input->waiting())
                return Next::Later;
            if (!openNext())
                return Next::End;
            continue;
        }
        ++m_stats.lines;
        // An overlong line is rejected whole instead of being checked in part.
        if (m_input->truncated()) {
            reject(line, "line too long");
            continue;
        }
        // Text from the first '#' on is cut before trimming: "example.com  # web" becomes
        // "example.com".
        const std::string_view text = ascii::trimmed(line.substr(0, line.find('#')));
        if (text.empty())
            continue;
        if (const char* reason = m_check(text, name)) {
            reject(line, reason);
            continue;
        }
        ++m_stats.names;
        return Next::Name;
    }
}

} // namespace lookup
