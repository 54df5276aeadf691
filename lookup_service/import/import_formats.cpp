/*
 * Works out an import file's format from its content and builds the parser for it. Each line is
 * guessed on its own: JSON by its keys, a zone file by a leading '$' or a zone-like line, and CSV
 * or TSV by which separator splits a name from an address. detectFormat tallies these guesses over
 * the first data lines until kDetectionVotes are recognised, and takes the majority. For delimited
 * formats it then also settles the column order and whether the first line was a header.
 * makeLineParser maps the result onto one parser factory per format.
 */
#include "lookup_service/import/import_formats.h"

#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/domain_names.h"
#include "lookup_service/import/json_scan.h"
#include "lookup_service/import/line_parsers.h"
#include "lookup_service/import/zone_parser.h"

#include <arpa/inet.h>

#include <vector>

namespace lookup {

namespace {

// Zone must stay last: detectFormat sizes its vote array as int(Zone) + 1.
enum class Guess
{
    Unknown,
    Header,
    Csv,
    Tsv,
    ForwardJson,
    PassiveJson,
    Zone
};

bool isAddress(std::string_view text)
{
    return parseIpv4(text).has_value() || isIpv6Address(text);
}

// A valid object with any passive-DNS key counts as passive. Forward needs "name" plus "type" or
// "value". A scan that fails is Unknown, whatever keys were already seen.
Guess guessJson(std::string_view line)
{
    std::string scratch;
    JsonObjectScanner scanner(line, scratch);
    std::string_view key;
    JsonValue value;
    bool name = false;
    bool type = false;
    bool rr = false;
    while (scanner.next(key, value)) {
        name |= key == "name";
        type |= key == "type" || key == "value";
        rr |= key == "rrname" || key == "rrtype" || key == "rdata";
    }
    if (!scanner.ok())
        return Guess::Unknown;
    if (rr)
        return Guess::PassiveJson;
    return name && type ? Guess::ForwardJson : Guess::Unknown;
}

struct LineGuess
{
    Guess guess = Guess::Unknown;
    bool addressFirst = false;
    char separator = 0;
};

LineGuess guessLine(std::string_view line, bool firstDataLine)
{
    const std::string_view trimmed = trimSpace(line);
    // Only the '{' and '$' tests use the trimmed text; the separator split below works on the raw
    // line.
    if (trimmed.starts_with('{'))
        return {guessJson(trimmed)};
    if (trimmed.starts_with('$'))
        return {Guess::Zone};
    // Either separator that gives a name and an address; a stray one of the other kind in a
    // later column does not count.
    char separator = 0;
    bool split = false;
    std::string_view fields[2];
    // Tab is tried before comma. The first separator that yields two fields is kept for the header
    // test, even when it decides nothing.
    for (const char candidate : {'\t', ','}) {
        if (line.find(candidate) == std::string_view::npos)
            continue;
        std::string_view candidateFields[2];
        if (splitFields(line, candidate, candidateFields) < 2)
            continue;
        if (!split) {
            separator = candidate;
            split = true;
            fields[0] = candidateFields[0];
            fields[1] = candidateFields[1];
        }
        const bool first = isAddress(candidateFields[0]);
        if (first != isAddress(candidateFields[1]))
            return {candidate == '\t' ? Guess::Tsv : Guess::Csv, first, candidate};
    }
    // The zone test runs only when neither separator gave a name and an address.
    if (looksLikeZoneLine(line))
        return {Guess::Zone};
    // Only the first data line may be a header, and only when a separator split it.
    if (split && firstDataLine && looksLikeHeader(fields[0], fields[1]))
        return {Guess::Header, false, separator};
    return {};
}

} // namespace

bool votesForFormat(std::string_view line, bool firstDataLine)
{
    // Uses the same per-line guess as detectFormat, so a reader can count votes exactly as
    // detection will.
    const Guess guess = guessLine(line, firstDataLine).guess;
    return guess != Guess::Header && guess != Guess::Unknown;
}

std::optional<DetectedFormat> detectFormat(std::span<const std::string_view> lines)
{
    constexpr int kGuesses = int(Guess::Zone) + 1;
    int votes[kGuesses] = {};
    std::vector<LineGuess> recognised;
    char headerSeparator = 0;
    std::size_t dataLines = 0;
    for (std::string_view line : lines) {
        // Skipped lines do not advance dataLines, so a header after leading comments still counts
        // as the first data line.
        if (isBlankOrComment(line))
            continue;
        const LineGuess g = guessLine(line, dataLines == 0);
        ++dataLines;
        // A header casts no vote; only its separator is kept, to be matched against the decided
        // format below.
        if (g.guess == Guess::Header) {
            headerSeparator = g.separator;
            continue;
        }
        if (g.guess == Guess::Unknown)
            continue;
        recognised.push_back(g);
        ++votes[int(g.guess)];
        if (recognised.size() >= kDetectionVotes)
            break;
    }
    if (recognised.empty())
        return std::nullopt;
    // The most votes; of equals, the one seen first.
    std::optional<Guess> decided;
    // The winner changes only on strictly more votes, walking the lines in order. With 10 Csv
    // lines seen before 10 Tsv lines, Csv wins.
    for (const LineGuess& g : recognised) {
        if (!decided || votes[int(g.guess)] > votes[int(*decided)])
            decided = g.guess;
    }
    int addressFirstVotes = 0;
    int nameFirstVotes = 0;
    // Column order is voted on only by lines of the decided format; a tie leaves the name first.
    for (const LineGuess& g : recognised) {
        if (g.guess == *decided)
            ++(g.addressFirst ? addressFirstVotes : nameFirstVotes);
    }
    DetectedFormat result;
    switch (*decided) {
    case Guess::Csv:
    case Guess::Tsv:
        result.format = *decided == Guess::Tsv ? InputFormat::Tsv : InputFormat::Csv;
        result.addressFirst = addressFirstVotes > nameFirstVotes;
        // A header counts only when its separator is the one of the decided format.
        result.header = headerSeparator == (*decided == Guess::Tsv ? '\t' : ',');
        break;
    case Guess::ForwardJson:
        result.format = InputFormat::ForwardDnsJson;
        break;
    case Guess::PassiveJson:
        result.format = InputFormat::PassiveDnsJson;
        break;
    // Only Zone reaches here, because Header and Unknown guesses are never recorded.
    default:
        result.format = InputFormat::ZoneFile;
        break;
    }
    return result;
}

std::unique_ptr<LineParser> makeLineParser(const DetectedFormat& detected,
                                           const ReadOptions& options)
{
    switch (detected.format) {
    case InputFormat::Csv:
    case InputFormat::Tsv:
        return makeDelimitedParser(detected);
    case InputFormat::ForwardDnsJson:
        return makeForwardDnsParser();
    case InputFormat::PassiveDnsJson:
        return makePassiveDnsParser();
    case InputFormat::ZoneFile:
        // Only the zone parser takes options, namely the origin for relative names.
        return makeZoneParser(options.origin);
    }
    return nullptr;
}

} // namespace lookup
