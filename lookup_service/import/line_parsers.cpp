/*
 * Turns single import lines into (name, IPv4) records for the delimited and JSON-lines formats,
 * behind the LineParser interface that the record reader calls once per line. The delimited parser
 * splits fields with splitFields, and it can hold a quoted field open across lines: it answers
 * pending until the closing quote, then parses the joined text as one record. The two JSON parsers
 * walk one object's members with JsonObjectScanner and keep the last value of each key they want.
 * They judge the object only after the scan, choosing between records, another record type and a
 * rejection. Times from either JSON format are read by unixSeconds and handed to the records they
 * produce.
 */
#include "lookup_service/import/line_parsers.h"

#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/import_input.h"
#include "lookup_service/import/json_scan.h"

namespace lookup {

// Leading spaces and tabs are ignored, so an indented '#' or ';' line is still a comment.
bool isBlankOrComment(std::string_view line)
{
    const std::string_view trimmed = trimSpace(line);
    return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';';
}

// Scanning stops after the second field, so a third column is never looked at. A trailing
// separator gives an empty second field: "a," returns 2 with fields "a" and "". An empty line
// returns 1 with one empty field.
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
            // The field is everything between the outer quotes, doubled quotes included: for
            // "a""b",x it is a""b.
            field = line.substr(start, quote - start);
            pos = quote + 1;
            while (pos < line.size() && blank(line[pos]))
                ++pos;
            // After the closing quote, only blanks may come before the separator, so "a"b,c
            // returns -1.
            if (pos < line.size() && line[pos] != separator)
                return -1;
        } else {
            // An unquoted field runs to the next separator, and a quote inside it is an ordinary
            // character.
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
        // pos is on the separator here; stepping over it starts the second field.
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

// A time as the JSON formats write it: seconds since 1970 as a number (an exponent allowed) or
// a string of one, a fraction ignored. 0 (not said) for anything else, and for times beyond
// 2106, which the import keeps in 32 bits.
std::int64_t unixSeconds(const JsonValue& value)
{
    if (value.type != JsonValue::Type::String && value.type != JsonValue::Type::Number)
        return 0;
    const auto digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string_view text = value.text;
    int exponent = 0;
    // The exponent is read first and cut off. It may have a sign and at most three digits, so
    // "1e1000" gives 0.
    if (const std::size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view power = text.substr(e + 1);
        const bool negative = power.starts_with('-');
        if (power.starts_with('+') || negative)
            power.remove_prefix(1);
        if (power.empty() || power.size() > 3 || !digits(power))
            return 0;
        for (const char c : power)
            exponent = exponent * 10 + (c - '0');
        exponent = negative ? -exponent : exponent;
        text = text.substr(0, e);
    }
    std::string_view whole = text;
    std::string_view fraction;
    if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
    }
    // A minus sign or any other character gives 0, so negative times are never read; an empty
    // fraction, as in "17.", is allowed.
    if (whole.empty() || !digits(whole) || !digits(fraction))
        return 0;
    // The digits of whole and fraction, the decimal point moved by the exponent.
    const std::int64_t point = std::int64_t(whole.size()) + exponent;
    // The point falls at or before the first digit, so the value is under one second: "5e-1" has
    // point 0 and gives 0.
    if (point <= 0)
        return 0;
    std::int64_t seconds = 0;
    // Digits past the fraction count as zeros. "1.7e9" has point 10 and reads 1, 7 and eight
    // zeros, giving 1700000000; "1700000000.9" stops at point 10 and drops the 9.
    for (std::int64_t i = 0; i < point; ++i) {
        const std::size_t at = std::size_t(i);
        const char c = at < whole.size()                     ? whole[at]
                       : at - whole.size() < fraction.size() ? fraction[at - whole.size()]
                                                             : '0';
        seconds = seconds * 10 + (c - '0');
        // The check runs after each digit, so the value never grows much past 32 bits; 4294967296
        // gives 0.
        if (seconds > 0xFFFFFFFF)
            return 0;
    }
    return seconds;
}

