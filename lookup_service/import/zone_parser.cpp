#include "lookup_service/import/zone_parser.h"

#include "common/ascii_text.h"
#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/import_input.h"
#include "lookup_service/import/line_parsers.h"

#include <array>
#include <cstring>
#include <vector>

namespace lookup {
namespace {

// A parenthesised record longer than this is taken for a missing ')'.
constexpr std::size_t kMaxRecordLines = 1000;

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool startsBlank(std::string_view line)
{
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// A TTL in seconds, or with BIND's units (1h30m, 2W).
bool isTtl(std::string_view token)
{
    if (token.empty() || token.size() > 20 || !ascii::isDigit(token.front()))
        return false;
    bool afterDigit = false;
    for (char c : token) {
        if (ascii::isDigit(c))
            afterDigit = true;
        else if (afterDigit && c != '\0' && std::strchr("smhdwSMHDW", c))
            afterDigit = false;
        else
            return false;
    }
    return true;
}

bool isClass(std::string_view token)
{
    for (std::string_view known : {"in", "ch", "hs", "cs"}) {
        if (ascii::equalsIgnoringCase(token, known))
            return true;
    }
    if (token.size() <= 5 || !ascii::equalsIgnoringCase(token.substr(0, 5), "class"))
        return false;
    for (char c : token.substr(5)) {
        if (!ascii::isDigit(c))
            return false;
    }
    return true;
}

// What may stand as a record type: a mnemonic or TYPEnnn.
bool isTypeToken(std::string_view token)
{
    if (token.empty() || !isLetter(token.front()))
        return false;
    for (char c : token) {
        if (!isLetter(c) && !ascii::isDigit(c) && c != '-')
            return false;
    }
    return true;
}

bool isKnownType(std::string_view token)
{
    static constexpr std::array<std::string_view, 35> kTypes = {
        "a",     "aaaa",  "ns",      "cname",      "soa",    "mx",    "txt",        "ptr",   "srv",
        "caa",   "ds",    "dnskey",  "rrsig",      "nsec",   "nsec3", "nsec3param", "hinfo", "spf",
        "tlsa",  "sshfp", "naptr",   "https",      "svcb",   "dname", "loc",        "cert",  "rp",
        "afsdb", "cds",   "cdnskey", "openpgpkey", "smimea", "uri",   "zonemd",     "minfo"};
    for (std::string_view known : kTypes) {
        if (ascii::equalsIgnoringCase(token, known))
            return true;
    }
    return token.size() > 4 && ascii::equalsIgnoringCase(token.substr(0, 4), "type") &&
           ascii::isDigit(token[4]);
}

enum class TokenError
{
    None,
    Quote,
    Parenthesis
};

// Blanks separate tokens, ';' starts a comment, '(' and ')' only change depth, a quoted string
// is one token (quotes kept), a backslash keeps the character after it.
TokenError tokenize(std::string_view text, std::vector<std::string_view>& tokens, int& depth)
{
    const auto separator = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == ';' || c == '(' || c == ')' || c == '"';
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == ';')
            break;
        if (c == '(' || c == ')') {
            depth += c == '(' ? 1 : -1;
            if (depth < 0)
                return TokenError::Parenthesis;
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            if (i >= n)
                return TokenError::Quote;
            ++i;
        } else {
            while (i < n && !separator(text[i]))
                i += text[i] == '\\' ? 2 : 1;
            i = std::min(i, n);
        }
        tokens.push_back(text.substr(start, i - start));
    }
    return TokenError::None;
}

LineOutcome tokenProblem(TokenError error)
{
    return LineOutcome::rejected(error == TokenError::Quote ? "unterminated quoted string"
                                                            : "unbalanced parentheses");
}

// name + origin, for a name without its trailing dot; out is not origin itself.
void makeAbsolute(std::string_view relative, const std::string& origin, std::string& out)
{
    out.assign(relative);
    if (origin != ".")
        out += '.';
    out += origin;
}

class ZoneParser final : public LineParser
{
public:
    LineOutcome parse(std::string_view line, std::vector<ImportRecord>& out) override
    {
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
            m_recordLines = 1;
            m_pending.clear();
            appendPending();
            return LineOutcome::nothing();
        }
        if (const TokenError error = tokenize(line, m_tokens, m_depth); error != TokenError::None) {
            m_depth = 0;
            return tokenProblem(error);
        }
        appendPending();
        if (++m_recordLines > kMaxRecordLines || m_pending.size() > kMaxLineLength) {
            m_depth = 0;
            return LineOutcome::rejected("unterminated parentheses");
        }
        if (m_depth > 0)
            return LineOutcome::nothing();
        m_tokens.clear();
        int depth = 0;
        tokenize(m_pending, m_tokens, depth);
        return m_tokens.empty() ? LineOutcome::nothing() : entry(m_blankOwner, out);
    }

