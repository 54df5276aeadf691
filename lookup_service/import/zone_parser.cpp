/*
 * Reads a zone file one line at a time and yields only the A records, as name and IPv4 pairs.
 * ZoneParser tokenizes each line; a record whose '(' stays open is gathered into m_pending across
 * calls and tokenized again as one entry once its parentheses close. entry sends "$" lines to
 * directive and records through owner, TTL, class and type checks, keeping the origin and the last
 * owner between calls. $INCLUDE pushes origin and owner onto m_includers, and the caller must call
 * includeEnded when the included file ends, then finish at the end of the input. looksLikeZoneLine
 * is a separate one-line test that a line has zone-file shape.
 */
#include "lookup_service/import/zone_parser.h"

#include "common/ascii_text.h"
#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/import_input.h"
#include "lookup_service/import/zone_generate.h"
#include "lookup_service/import/zone_tokens.h"

#include <vector>

namespace lookup {
namespace {

// A line that starts with a space or tab has no owner field and reuses the previous owner.
bool startsBlank(std::string_view line)
{
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

LineOutcome tokenProblem(TokenError error)
{
    return LineOutcome::rejected(error == TokenError::Quote ? "unterminated quoted string"
                                                            : "unbalanced parentheses");
}

// name + origin, for a name without its trailing dot.
void makeAbsolute(std::string_view relative, const std::string& origin, std::string& out)
{
    out.assign(relative);
    if (origin != ".")
        out += '.';
    out += origin;
}

std::string_view unquoted(std::string_view token)
{
    // Quotes are stripped only when both ends have one; a lone '"' is kept.
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
        return token.substr(1, token.size() - 2);
    return token;
}

class ZoneParser final : public LineParser
{
public:
    explicit ZoneParser(const std::string& origin)
    {
        // An empty origin stays unknown, to be set later by a leading SOA or by $ORIGIN; otherwise
        // a trailing dot is added if it has none.
        if (!origin.empty())
            m_origin = isAbsoluteName(origin) ? origin : origin + '.';
    }

    LineOutcome parse(std::string_view line, std::vector<ImportRecord>& out) override
    {
        // The tokens are views into the current line or into m_pending, so they are cleared on
        // every call.
        m_tokens.clear();
        if (m_depth == 0) {
            int depth = 0;
            if (const TokenError error = tokenize(line, m_tokens, depth); error != TokenError::None)
                return tokenProblem(error);
            if (depth == 0)
                return m_tokens.empty() ? LineOutcome::nothing() : entry(startsBlank(line), out);
            // The record goes on until its parentheses close.
            m_depth = depth;
            m_blankOwner = startsBlank(line);
            // Counts the record's lines against kMaxRecordLines.
            m_recordLines = 1;
            m_pending.clear();
            // The tokens are copied as text, because views into this line must not be relied on
            // after the call.
            appendPending();
            return LineOutcome::pending();
        }
        const TokenError error = tokenize(line, m_tokens, m_depth);
        appendPending();
        // An open quote, too many lines or too long a record makes the whole record bad. A stray
        // ')' only rejects this line.
        if (error == TokenError::Quote || ++m_recordLines > kMaxRecordLines ||
            m_pending.size() > kMaxLineLength)
            return unbalanced();
        if (error == TokenError::Parenthesis) {
            m_depth = 0;
            return LineOutcome::rejected("unbalanced parentheses");
        }
        if (m_depth > 0)
            return LineOutcome::pending();
        // Once the parentheses close, the joined text is tokenized again as one line. The views
        // point into m_pending, which is cleared only when the next multi-line record starts.
        m_tokens.clear();
        int depth = 0;
        tokenize(m_pending, m_tokens, depth);
        return m_tokens.empty() ? LineOutcome::nothing() : entry(m_blankOwner, out);
    }

    // At the end of input, a record still inside '(' is reported as unbalanced.
    LineOutcome finish() override { return m_depth == 0 ? LineOutcome::nothing() : unbalanced(); }

    void includeEnded() override
    {
        // With no saved state (no open $INCLUDE), nothing is restored.
        if (m_includers.empty())
            return;
        m_origin = std::move(m_includers.back().origin);
        m_owner = std::move(m_includers.back().owner);
        m_includers.pop_back();
    }

private:
    struct Saved
    {
        std::string origin;
        std::string owner;
    };

    // The '(' that opened the record was never closed: its lines after the first are read anew.
    LineOutcome unbalanced()
    {
        // Resetting the depth makes the next line start a new entry.
        m_depth = 0;
        return LineOutcome::rejectedRecord("'(' not closed");
    }

    void appendPending()
    {
        for (std::string_view token : m_tokens) {
            m_pending += token;
            m_pending += ' ';
        }
    }

    // A name as written (or "@") made absolute into out; false without an origin to add.
    bool absoluteName(std::string_view name, std::string& out) const
    {
        // "@" and relative names need an origin: "mail" with "example.com." gives
        // "mail.example.com."; absolute names are copied as they are.
        if (name == "@" || !isAbsoluteName(name)) {
            if (m_origin.empty())
                return false;
            if (name == "@")
                out = m_origin;
            else
                makeAbsolute(name, m_origin, out);
            return true;
        }
        out.assign(name);
        return true;
    }

    // A whole entry in m_tokens: a directive or a record.
    LineOutcome entry(bool blankOwner, std::vector<ImportRecord>& out)
    {
        const std::vector<std::string_view>& t = m_tokens;
        // A '$' token counts as a directive only at the start of a line; after a blank start it is
        // read as a record.
        if (!blankOwner && t[0].starts_with('$'))
            return directive(out);
        // Only the first record entry of the parse counts as leading; directives before it leave
        // this unset.
        const bool leading = !m_sawRecord;
        m_sawRecord = true;
        std::size_t i = 0;
        std::string_view ownerToken;
        if (blankOwner) {
            if (m_owner.empty())
                return LineOutcome::rejected("no previous owner name");
        } else {
            // BIND reads a quoted owner as the name inside the quotes.
            ownerToken = unquoted(t[i++]);
            // With no origin yet, the owner of a leading SOA is the zone's name.
            if (m_origin.empty() && leading && isAbsoluteName(ownerToken) && t.size() > 1 &&
                isSoa(std::span(t).subspan(1)))
                m_origin.assign(ownerToken);
            // The stale owner is cleared, so later blank-owner lines are rejected rather than
            // given the wrong name.
            if (!absoluteName(ownerToken, m_owner)) {
                m_owner.clear();
                return LineOutcome::rejected("relative name and no origin (the file has no "
                                             "$ORIGIN: give --origin NAME)");
            }
        }
        const ZoneClass klass = skipTtlAndClass(t, i);
        const ZoneType type = i < t.size() ? zoneType(t[i]) : ZoneType::NotType;
        if (type == ZoneType::NotType)
            return LineOutcome::rejected("no record type");
        if (type == ZoneType::Unknown)
            return LineOutcome::rejected("unknown record type");
        // Other types, and A records of another class, are counted as other records, not as
        // errors; a missing class is accepted.
        if (type != ZoneType::A || klass == ZoneClass::Other)
            return LineOutcome::otherType();
        const std::optional<std::uint32_t> ip = addressData(std::span(t).subspan(i + 1));
        if (!ip)
            return LineOutcome::rejected("bad A record data");
        // decodeName gives a reason on failure and null on success, filling m_decoded.
        if (const char* why = decodeName(m_owner, m_decoded))
            return LineOutcome::rejected("bad name: ", why);
        return appendRecord(m_decoded, *ip, out);
    }

    // An optional TTL and class, in either order, from t[i] on; i is left at the type.
    static ZoneClass skipTtlAndClass(std::span<const std::string_view> t, std::size_t& i)
    {
        bool ttl = false;
        ZoneClass klass = ZoneClass::NotClass;
        // TTL and class are each taken once; a second TTL-like token ends the scan and is then
        // read as the type.
        for (; i < t.size(); ++i) {
            if (!ttl && isTtl(t[i]))
                ttl = true;
            else if (klass == ZoneClass::NotClass && zoneClass(t[i]) != ZoneClass::NotClass)
                klass = zoneClass(t[i]);
            else
                break;
        }
        return klass;
    }

    // TTL and class in any order, then SOA.
    static bool isSoa(std::span<const std::string_view> t)
    {
        std::size_t i = 0;
        // Looks at no more than two leading tokens, the most a TTL and a class can take.
        while (i < t.size() && i < 2 && (isTtl(t[i]) || zoneClass(t[i]) != ZoneClass::NotClass))
            ++i;
        return i < t.size() && zoneType(t[i]) == ZoneType::Soa;
    }

    LineOutcome directive(std::vector<ImportRecord>& out)
    {
        const std::vector<std::string_view>& t = m_tokens;
        // Directive names are matched without regard to case.
        if (ascii::equalsIgnoringCase(t[0], "$origin")) {
            if (t.size() != 2)
                return LineOutcome::rejected("$ORIGIN needs one name");
            if (!isAbsoluteName(t[1]) && m_origin.empty())
                return LineOutcome::rejected("relative $ORIGIN without an origin");
            std::string origin;
            // The result needs no check: the test above ensures an origin is there for a relative
            // name.
            absoluteName(t[1], origin);
            m_origin = std::move(origin);
            return LineOutcome::nothing();
        }
        if (ascii::equalsIgnoringCase(t[0], "$ttl"))
            return t.size() == 2 && isTtl(t[1]) ? LineOutcome::nothing()
                                                : LineOutcome::rejected("bad $TTL");
        if (ascii::equalsIgnoringCase(t[0], "$include"))
            return include();
        if (ascii::equalsIgnoringCase(t[0], "$generate"))
            return generate(out);
        return LineOutcome::rejected("unknown directive");
    }

    // $GENERATE range owner [ttl] [class] type data: one record for each number of the range,
    // put into the owner and the data where they say '$'.
    LineOutcome generate(std::vector<ImportRecord>& out)
    {
        const std::vector<std::string_view>& t = m_tokens;
        // "$GENERATE range owner type data" is the shortest form, 5 tokens.
        if (t.size() < 5)
            return LineOutcome::rejected("$GENERATE needs a range, an owner, a type and data");
        const std::optional<GenerateRange> range = parseGenerateRange(t[1]);
        if (!range)
            return LineOutcome::rejected("bad $GENERATE range");
        std::size_t i = 3;
        const ZoneClass klass = skipTtlAndClass(t, i);
        // Exactly a type and one data token must remain after the optional TTL and class.
        if (i + 2 != t.size())
            return LineOutcome::rejected("$GENERATE needs a range, an owner, a type and data");
        const ZoneType type = zoneType(t[i]);
        if (type == ZoneType::NotType || type == ZoneType::Unknown)
            return LineOutcome::rejected("unknown record type");
        if (type != ZoneType::A || klass == ZoneClass::Other)
            return LineOutcome::otherType();
        // The size before this line, so a failure can remove every record it added.
        const std::size_t before = out.size();
        std::string owner, data;
        // Example: "1-10/3" gives 1, 4, 7 and 10.
        for (std::int64_t n = range->start; n <= range->stop; n += range->step) {
            if (!expandGenerate(t[2], n, owner) || !expandGenerate(t[i + 1], n, data))
                return generateFailed(out, before, "bad $GENERATE modifier");
            // The expanded data must be a single IPv4 address.
            const std::optional<std::uint32_t> ip = parseIpv4(data);
            if (!ip)
                return generateFailed(out, before, "bad A record data");
            if (!absoluteName(owner, m_generated))
                return generateFailed(out, before, "relative name and no origin");
            if (const char* why = decodeName(m_generated, m_decoded))
                return generateFailed(out, before, why);
            // A name that appendRecord rejects fails the whole line, like the checks above.
            if (appendRecord(m_decoded, *ip, out).kind == LineOutcome::Kind::Rejected)
                return generateFailed(out, before, "bad name");
        }
        return LineOutcome::records();
    }

    // One bad record makes the whole $GENERATE line bad, as it makes the zone bad for BIND.
    static LineOutcome generateFailed(std::vector<ImportRecord>& out, std::size_t before,
                                      std::string_view why)
    {
        // Drops only the records that this $GENERATE line added.
        out.resize(before);
        return LineOutcome::rejected("$GENERATE: ", why);
    }

    // $INCLUDE file [origin]: the file's own origin, if given, holds only inside it.
    LineOutcome include()
    {
        const std::vector<std::string_view>& t = m_tokens;
        if (t.size() < 2 || t.size() > 3)
            return LineOutcome::rejected("$INCLUDE needs a file and at most an origin");
        // Without an origin field, the included file inherits the current origin.
        std::string origin = m_origin;
        if (t.size() == 3 && !absoluteName(t[2], origin))
            return LineOutcome::rejected("relative $INCLUDE origin without an origin");
        // The current origin and owner are saved so that includeEnded can restore them, and what
        // the included file sets does not leak back.
        m_includers.push_back({m_origin, m_owner});
        m_origin = std::move(origin);
        // Held in a member, not as a view into the line's tokens.
        m_includeFile.assign(unquoted(t[1]));
        return LineOutcome::include(m_includeFile);
    }

    std::string m_origin; // absolute, in presentation form; empty until known
    std::string m_owner;  // the last owner, absolute; empty when unknown
    // Scratch buffers reused across records: the decoded owner, and the absolute name of each
    // generated owner.
    std::string m_decoded;
    std::string m_generated;
    bool m_sawRecord = false;
    std::vector<std::string_view> m_tokens;
    int m_depth = 0; // open parentheses of the record being read
    // Whether the open multi-line record's first line began blank, so it reuses the previous
    // owner.
    bool m_blankOwner = false;
    std::size_t m_recordLines = 0;
    std::string m_pending; // tokens of the lines of an open record
    // One saved origin and owner for each $INCLUDE still open, innermost last.
    std::vector<Saved> m_includers;
    std::string m_includeFile;
};

} // namespace

std::unique_ptr<LineParser> makeZoneParser(const std::string& origin)
{
    return std::make_unique<ZoneParser>(origin);
}

bool looksLikeZoneLine(std::string_view line)
{
    // No state is kept: the line is tokenized alone, and a line that opens a '(' counts if its
    // tokens fit.
    std::vector<std::string_view> tokens;
    int depth = 0;
    if (tokenize(line, tokens, depth) != TokenError::None || tokens.empty())
        return false;
    if (tokens[0].starts_with('$')) {
        for (std::string_view known : {"$origin", "$ttl", "$include", "$generate"}) {
            if (ascii::equalsIgnoringCase(tokens[0], known))
                return true;
        }
        return false;
    }
    // After the owner (none on a blank-led line), at most a TTL and a class are skipped before a
    // known type is needed. The record data is not checked.
    std::size_t i = startsBlank(line) ? 0 : 1;
    for (int skipped = 0; skipped < 2 && i < tokens.size(); ++skipped) {
        if (!isTtl(tokens[i]) && zoneClass(tokens[i]) == ZoneClass::NotClass)
            break;
        ++i;
    }
    if (i >= tokens.size())
        return false;
    const ZoneType type = zoneType(tokens[i]);
    return type != ZoneType::NotType && type != ZoneType::Unknown;
}

} // namespace lookup
