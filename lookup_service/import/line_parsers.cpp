#include "lookup_service/import/line_parsers.h"

#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/json_scan.h"

namespace lookup {

bool isBlankOrComment(std::string_view line)
{
    const std::string_view trimmed = trimSpace(line);
    return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';';
}

int splitFields(std::string_view line, char separator, std::string_view (&fields)[2])
{
    // Blanks around a field go, but a TAB is the field separator of TSV.
    const auto blank = [separator](char c) { return c == ' ' || (c == '\t' && separator != '\t'); };
    std::size_t pos = 0;
    int count = 0;
    for (;;) {
        while (pos < line.size() && blank(line[pos]))
            ++pos;
        std::string_view field;
        if (pos < line.size() && line[pos] == '"') {
            const std::size_t start = ++pos;
            std::size_t quote = line.find('"', pos);
            // A doubled quote stays in the field; no name or address may hold one anyway.
            while (quote != std::string_view::npos && quote + 1 < line.size() &&
                   line[quote + 1] == '"')
                quote = line.find('"', quote + 2);
            if (quote == std::string_view::npos)
                return -1;
            field = line.substr(start, quote - start);
            pos = quote + 1;
            while (pos < line.size() && blank(line[pos]))
                ++pos;
            if (pos < line.size() && line[pos] != separator)
                return -1;
        } else {
            std::size_t end = line.find(separator, pos);
            if (end == std::string_view::npos)
                end = line.size();
            field = line.substr(pos, end - pos);
            while (!field.empty() && blank(field.back()))
                field.remove_suffix(1);
            pos = end;
        }
        fields[count++] = field;
        if (count == 2 || pos >= line.size())
            return count;
        ++pos;
    }
}

bool looksLikeHeader(std::string_view first, std::string_view second)
{
    for (std::string_view field : {first, second}) {
        if (field.empty() || field.find('.') != std::string_view::npos ||
            field.find(':') != std::string_view::npos)
            return false;
        for (char c : field) {
            const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ' ';
            if (!word)
                return false;
        }
    }
    return true;
}

namespace {

// A time as the JSON formats write it: seconds since 1970 as a number or a string of digits, a
// fraction ignored. 0 (not said) for anything else, and for times beyond 2106, which the import
// keeps in 32 bits.
std::int64_t unixSeconds(const JsonValue& value)
{
    if (value.type != JsonValue::Type::String && value.type != JsonValue::Type::Number)
        return 0;
    const auto digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string_view text = value.text;
    if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
        if (!digits(text.substr(dot + 1)))
            return 0;
        text = text.substr(0, dot);
    }
    if (text.empty() || text.size() > 10 || !digits(text))
        return 0;
    std::int64_t seconds = 0;
    for (const char c : text)
        seconds = seconds * 10 + (c - '0');
    return seconds <= 0xFFFFFFFF ? seconds : 0;
}

// name,address or address,name; comma or TAB separated; columns past the second are ignored.
class DelimitedParser final : public LineParser
{
public:
    explicit DelimitedParser(const DetectedFormat& detected)
        : m_separator(detected.format == InputFormat::Tsv ? '\t' : ','),
          m_addressFirst(detected.addressFirst), m_header(detected.header)
    {
    }