    LineOutcome finish() override
    {
        if (m_depth == 0)
            return LineOutcome::nothing();
        m_depth = 0;
        return LineOutcome::rejected("unterminated parentheses");
    }

private:
    void appendPending()
    {
        for (std::string_view token : m_tokens) {
            m_pending += token;
            m_pending += ' ';
        }
    }

    // A whole entry in m_tokens: a directive or a record.
    LineOutcome entry(bool blankOwner, std::vector<ImportRecord>& out)
    {
        const std::vector<std::string_view>& t = m_tokens;
        if (!blankOwner && t[0].starts_with('$'))
            return directive();
        std::size_t i = 0;
        if (blankOwner) {
            if (m_owner.empty())
                return LineOutcome::rejected("no previous owner name");
        } else {
            const std::string_view owner = t[i++];
            if ((owner == "@" || owner.back() != '.') && m_origin.empty()) {
                m_owner.clear();
                return LineOutcome::rejected(owner == "@" ? "@ without an origin"
                                                          : "relative name without $ORIGIN");
            }
            if (owner == "@")
                m_owner = m_origin;
            else if (owner.back() == '.')
                m_owner.assign(owner);
            else
                makeAbsolute(owner, m_origin, m_owner);
        }
        bool ttl = false;
        bool klass = false;
        bool internet = true;
        while (i < t.size()) {
            if (!ttl && isTtl(t[i])) {
                ttl = true;
            } else if (!klass && isClass(t[i])) {
                klass = true;
                internet = ascii::equalsIgnoringCase(t[i], "in");
            } else {
                break;
            }
            ++i;
        }
        if (i >= t.size() || !isTypeToken(t[i]))
            return LineOutcome::rejected("no record type");
        if (!ascii::equalsIgnoringCase(t[i], "a") || !internet)
            return LineOutcome::otherType();
        const std::optional<std::uint32_t> ip =
            t.size() - i == 2 ? parseIpv4(t[i + 1]) : std::nullopt;
        if (!ip)
            return LineOutcome::rejected("bad A record data");
        return appendRecord(m_owner, *ip, out);
    }

    LineOutcome directive()
    {
        const std::vector<std::string_view>& t = m_tokens;
        if (ascii::equalsIgnoringCase(t[0], "$origin")) {
            if (t.size() != 2)
                return LineOutcome::rejected("$ORIGIN needs one name");
            if (t[1].back() == '.')
                m_origin.assign(t[1]);
            else if (m_origin.empty())
                return LineOutcome::rejected("relative $ORIGIN without an origin");
            else
                makeAbsolute(t[1], std::string(m_origin), m_origin);
            return LineOutcome::nothing();
        }
        if (ascii::equalsIgnoringCase(t[0], "$ttl"))
            return t.size() == 2 && isTtl(t[1]) ? LineOutcome::nothing()
                                                : LineOutcome::rejected("bad $TTL");
        if (ascii::equalsIgnoringCase(t[0], "$include"))
            return LineOutcome::rejected("$INCLUDE not followed");
        return LineOutcome::rejected("unknown directive");
    }

    std::string m_origin; // absolute, with its trailing dot; empty until $ORIGIN
    std::string m_owner;  // the last owner, absolute; empty when unknown
    std::vector<std::string_view> m_tokens;
    int m_depth = 0; // open parentheses of the record being read
    bool m_blankOwner = false;
    std::size_t m_recordLines = 0;
    std::string m_pending; // tokens of the lines of an open record
};

} // namespace

std::unique_ptr<LineParser> makeZoneParser()
{
    return std::make_unique<ZoneParser>();
}

bool looksLikeZoneLine(std::string_view line)
{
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
    std::size_t i = startsBlank(line) ? 0 : 1;
    for (int skipped = 0; skipped < 2 && i < tokens.size(); ++skipped) {
        if (!isTtl(tokens[i]) && !isClass(tokens[i]))
            break;
        ++i;
    }
    return i < tokens.size() && isKnownType(tokens[i]);
}

} // namespace lookup
