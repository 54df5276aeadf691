/*
 * Parses request targets and host authorities, and decides from the Host field and the target
 * whether a request is answered. splitTarget separates the origin form from the absolute form, and
 * hostOfAuthority checks a host[:port] and lower-cases it. HostAllowList passes its configured
 * names through the same function, so allows compares like with like. hostRefusal combines these
 * pieces into one status.
 */
#include "lookup_service/serve/request_target.h"

#include "common/ascii_text.h"
#include "lookup_service/base/ipv4.h"

#include <algorithm>

namespace lookup {
namespace {

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// unreserved / sub-delims of RFC 3986; '%' is checked with its two digits.
bool isRegNameChar(char c)
{
    return isAlpha(c) || ascii::isDigit(c) ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isRegName(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // A '%' needs two hex digits after it. The i + 2 >= size test rejects "%4" at the end,
            // and i then skips the two digits.
            if (i + 2 >= text.size() || ascii::hexValue(text[i + 1]) < 0 ||
                ascii::hexValue(text[i + 2]) < 0)
                return false;
            i += 2;
        } else if (!isRegNameChar(text[i])) {
            return false;
        }
    }
    return true;
}

bool isIpLiteral(std::string_view inside)
{
    // This is a loose check: it accepts hex digits, colons and dots, not the full IPv6 grammar.
    return !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
        return ascii::hexValue(c) >= 0 || c == ':' || c == '.';
    });
}

bool isPort(std::string_view text)
{
    // An empty port passes, so "host:" is accepted.
    return std::all_of(text.begin(), text.end(), ascii::isDigit);
}

} // namespace

std::optional<RequestTarget> splitTarget(std::string_view target)
{
    RequestTarget out;
    if (!target.starts_with('/')) {
        // scheme "://" authority path-abempty [ "?" query ]
        const std::size_t colon = target.find("://");
        const std::string_view scheme = target.substr(0, colon);
        if (colon == std::string_view::npos || (!ascii::equalsIgnoringCase(scheme, "http") &&
                                                !ascii::equalsIgnoringCase(scheme, "https")))
            return std::nullopt;
        target.remove_prefix(colon + 3);
        const std::size_t end = std::min(target.find_first_of("/?"), target.size());
        out.authority = target.substr(0, end);
        out.absolute = true;
        target.remove_prefix(end);
    }
    const std::size_t mark = target.find('?');
    out.path = target.substr(0, mark);
    if (out.path.empty())
        out.path = "/";
    if (mark != std::string_view::npos)
        out.query = target.substr(mark + 1);
    return out;
}

std::optional<std::string> hostOfAuthority(std::string_view authority)
{
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        // "[]" fails because the text inside the brackets is empty.
        if (close == std::string_view::npos || !isIpLiteral(authority.substr(1, close - 1)))
            return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return std::nullopt;
        port = rest.substr(std::min<std::size_t>(1, rest.size()));
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || !isPort(port) || (!host.starts_with('[') && !isRegName(host)))
        return std::nullopt;
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii::toLower);
    // One trailing dot is dropped unless it is the whole host. "Example.COM.:8080" gives
    // "example.com".
    if (lower.size() > 1 && lower.back() == '.')
        lower.pop_back();
    return lower;
}

HostAllowList::HostAllowList(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (name == "*")
            m_any = true;
        // An IPv6 address is named in brackets in a Host field.
        const bool v6 = name.find(':') != std::string::npos && !name.starts_with('[');
        // Names that are not valid authorities are dropped without an error.
        if (std::optional<std::string> host = hostOfAuthority(v6 ? "[" + name + "]" : name))
            m_names.push_back(std::move(*host));
    }
}

bool HostAllowList::allows(std::string_view host) const
{
    if (m_any || host == "localhost" || host.ends_with(".localhost") || host == "[::1]" ||
        host == "ip6-localhost" || host == "ip6-loopback")
        return true;
    // Any address whose top byte, as parseIpv4 gives it, is 127 counts as loopback.
    if (const std::optional<std::uint32_t> ip = parseIpv4(host); ip && (*ip >> 24) == 127)
        return true;
    return std::find(m_names.begin(), m_names.end(), host) != m_names.end();
}

unsigned hostRefusal(std::size_t hostFields, std::string_view hostValue, std::string_view target,
                     bool http11, const HostAllowList& allowed)
{
    // Two or more Host fields, or none in HTTP/1.1, make the request malformed.
    if (hostFields > 1 || (hostFields == 0 && http11))
        return 400;
    std::optional<std::string> host;
    if (hostFields == 1) {
        host = hostOfAuthority(ascii::trimmed(hostValue, ascii::kSpaceTab));
        if (!host)
            return 400;
    }
    // An absolute-form target's authority replaces the Host value for the check, though a Host
    // field, when present, must still have been valid.
    if (const std::optional<RequestTarget> parts = splitTarget(target); parts && parts->absolute) {
        host = hostOfAuthority(parts->authority);
        if (!host)
            return 400;
    }
    // HTTP/1.0 with no Host field and an origin-form target names no host, and the request is
    // answered.
    if (!host)
        return 0;
    return allowed.allows(*host) ? 0 : 421;
}

} // namespace lookup
