/*
 * Splits zone-file lines into tokens and classifies them, keeping no state of its own. tokenize
 * carries parenthesis depth across lines in the caller's counter. isTtl, zoneClass and zoneType
 * tell what a token after the owner is. decodeName and addressData turn names and A data into
 * bytes and a 32-bit address.
 */
#include "lookup_service/import/zone_tokens.h"

#include "common/ascii_text.h"
#include "lookup_service/base/ipv4.h"

#include <array>
#include <charconv>
#include <cstring>

namespace lookup {
namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The number after a prefix such as "TYPE" or "CLASS", 0..65535; nullopt when there is none.
std::optional<unsigned> numberAfter(std::string_view token, std::string_view prefix)
{
    // Takes one to five digits after the prefix, matched without case: "TYPE65535" passes, while
    // "TYPE" and "TYPE123456" do not. The check below refuses 65536 to 99999.
    if (token.size() <= prefix.size() || token.size() > prefix.size() + 5 ||
        !ascii::equalsIgnoringCase(token.substr(0, prefix.size()), prefix))
        return std::nullopt;
    unsigned value = 0;
    const char* begin = token.data() + prefix.size();
    const char* end = token.data() + token.size();
    // stop must reach the end, so "CLASS1x" fails. Leading zeros pass, so "CLASS001" is 1.
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || value > 65535)
        return std::nullopt;
    return value;
}

// The types BIND reads in zone files, besides A and SOA.
constexpr std::array<std::string_view, 80> kOtherTypes = {
    "ns",    "md",      "mf",         "cname", "mb",       "mg",       "mr",    "null",  "wks",
    "ptr",   "hinfo",   "minfo",      "mx",    "txt",      "rp",       "afsdb", "x25",   "isdn",
    "rt",    "nsap",    "nsap-ptr",   "sig",   "key",      "px",       "gpos",  "aaaa",  "loc",
    "nxt",   "eid",     "nimloc",     "srv",   "atma",     "naptr",    "kx",    "cert",  "a6",
    "dname", "sink",    "apl",        "ds",    "sshfp",    "ipseckey", "rrsig", "nsec",  "dnskey",
    "dhcid", "nsec3",   "nsec3param", "tlsa",  "smimea",   "hip",      "ninfo", "rkey",  "talink",
    "cds",   "cdnskey", "openpgpkey", "csync", "zonemd",   "svcb",     "https", "spf",   "uinfo",
    "uid",   "gid",     "unspec",     "nid",   "l32",      "l64",      "lp",    "eui48", "eui64",
    "uri",   "caa",     "avc",        "doa",   "amtrelay", "resinfo",  "ta",    "dlv"};

} // namespace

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
            // A line with '(' leaves depth at 1 until a later line's ')'. A ')' with none open
            // fails at once.
            depth += c == '(' ? 1 : -1;
            if (depth < 0)
                return TokenError::Parenthesis;
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (c == '"') {
            // A backslash skips the next character, so \" does not close the string. An unclosed
            // quote fails the line, and the tokens before it stay in the vector.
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

bool isTtl(std::string_view token)
{
    if (token.empty() || token.size() > 20 || !ascii::isDigit(token.front()))
        return false;
    bool afterDigit = false;
    // A unit letter must follow a digit: "1h30m" and "2W" pass, "1hm" fails. The '\0' test is
    // needed because strchr also finds its string's terminator.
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

ZoneClass zoneClass(std::string_view token)
{
    if (ascii::equalsIgnoringCase(token, "in"))
        return ZoneClass::Internet;
    for (std::string_view known : {"ch", "hs", "cs", "none", "any"}) {
        if (ascii::equalsIgnoringCase(token, known))
            return ZoneClass::Other;
    }
    const std::optional<unsigned> number = numberAfter(token, "class");
    if (!number)
        return ZoneClass::NotClass;
    return *number == 1 ? ZoneClass::Internet : ZoneClass::Other;
}

ZoneType zoneType(std::string_view token)
{
    // A number such as a TTL fails here as NotType, never as Unknown.
    if (token.empty() || !isLetter(token.front()))
        return ZoneType::NotType;
    for (char c : token) {
        if (!isLetter(c) && !ascii::isDigit(c) && c != '-')
            return ZoneType::NotType;
    }
    if (ascii::equalsIgnoringCase(token, "a"))
        return ZoneType::A;
    if (ascii::equalsIgnoringCase(token, "soa"))
        return ZoneType::Soa;
    for (std::string_view known : kOtherTypes) {
        if (ascii::equalsIgnoringCase(token, known))
            return ZoneType::Other;
    }
    // TYPE1 is A and TYPE6 is SOA. A well-formed word that is neither listed nor TYPEn is Unknown.
    if (const std::optional<unsigned> number = numberAfter(token, "type"))
        return *number == 1 ? ZoneType::A : *number == 6 ? ZoneType::Soa : ZoneType::Other;
    return ZoneType::Unknown;
}

bool isAbsoluteName(std::string_view name)
{
    if (name.empty() || name.back() != '.')
        return false;
    std::size_t backslashes = 0;
    // Counts backslashes right before the dot: "a\." has one, so its dot is escaped. "a\\." has
    // two, an escaped backslash, so the name is absolute.
    for (std::size_t i = name.size() - 1; i > 0 && name[i - 1] == '\\'; --i)
        ++backslashes;
    return backslashes % 2 == 0;
}

const char* decodeName(std::string_view name, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '\\') {
            if (i + 1 >= name.size())
                return "a backslash at the end of the name";
            // Three digits make \DDD, so "\065" gives 'A'. "\06x", "\256", and a digit with fewer
            // than three characters left, as in "\6", are errors.
            if (i + 3 < name.size() && ascii::isDigit(name[i + 1])) {
                if (!ascii::isDigit(name[i + 2]) || !ascii::isDigit(name[i + 3]))
                    return "bad \\DDD escape";
                const int value =
                    (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
                if (value > 255)
                    return "bad \\DDD escape";
                c = char(value);
                i += 3;
            } else if (ascii::isDigit(name[i + 1])) {
                return "bad \\DDD escape";
            } else {
                c = name[++i];
            }
            // A dot inside a label has no place in a host name.
            if (c == '.')
                return "a dot inside a label";
        }
        // Unescaped dots pass through as separators; only "\." or "\046" is refused above.
        out += c;
    }
    return nullptr;
}

std::optional<std::uint32_t> addressData(std::span<const std::string_view> data)
{
    if (data.size() == 1)
        return parseIpv4(data[0]);
    if (data.size() < 3 || data[0] != "\\#" || data[1] != "4")
        return std::nullopt;
    std::uint32_t ip = 0;
    int digits = 0;
    // Hex digits join across tokens, first digit highest: "C0 00 02 B5" gives 0xC00002B5. A ninth
    // digit fails before ip can lose bits.
    for (std::string_view token : data.subspan(2)) {
        for (char c : token) {
            const int value = ascii::hexValue(c);
            if (value < 0 || ++digits > 8)
                return std::nullopt;
            ip = ip << 4 | std::uint32_t(value);
        }
    }
    if (digits != 8)
        return std::nullopt;
    return ip;
}

} // namespace lookup
