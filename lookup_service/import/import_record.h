#pragma once

// What the import formats' line parsers make of a line, and the parser interface.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

enum class InputFormat
{
    Csv,
    Tsv,
    ForwardDnsJson,
    PassiveDnsJson,
    ZoneFile
};

// "CSV", "TSV", "forward-DNS JSON", "passive-DNS JSON", "zone file"
std::string_view formatName(InputFormat format);

struct ImportRecord
{
    std::string name;      // normalised
    std::uint32_t ip = 0;  // host order
    std::int64_t seen = 0; // unix seconds the data says the pair was seen; 0: not said
};

// What one line came to. Records are appended to the parser's output as they are found. A record
// may span lines: its lines before the last are Pending, and the outcome of its last line is the
// record's, reported at its first line.
struct LineOutcome
{
    enum class Kind
    {
        Records,
        Nothing,
        OtherType,
        Rejected,
        Pending, // the record goes on in the next line
        Include  // the file named in text is read here (then LineParser::includeEnded())
    };
    Kind kind = Kind::Nothing;
    // For Rejected: a static reason, and optionally a static detail (why the name was refused).
    std::string_view reason;
    std::string_view detail;
    // Rejected, of a record of several lines: its lines after the first are read again as new
    // lines (where the record's end was not found, they may well be records of their own).
    bool again = false;
    // Include: the file as the directive names it; valid until the next call of the parser.
    std::string_view text;

    static LineOutcome of(Kind kind)
    {
        LineOutcome outcome;
        outcome.kind = kind;
        return outcome;
    }
    static LineOutcome records() { return of(Kind::Records); }
    static LineOutcome nothing() { return {}; }
    static LineOutcome otherType() { return of(Kind::OtherType); }
    static LineOutcome pending() { return of(Kind::Pending); }
    static LineOutcome include(std::string_view file)
    {
        LineOutcome outcome = of(Kind::Include);
        outcome.text = file;
        return outcome;
    }
    static LineOutcome rejected(std::string_view reason, std::string_view detail = {})
    {
        LineOutcome outcome = of(Kind::Rejected);
        outcome.reason = reason;
        outcome.detail = detail;
        return outcome;
    }
    static LineOutcome rejectedRecord(std::string_view reason)
    {
        LineOutcome outcome = rejected(reason);
        outcome.again = true;
        return outcome;
    }
};

// What the user tells about a file besides its name.
struct ReadOptions
{
    // Zone files: the origin of relative names until $ORIGIN; "" to take the owner of a leading
    // SOA record with an absolute name.
    std::string origin;
    // Zone files: $INCLUDE may name files outside the including file's folder.
    bool includesAnywhere = false;
};

// The most lines one record may span; past them (or past kMaxLineLength bytes) its quote or
// parenthesis is taken for one that was never closed.
inline constexpr std::size_t kMaxRecordLines = 200;

// What the first lines tell about a file.
struct DetectedFormat
{
    InputFormat format = InputFormat::Csv;
    bool addressFirst = false; // CSV/TSV: the address column comes before the name
    bool header = false;       // CSV/TSV: the first data line names the columns
};

class LineParser
{
public:
    virtual ~LineParser() = default;
    // Reads one line (no line end); may append records to out, only for a Records outcome.
    virtual LineOutcome parse(std::string_view line, std::vector<ImportRecord>& out) = 0;
    // At the end of each file: what an unfinished record comes to.
    virtual LineOutcome finish() { return LineOutcome::nothing(); }
    // After an Include outcome: the included file has been read, or could not be.
    virtual void includeEnded() {}
};

// Shared by the parsers: the name normalised into a new record at the end of out, or the reason.
LineOutcome appendRecord(std::string_view rawName, std::uint32_t ip, std::vector<ImportRecord>& out,
                         std::int64_t seen = 0);

bool isIpv6Address(std::string_view text);

} // namespace lookup
