#pragma once

// Lists of host names to resolve: one name a line, '#' comments and blank lines skipped, several
// files read one after the other, "-" for standard input. Read as a stream, so a list of any
// length costs the same memory; a pipe's names are handed out as they come, never waited for.

#include "lookup_service/import/domain_names.h"
#include "lookup_service/import/import_input.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lookup {

struct NameListStats
{
    std::int64_t lines = 0;          // blank and comment lines included
    std::int64_t names = 0;          // handed out, normalised
    std::int64_t rejected = 0;       // lines that are not a host name, skipped
    std::string firstRejected;       // "names.txt line 7: not a host name: \"a b\"", or ""
    std::vector<std::string> errors; // files that could not be read (in whole or to their end)
    std::uint64_t bytesDone = 0;     // of the files as stored, those finished included
};

class NameList final
{
public:
    // Takes a line's text (comment and blanks cut off) into `out`; nullptr when it is taken,
    // else why not (a static text).
    using LineCheck = std::function<const char*(std::string_view text, std::string& out)>;

    // By default a line is a host name, normalised.
    explicit NameList(std::vector<std::string> paths, LineCheck check = normaliseNameInto);
    ~NameList();
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    enum class Next
    {
        Name,  // `name` holds the next normalised name
        Later, // a pipe or terminal has no whole line ready: try again once waitFd() is readable
        End,   // every file is read
    };
    // A file that cannot be opened is noted in stats().errors and skipped.
    Next next(std::string& name);
    int waitFd() const;
    const NameListStats& stats() const { return m_stats; }
    // Bytes of the regular files named (0 for standard input and pipes), for the share done.
    std::uint64_t bytesTotal() const { return m_bytesTotal; }
    std::uint64_t bytesDone() const;

private:
    bool openNext();
    void reject(std::string_view line, const char* reason);

    std::vector<std::string> m_paths;
    LineCheck m_check;
    std::size_t m_nextPath = 0;
    std::string m_path; // the one being read, as the user named it
    std::unique_ptr<InputLines> m_input;
    std::uint64_t m_bytesTotal = 0;
    NameListStats m_stats;
};

} // namespace lookup