// name,address or address,name; comma or TAB separated; columns past the second are ignored.
class DelimitedParser final : public LineParser
{
public:
    // Every format other than Tsv is split on commas.
    explicit DelimitedParser(const DetectedFormat& detected)
        : m_separator(detected.format == InputFormat::Tsv ? '\t' : ','),
          m_addressFirst(detected.addressFirst), m_header(detected.header)
    {
    }

    LineOutcome parse(std::string_view line, std::vector<ImportRecord>& out) override
    {
        // A quoted field is still open from an earlier line. This line is joined on with a line
        // break, and the quote scan resumes inside the quote.
        if (m_open) {
            m_record += '\n';
            m_record += line;
            m_open = quoteOpenAtEnd(line, true);
            if (m_open) {
                // Past the line-count or length limit, the record is given up through finish(),
                // which clears the open state and rejects the record as an unclosed quote.
                if (++m_recordLines > kMaxRecordLines || m_record.size() > kMaxLineLength)
                    return finish();
                return LineOutcome::pending();
            }
            // The joined text is parsed as one record, reported by the reader at its first line.
            LineOutcome outcome = record(m_record, out);
            // Its lines after the first may be records of their own, cut by a stray quote.
            outcome.again = outcome.kind == LineOutcome::Kind::Rejected;
            return outcome;
        }
        // Only '#' starts a comment here; a ';' line goes on to be parsed as data.
        const std::string_view trimmed = trimSpace(line);
        if (trimmed.empty() || trimmed.front() == '#')
            return LineOutcome::nothing();
        // A quoted field may hold line breaks: the record goes on to its closing quote.
        if (line.find('"') != std::string_view::npos && quoteOpenAtEnd(line, false)) {
            m_open = true;
            // m_record keeps its own copy of the text so far, since the next lines are appended to
            // it.
            m_record.assign(line);
            m_recordLines = 1;
            return LineOutcome::pending();
        }
        return record(line, out);
    }

    // This runs at the end of a source. A quote still open there rejects the whole held record.
    LineOutcome finish() override
    {
        if (!m_open)
            return LineOutcome::nothing();
        m_open = false;
        return LineOutcome::rejectedRecord("quote not closed");
    }

private:
    // Whether text ends inside a quoted field, starting inside one when open.
    bool quoteOpenAtEnd(std::string_view text, bool open) const
    {
        // As in splitFields, a quote opens a field only at its start, after blanks. A doubled
        // quote goes Quoted, QuoteInQuoted, Quoted, so "a"" still ends open, while "a" ends
        // closed.
        enum State
        {
            FieldStart,
            Unquoted,
            Quoted,
            QuoteInQuoted
        } state = open ? Quoted : FieldStart;
        for (const char c : text) {
            switch (state) {
            case FieldStart:
                state = c == '"'                                    ? Quoted
                        : c == m_separator || c == ' ' || c == '\t' ? FieldStart
                                                                    : Unquoted;
                break;
            case Unquoted:
                if (c == m_separator)
                    state = FieldStart;
                break;
            case Quoted:
                if (c == '"')
                    state = QuoteInQuoted;
                break;
            case QuoteInQuoted:
                state = c == '"' ? Quoted : c == m_separator ? FieldStart : Unquoted;
                break;
            }
        }
        return state == Quoted;
    }

    LineOutcome record(std::string_view line, std::vector<ImportRecord>& out)
    {
        std::string_view fields[2];
        const int count = splitFields(line, m_separator, fields);
        // Only the first line that reaches here can be the header, and it is skipped only when it
        // splits into two header-like fields. m_header is cleared either way, so a later line such
        // as name,ip is read as data.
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
        // An address that reads as IPv6 is a well-formed record of another type, not a bad line.
        if (!ip) {
            if (isIpv6Address(address))
                return LineOutcome::otherType();
            return LineOutcome::rejected("bad IPv4 address");
        }
        return appendRecord(name, *ip, out);
    }

    char m_separator;
    bool m_addressFirst;
    bool m_header;       // the first data line is still to come and may be the header
    bool m_open = false; // inside a quoted field that goes on in the next line
    std::string m_record;
    std::size_t m_recordLines = 0;
};

