#pragma once

// An import file turned into normalised (name, IPv4) records, in batches: the reading side of
// the import command.

#include "lookup_service/import/import_formats.h"
#include "lookup_service/import/import_input.h"

#include <cstdint>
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
    std::string firstRejectedText;      // that line, cut to ~200 bytes
    std::string firstRejectedReason;    // short English reason
    std::string inputError;             // truncated/corrupt input: what happened, "" otherwise
    std::int64_t inputErrorLine = 0;    // the line the input broke off in (last line read + 1)
};

class RecordReader final
{
public:
    // Throws ImportError: unreadable file, empty file, unrecognised format.
    explicit RecordReader(const std::string& path, InputStop stop = {});
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    InputFormat format() const { return m_format; }
    bool compressed() const { return m_input.compressed(); }
    // Appends up to max records to out; returns false once the input is exhausted (out may
    // still have received records on that call).
    bool next(std::vector<ImportRecord>& out, std::size_t max);
    const ReadStats& stats() const { return m_stats; }
    // Of the file as stored (compressed bytes for gzip).
    std::uint64_t bytesConsumed() const { return m_input.bytesConsumed(); }
    std::uint64_t fileSize() const { return m_input.fileSize(); }

private:
    struct Pending
    {
        std::string text;
        bool truncated = false;
    };

    bool nextLine(std::string_view& line, bool& truncated);
    void count(const LineOutcome& outcome, std::string_view line, std::size_t added);
    void endOfInput(std::vector<ImportRecord>& out);

    std::string m_path;
    InputLines m_input;
    InputFormat m_format = InputFormat::Csv;
    std::unique_ptr<LineParser> m_parser;
    std::vector<Pending> m_pending; // lines read for format detection, parsed first
    std::size_t m_pendingNext = 0;
    std::vector<ImportRecord> m_carry; // records of a line beyond the last batch's max
    bool m_finished = false;
    ReadStats m_stats;
};

} // namespace lookup
