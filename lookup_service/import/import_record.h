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

// What one line came to. Records are appended to the parser's output as they are found.
struct LineOutcome
{
    enum class Kind
    {
        Records,
        Nothing,
        OtherType,
        Rejected
    };
    Kind kind = Kind::Nothing;
    // For Rejected: a static reason, and optionally a static detail (why the name was refused).
    std::string_view reason;
    std::string_view detail;

    static LineOutcome records() { return {Kind::Records, {}, {}}; }
    static LineOutcome nothing() { return {}; }
    static LineOutcome otherType() { return {Kind::OtherType, {}, {}}; }
    static LineOutcome rejected(std::string_view reason, std::string_view detail = {})
    {
        return {Kind::Rejected, reason, detail};
    }
};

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
    // At the end of input: what an unfinished multi-line record comes to.
    virtual LineOutcome finish() { return LineOutcome::nothing(); }
};

// Shared by the parsers: the name normalised into a new record at the end of out, or the reason.
LineOutcome appendRecord(std::string_view rawName, std::uint32_t ip, std::vector<ImportRecord>& out,
                         std::int64_t seen = 0);

bool isIpv6Address(std::string_view text);

} // namespace lookup
