#include "lookup_service/import/import_formats.h"

#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/domain_names.h"
#include "lookup_service/import/json_scan.h"
#include "lookup_service/import/line_parsers.h"
#include "lookup_service/import/zone_parser.h"

#include <arpa/inet.h>

namespace lookup {

namespace {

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
    if (trimmed.starts_with('{'))
        return {guessJson(trimmed)};
    if (trimmed.starts_with('$'))
        return {Guess::Zone};
    const char separator = line.find('\t') != std::string_view::npos  ? '\t'
                           : line.find(',') != std::string_view::npos ? ','
                                                                      : 0;
    std::string_view fields[2];
    const bool split = separator && splitFields(line, separator, fields) >= 2;
    const Guess delimited = separator == '\t' ? Guess::Tsv : Guess::Csv;
    if (split) {
        const bool first = isAddress(fields[0]);
        const bool second = isAddress(fields[1]);
        if (first != second)
            return {delimited, first, separator};
    }
    if (looksLikeZoneLine(line))
        return {Guess::Zone};
    if (split && firstDataLine && looksLikeHeader(fields[0], fields[1]))
        return {Guess::Header, false, separator};
    return {};
}

} // namespace

std::optional<DetectedFormat> detectFormat(std::span<const std::string_view> lines)
{
    std::optional<Guess> decided;
    char headerSeparator = 0;
    int addressFirstVotes = 0;
    int nameFirstVotes = 0;
    std::size_t dataLines = 0;
    for (std::string_view line : lines) {
        if (isBlankOrComment(line))
            continue;
        const LineGuess g = guessLine(line, dataLines == 0);
        ++dataLines;
        if (g.guess == Guess::Header) {
            headerSeparator = g.separator;
            continue;
        }
        if (g.guess == Guess::Unknown)
            continue;
        if (!decided)
            decided = g.guess;
        if (g.guess == *decided && (g.guess == Guess::Csv || g.guess == Guess::Tsv))
            ++(g.addressFirst ? addressFirstVotes : nameFirstVotes);
        if (dataLines >= kDetectionDataLines)
            break;
    }
    if (!decided)
        return std::nullopt;
    DetectedFormat result;
    switch (*decided) {
    case Guess::Csv:
    case Guess::Tsv:
        result.format = *decided == Guess::Tsv ? InputFormat::Tsv : InputFormat::Csv;
        result.addressFirst = addressFirstVotes > nameFirstVotes;
        result.header = headerSeparator == (*decided == Guess::Tsv ? '\t' : ',');
        break;
    case Guess::ForwardJson:
        result.format = InputFormat::ForwardDnsJson;
        break;
    case Guess::PassiveJson:
        result.format = InputFormat::PassiveDnsJson;
        break;
    default:
        result.format = InputFormat::ZoneFile;
        break;
    }
    return result;
}

std::unique_ptr<LineParser> makeLineParser(const DetectedFormat& detected)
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
        return makeZoneParser();
    }
    return nullptr;
}

} // namespace lookup
