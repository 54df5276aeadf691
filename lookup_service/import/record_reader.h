#pragma once

// An import file turned into normalised (name, IPv4) records, in batches: the reading side of
// the import command. It follows a zone file's $INCLUDE, and reads again the lines of a record
// whose end was never found.

#include "lookup_service/import/import_formats.h"
#include "lookup_service/import/import_input.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace lookup {

struct ReadStats
{
    std::int64_t lines = 0;             // lines read, blank and comment lines included
    std::int64_t records = 0;           // records handed out
    std::int64_t otherTypes = 0;        // well-formed records that are not IPv4 A data, skipped
    std::int64_t rejected = 0;          // malformed lines, skipped
    std::int64_t firstRejectedLine = 0; // 1-based line number, 0 when none
    std::string firstRejectedFile;      // the included file it is in; "" for the file named
    std::string firstRejectedText;      // that line, cut to ~200 bytes
    std::string firstRejectedReason;    // short English reason
    std::string inputError;             // truncated/corrupt input: what happened, "" otherwise
    std::int64_t inputErrorLine = 0;    // the line the input broke off in (last line read + 1)
};

// How deep $INCLUDE may nest.
inline constexpr std::size_t kMaxIncludeDepth = 16;

class RecordReader final
{
public:
    // Throws ImportError: unreadable file, empty file, unrecognised format. "-" is standard input.
    explicit RecordReader(const std::string& path, const ReadOptions& options = {},
                          InputStop stop = {});
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    InputFormat format() const { return m_format; }
    bool compressed() const { return named().compressed(); }
    // Appends up to max records to out; returns false once the input is exhausted (out may
    // still have received records on that call).
    bool next(std::vector<ImportRecord>& out, std::size_t max);
    const ReadStats& stats() const { return m_stats; }
    // Of the file as stored (compressed bytes for gzip).
    std::uint64_t bytesConsumed() const { return named().bytesConsumed(); }
    std::uint64_t fileSize() const { return named().fileSize(); }

private:
    struct Line
    {
        std::string text;
        std::int64_t number = 0;
        bool truncated = false;
        bool counted = false; // already in stats.lines
    };
    // The file named, or one it includes.
    struct Source
    {
        std::unique_ptr<InputLines> input;
        std::string name;   // as the $INCLUDE wrote it; "" for the file named
        std::string folder; // its real folder, where its includes are looked for
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::deque<Line> again; // lines to read before the next of input
    };
    struct Current
    {
        std::string_view text;
        std::int64_t number = 0;
        bool truncated = false;
    };

    const InputLines& named() const { return *m_sources.front().input; }
    bool nextLine(Current& line);
    void settle(const LineOutcome& outcome, const Current* line, std::size_t added);
    void count(const LineOutcome& outcome, std::string_view text, std::int64_t number,
               std::size_t added);
    void include(std::string_view file, const Current& line);
    bool endOfSource(std::vector<ImportRecord>& out);

    ReadOptions m_options;
    InputStop m_stop;
    std::vector<Source> m_sources; // the file named, then the includes being read
    InputFormat m_format = InputFormat::Csv;
    std::unique_ptr<LineParser> m_parser;
    Line m_replayed;                   // the line from Source::again being parsed
    std::vector<Line> m_held;          // the lines of the record being read, while it goes on
    std::vector<ImportRecord> m_carry; // records of a line beyond the last batch's max
    bool m_finished = false;
    ReadStats m_stats;
};

} // namespace lookup
