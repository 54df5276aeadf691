#include "lookup_service/import/import_input.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lookup {

struct InputLines::Gzip
{
    z_stream stream{};
    std::vector<char> input;
    bool inMember = true; // false between two members of a concatenated file
};

namespace {

std::string failure(const std::string& path, int error)
{
    return path + ": " + std::strerror(error);
}

std::int64_t modifiedOf(const struct stat& info)
{
    return std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

} // namespace

InputLines::InputLines(const std::string& path, std::size_t maxLineLength, std::size_t bufferSize,
                       Pipes pipes, InputStop stop)
    : m_path(path), m_stop(stop), m_maxLine(std::max<std::size_t>(maxLineLength, 1))
{
    // Not blocking: a FIFO without a writer would hold open() itself; reads wait in poll().
    // Standard input keeps its flags, which it shares with other processes: poll() alone tells
    // when a read will not wait.
    m_fd = path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                       : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        throw ImportError(failure(path, errno));
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(m_fd);
        throw ImportError(failure(path, error));
    }
    m_regular = S_ISREG(info.st_mode);
    m_returnWhenNotReady = !m_regular && pipes == Pipes::Return;
    m_fileSize = std::uint64_t(info.st_size);
    m_modified = modifiedOf(info);
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Room for a whole line of the limit plus a read behind it.
    m_buffer.resize(std::max(bufferSize, 2 * m_maxLine + 2));
    // A pipe may have nothing to tell gzip by yet; it is told with its first lines.
    if (m_returnWhenNotReady)
        return;
    sniff();
    if (!m_error.empty()) {
        ::close(m_fd);
        m_fd = -1;
        throw ImportError(m_path + ": " + m_error);
    }
}

// Tells gzip from text by the first two bytes, read into the empty buffer. False while a pipe
// has not sent them yet.
bool InputLines::sniff()
{
    while (m_end < 2 && !m_fileEnd) {
        m_end += readFile(m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (m_wouldBlock)
            return false;
    }
    m_sniffed = true;
    if (m_end >= 2 && std::uint8_t(m_buffer[0]) == 0x1F && std::uint8_t(m_buffer[1]) == 0x8B) {
        m_gzip = std::make_unique<Gzip>();
        m_gzip->input.assign(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(m_end));
        m_gzip->input.resize(m_buffer.size());
        z_stream& z = m_gzip->stream;
        // 15 + 32: the largest window, gzip or zlib header told apart by zlib.
        if (inflateInit2(&z, 15 + 32) != Z_OK) {
            m_gzip.reset();
            m_error = "zlib cannot start";
            m_dataEnd = true;
            m_end = 0;
            return true;
        }
        z.next_in = reinterpret_cast<Bytef*>(m_gzip->input.data());
        z.avail_in = uInt(m_end);
        m_end = 0;
    } else {
        m_dataEnd = m_end == 0;
    }
    return true;
}

InputLines::~InputLines()
{
    if (m_gzip)
        inflateEnd(&m_gzip->stream);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::size_t InputLines::readFile(char* dest, std::size_t capacity)
{
    m_wouldBlock = false;
    std::size_t total = 0;
    while (!m_fileEnd && total < capacity) {
        if (m_stop.flag && *m_stop.flag) {
            m_error = "interrupted";
            m_fileEnd = true;
            break;
        }
        if (!m_regular && !awaitInput()) {
            m_wouldBlock = total == 0 && m_returnWhenNotReady;
            if (m_returnWhenNotReady)
                break;
            continue;
        }
        const ssize_t n = ::read(m_fd, dest + total, capacity - total);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            m_error = std::string("read error: ") + std::strerror(errno);
        if (n == 0 && m_regular)
            checkUnchanged();
        if (n <= 0) {
            m_fileEnd = true;
            break;
        }
        total += std::size_t(n);
        m_fileRead += std::uint64_t(n);
        if (!m_regular)
            break; // a pipe or terminal: its lines go on as they come
    }
    return total;
}

// Whether a pipe or device has input (or its end) to read; waits for it unless the caller
// wants to return, and wakes for a stop.
bool InputLines::awaitInput()
{
    pollfd ready[2] = {{m_fd, POLLIN, 0}, {m_stop.wakeFd, POLLIN, 0}};
    const int polled = ::poll(ready, 2, m_returnWhenNotReady ? 0 : -1);
    return polled > 0 && ready[0].revents != 0;
}

void InputLines::checkUnchanged()
{
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) == 0 &&
        (std::uint64_t(info.st_size) != m_fileSize || modifiedOf(info) != m_modified))
        m_error = "the file changed while it was read";
}