    LineOutcome parse(std::string_view line, std::vector<ImportRecord>& out) override
    {
        const std::string_view trimmed = trimSpace(line);
        if (trimmed.empty() || trimmed.front() == '#')
            return LineOutcome::nothing();
        std::string_view fields[2];
        const int count = splitFields(line, m_separator, fields);
        if (m_header) {
            m_header = false;
            if (count == 2 && looksLikeHeader(fields[0], fields[1]))
                return LineOutcome::nothing();
        }
        if (count < 0)
            return LineOutcome::rejected("unbalanced quotes");
        if (count < 2)
            return LineOutcome::rejected("expected a name and an address");
        const std::string_view name = fields[m_addressFirst ? 1 : 0];
        const std::string_view address = fields[m_addressFirst ? 0 : 1];
        const std::optional<std::uint32_t> ip = parseIpv4(address);
        if (!ip) {
            if (isIpv6Address(address))
                return LineOutcome::otherType();
            return LineOutcome::rejected("bad IPv4 address");
        }
        return appendRecord(name, *ip, out);
    }

private:
    char m_separator;
    bool m_addressFirst;
    bool m_header; // the first data line is still to come and may be the header
};

// {"name":..., "type":"a", "value":"192.0.2.1", ...} in any key order.
class ForwardDnsParser final : public LineParser
{
public:
    LineOutcome parse(std::string_view line, std::vector<ImportRecord>& out) override
    {
        if (trimSpace(line).empty())
            return LineOutcome::nothing();
        JsonObjectScanner scanner(line, m_scratch);
        std::string_view key;
        JsonValue value;
        std::optional<std::string_view> name, type, data;
        bool nonString = false;
        std::int64_t seen = 0;
        while (scanner.next(key, value)) {
            if (key == "timestamp") {
                seen = unixSeconds(value);
                continue;
            }
            std::optional<std::string_view>* slot = key == "name"    ? &name
                                                    : key == "type"  ? &type
                                                    : key == "value" ? &data
                                                                     : nullptr;
            if (!slot)
                continue;
            if (value.type != JsonValue::Type::String)
                nonString = true;
            *slot = value.text;
        }
        if (!scanner.ok())
            return LineOutcome::rejected("not a flat JSON object");
        if (nonString)
            return LineOutcome::rejected("name, type or value is not a string");
        if (!name || !type)
            return LineOutcome::rejected("missing name or type");
        if (!ascii::equalsIgnoringCase(*type, "a"))
            return LineOutcome::otherType();
        if (!data)
            return LineOutcome::rejected("missing value");
        const std::optional<std::uint32_t> ip = parseIpv4(*data);
        if (!ip)
            return LineOutcome::rejected("bad IPv4 address");
        return appendRecord(*name, *ip, out, seen);
    }

private:
    std::string m_scratch;
};

// Passive-DNS Common Output Format: {"rrname":..., "rrtype":"A", "rdata":"..." or [...], ...}.
class PassiveDnsParser final : public LineParser
{
public:
    LineOutcome parse(std::string_view line, std::vector<ImportRecord>& out) override
    {
        if (trimSpace(line).empty())
            return LineOutcome::nothing();
        JsonObjectScanner scanner(line, m_scratch);
        std::string_view key;
        JsonValue value;
        std::optional<std::string_view> name, type;
        bool nonString = false;
        bool hasData = false;
        bool badData = false;
        std::int64_t seen = 0;
        while (scanner.next(key, value)) {
            if (key == "time_last") {
                seen = unixSeconds(value);
            } else if (key == "rrname" || key == "rrtype") {
                nonString |= value.type != JsonValue::Type::String;
                (key == "rrname" ? name : type) = value.text;
            } else if (key == "rdata") {
                // Read at once: a later array member would replace the scanner's elements.
                hasData = true;
                badData = !readAddresses(value, scanner);
            }
        }
        if (!scanner.ok())
            return LineOutcome::rejected("not a flat JSON object");
        if (nonString)
            return LineOutcome::rejected("rrname or rrtype is not a string");
        if (!name || !type)
            return LineOutcome::rejected("missing rrname or rrtype");
        if (!ascii::equalsIgnoringCase(*type, "a"))
            return LineOutcome::otherType();
        if (!hasData)
            return LineOutcome::rejected("missing rdata");
        if (badData)
            return LineOutcome::rejected("bad IPv4 address");
        if (m_addresses.empty())
            return LineOutcome::rejected("empty rdata");
        const LineOutcome first = appendRecord(*name, m_addresses.front(), out, seen);
        if (first.kind != LineOutcome::Kind::Records)
            return first;
        const std::string normalised = out.back().name;
        for (std::size_t i = 1; i < m_addresses.size(); ++i)
            out.push_back(ImportRecord{normalised, m_addresses[i], seen});
        return first;
    }

private:
    bool readAddresses(const JsonValue& value, const JsonObjectScanner& scanner)
    {
        m_addresses.clear();
        if (value.type == JsonValue::Type::String) {
            const std::optional<std::uint32_t> ip = parseIpv4(value.text);
            if (ip)
                m_addresses.push_back(*ip);
            return ip.has_value();
        }
        if (value.type != JsonValue::Type::StringArray)
            return false;
        for (std::string_view element : scanner.elements()) {
            const std::optional<std::uint32_t> ip = parseIpv4(element);
            if (!ip)
                return false;
            m_addresses.push_back(*ip);
        }
        return true;
    }

    std::string m_scratch;
    std::vector<std::uint32_t> m_addresses;
};

} // namespace

std::unique_ptr<LineParser> makeDelimitedParser(const DetectedFormat& detected)
{
    return std::make_unique<DelimitedParser>(detected);
}

std::unique_ptr<LineParser> makeForwardDnsParser()
{
    return std::make_unique<ForwardDnsParser>();
}

std::unique_ptr<LineParser> makePassiveDnsParser()
{
    return std::make_unique<PassiveDnsParser>();
}

} // namespace lookup
