#pragma once

// An import file read as lines, plain or gzip (told by its first bytes, not its name). Lines end
// in LF or CR LF, or in a bare CR when the file's first line does.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

// A file that cannot be imported at all; the message is one line naming the file.
class ImportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxLineLength = 1024 * 1024;

// Ends an input early (a signal): once flag is set the input reads nothing more and ends with
// the error "interrupted". wakeFd (an eventfd or a pipe), made readable with the flag, wakes a
// read that waits on a pipe.
struct InputStop
{
    const std::atomic<bool>* flag = nullptr;
    int wakeFd = -1;
};

class InputLines final
{
public:
    // How a pipe or terminal is read: `Wait` blocks until its lines come; `Return` makes next()
    // return false with waiting() set when no input is ready, so the caller can do other work
    // and come back once fd() is readable. Regular files never wait.
    enum class Pipes
    {
        Wait,
        Return,
    };

    // Throws ImportError when the file cannot be opened or read. "-" is standard input. A
    // regular file that changes size or modification time while it is read ends with an error,
    // so that a last line cut by the change is not handed out.
    explicit InputLines(const std::string& path, std::size_t maxLineLength = kMaxLineLength,
                        std::size_t bufferSize = 1 << 20, Pipes pipes = Pipes::Wait,
                        InputStop stop = {});
    ~InputLines();
    InputLines(const InputLines&) = delete;
    InputLines& operator=(const InputLines&) = delete;

    // The next line without its LF (and a CR before it); valid until the next call. A line
    // longer than the limit comes cut to it with truncated() set, the rest of it skipped.
    // False at the end of the input, or where a damaged gzip stream ends it (see error()); an
    // unfinished last line of a damaged stream is not handed out.
    bool next(std::string_view& line);
    // Set when next() returned false only because a pipe had nothing ready (Pipes::Return).
    bool waiting() const { return m_wouldBlock; }
    int fd() const { return m_fd; }
    bool truncated() const { return m_truncated; }
    // 1-based number of the last line handed out.
    std::int64_t lineNumber() const { return m_lineNumber; }

    bool compressed() const { return m_gzip != nullptr; }
    // "gzip data truncated", "gzip data corrupt: ...", a read error, or "" for a clean end.
    const std::string& error() const { return m_error; }
    // Bytes of the file as stored (compressed for gzip) behind the lines handed out so far.
    std::uint64_t bytesConsumed() const;
    std::uint64_t fileSize() const { return m_fileSize; }

private:
    struct Gzip;

    bool sniff();
    bool fill();
    std::size_t readFile(char* dest, std::size_t capacity);
    bool inflateInto(char* dest, std::size_t capacity, std::size_t& produced);
    void decideLineEnd(const char* text, std::size_t available);
    bool awaitInput();
    void checkUnchanged();

    std::string m_path;
    int m_fd = -1;
    bool m_regular = true;
    bool m_returnWhenNotReady = false;
    bool m_wouldBlock = false;
    bool m_sniffed = false;
    InputStop m_stop;
    std::uint64_t m_fileSize = 0;
    std::int64_t m_modified = 0; // nanoseconds
    std::uint64_t m_fileRead = 0;
    bool m_fileEnd = false;
    std::unique_ptr<Gzip> m_gzip;

    std::vector<char> m_buffer; // decoded text; [m_begin, m_end) not yet handed out
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::size_t m_maxLine;
    bool m_dataEnd = false;  // no more decoded text will come
    bool m_skipping = false; // inside the rest of an overlong line
    char m_lineEnd = 0;      // '\n' or '\r' once the first line end is seen
    bool m_truncated = false;
    std::int64_t m_lineNumber = 0;
    std::string m_error;
};

} // namespace lookup