// Decompresses into dest until it is full or the stream ends; false once no more will come.
bool InputLines::inflateInto(char* dest, std::size_t capacity, std::size_t& produced)
{
    Gzip& g = *m_gzip;
    z_stream& z = g.stream;
    z.next_out = reinterpret_cast<Bytef*>(dest);
    z.avail_out = uInt(capacity);
    while (z.avail_out > 0 && m_error.empty()) {
        if (z.avail_in == 0 && !m_fileEnd) {
            // What a pipe sent is handed on before it is waited for again.
            if (!m_regular && z.avail_out < capacity)
                break;
            z.next_in = reinterpret_cast<Bytef*>(g.input.data());
            z.avail_in = uInt(readFile(g.input.data(), g.input.size()));
            if (m_wouldBlock)
                break;
        }
        if (z.avail_in == 0) {
            if (g.inMember && m_error.empty())
                m_error = "gzip data truncated";
            break;
        }
        if (!g.inMember) {
            inflateReset(&z);
            g.inMember = true;
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            g.inMember = false;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            m_error = std::string("gzip data corrupt: ") + (z.msg ? z.msg : zError(rc));
    }
    produced = capacity - z.avail_out;
    const bool finished = m_fileEnd && z.avail_in == 0 && !g.inMember;
    return m_error.empty() && !finished;
}

bool InputLines::fill()
{
    if (!m_sniffed) {
        if (!sniff())
            return false;
        if (!m_gzip)
            return m_end > 0;
    }
    char* dest = m_buffer.data() + m_end;
    const std::size_t capacity = m_buffer.size() - m_end;
    std::size_t produced = 0;
    bool more = false;
    if (m_gzip) {
        more = inflateInto(dest, capacity, produced);
    } else {
        produced = readFile(dest, capacity);
        more = produced > 0 || m_wouldBlock;
    }
    m_end += produced;
    if (!more)
        m_dataEnd = true;
    return produced > 0;
}

// Lines end in LF (a CR before it dropped), or in a bare CR in a file without any LF in its
// first MiB (old Mac exports); a CR inside a quoted field does not decide it.
void InputLines::decideLineEnd(const char* text, std::size_t available)
{
    if (std::memchr(text, '\n', available))
        m_lineEnd = '\n';
    else if (m_dataEnd || available > m_maxLine)
        m_lineEnd = std::memchr(text, '\r', available) ? '\r' : '\n';
}

bool InputLines::next(std::string_view& line)
{
    m_truncated = false;
    m_wouldBlock = false;
    for (;;) {
        char* base = m_buffer.data();
        const std::size_t available = m_end - m_begin;
        if (!m_lineEnd)
            decideLineEnd(base + m_begin, available);
        const auto* newline = static_cast<const char*>(
            std::memchr(base + m_begin, m_lineEnd == '\r' ? '\r' : '\n', available));
        if (m_skipping) {
            if (newline) {
                m_begin = std::size_t(newline - base) + 1;
                m_skipping = false;
                continue;
            }
            m_begin = m_end = 0;
            if (m_dataEnd || (!fill() && m_wouldBlock))
                return false;
            continue;
        }
        std::size_t length = 0;
        if (newline) {
            length = std::size_t(newline - base) - m_begin;
        } else if (available > m_maxLine + 1) { // + 1: room for a CR whose LF is still to come
            length = available;
            m_skipping = true;
        } else if (m_dataEnd) {
            // A damaged stream's last piece is likely cut short: not handed out as a line.
            if (available == 0 || !m_error.empty()) {
                m_begin = m_end;
                return false;
            }
            length = available;
        } else {
            if (m_begin > 0) {
                std::memmove(base, base + m_begin, available);
                m_begin = 0;
                m_end = available;
            }
            if (!fill() && m_wouldBlock)
                return false;
            continue;
        }
        const char* start = base + m_begin;
        m_begin = m_skipping ? m_end : m_begin + length + (newline ? 1 : 0);
        if (!m_skipping && length > 0 && start[length - 1] == '\r')
            --length;
        if (length > m_maxLine) {
            length = m_maxLine;
            m_truncated = true;
        }
        ++m_lineNumber;
        line = std::string_view(start, length);
        if (m_lineNumber == 1 && line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3);
        return true;
    }
}

std::uint64_t InputLines::bytesConsumed() const
{
    if (m_gzip)
        return m_fileRead - m_gzip->stream.avail_in;
    return m_fileRead - (m_end - m_begin);
}

} // namespace lookup