// {"name":..., "type":"a", "value":"192.0.2.1", ...} in any key order.
class ForwardDnsParser final : public LineParser
{
public:
    LineOutcome parse(std::string_view line, std::vector<ImportRecord>& out) override
    {
        if (trimSpace(line).empty())
            return LineOutcome::nothing();
        // Keys and string values point into line or m_scratch and stay valid while scanner lives,
        // which covers the copies kept in name, type and data.
        JsonObjectScanner scanner(line, m_scratch);
        std::string_view key;
        JsonValue value;
        std::optional<JsonValue> name, type, data;
        std::int64_t seen = 0;
        // A key given twice takes its last value.
        while (scanner.next(key, value)) {
            if (key == "timestamp")
                seen = unixSeconds(value);
            else if (key == "name")
                name = value;
            else if (key == "type")
                type = value;
            else if (key == "value")
                data = value;
        }
        // All checks wait until the scan ends, so a malformed object is rejected as such, whatever
        // members it held.
        if (!scanner.ok())
            return LineOutcome::rejected("not a JSON object");
        const auto notString = [](const std::optional<JsonValue>& member) {
            return member && member->type != JsonValue::Type::String;
        };
        if (notString(name) || notString(type) || notString(data))
            return LineOutcome::rejected("name, type or value is not a string");
        if (!name || !type)
            return LineOutcome::rejected("missing name or type");
        // The type is checked before the value. A non-A record with no value, or with a string
        // value that is not an address, counts as another type.
        if (!ascii::equalsIgnoringCase(type->text, "a"))
            return LineOutcome::otherType();
        if (!data)
            return LineOutcome::rejected("missing value");
        const std::optional<std::uint32_t> ip = parseIpv4(data->text);
        if (!ip)
            return LineOutcome::rejected("bad IPv4 address");
        // seen stays 0 when timestamp is absent or cannot be read as a time.
        return appendRecord(name->text, *ip, out, seen);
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
        // Only the text of rrname and rrtype is kept; nameString and typeString record whether the
        // last value of each was a string.
        std::optional<std::string_view> name, type;
        bool nameString = true;
        bool typeString = true;
        bool hasData = false;
        bool badData = false;
        std::int64_t seen = 0;
        // A key given twice takes its last value.
        while (scanner.next(key, value)) {
            if (key == "time_last") {
                seen = unixSeconds(value);
            } else if (key == "rrname" || key == "rrtype") {
                (key == "rrname" ? nameString : typeString) = value.type == JsonValue::Type::String;
                (key == "rrname" ? name : type) = value.text;
            } else if (key == "rdata") {
                // Read at once: a later array member would replace the scanner's elements.
                hasData = true;
                badData = !readAddresses(value, scanner);
            }
        }
        if (!scanner.ok())
            return LineOutcome::rejected("not a JSON object");
        if (!nameString || !typeString)
            return LineOutcome::rejected("rrname or rrtype is not a string");
        if (!name || !type)
            return LineOutcome::rejected("missing rrname or rrtype");
        if (!ascii::equalsIgnoringCase(*type, "a"))
            return LineOutcome::otherType();
        if (!hasData)
            return LineOutcome::rejected("missing rdata");
        if (badData)
            return LineOutcome::rejected("bad IPv4 address");
        // An rdata of [] reads without error but holds no address.
        if (m_addresses.empty())
            return LineOutcome::rejected("empty rdata");
        // The first address goes through appendRecord. When that does not give Records, its
        // outcome is returned as is and no other address is added.
        const LineOutcome first = appendRecord(*name, m_addresses.front(), out, seen);
        if (first.kind != LineOutcome::Kind::Records)
            return first;
        const std::string normalised = out.back().name;
        for (std::size_t i = 1; i < m_addresses.size(); ++i)
            out.push_back(ImportRecord{normalised, m_addresses[i], seen});
        return first;
    }

private:
    // m_addresses is cleared first, so a repeated rdata key replaces the earlier addresses. One
    // element that is not an address fails the whole value, and so does any type other than a
    // string or an array of strings.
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
    // The separator, column order and header flag all come from detection.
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
