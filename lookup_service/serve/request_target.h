#pragma once

// The request target and the host it names (RFC 9112 §3.2), and which hosts this service answers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

struct RequestTarget
{
    std::string_view authority; // of the absolute form; empty for the origin form
    std::string_view path;      // "/" when the absolute form has none
    std::string_view query;     // after '?', without it
    bool absolute = false;
};

// Origin form ("/path?query") or absolute form with an http or https scheme in any case;
// nullopt for anything else.
std::optional<RequestTarget> splitTarget(std::string_view target);

// The host of "host[:port]" (RFC 9110 §7.2: reg-name, IPv4 or a bracketed IPv6 literal, port
// digits), lower-cased, without a trailing dot; nullopt when the text is not one.
std::optional<std::string> hostOfAuthority(std::string_view authority);

// The hosts a request may name: the loopback names always (a page can reach loopback under
// those names only by being served from it), and the names given; "*" allows any.
class HostAllowList final
{
public:
    explicit HostAllowList(const std::vector<std::string>& names = {});
    bool allows(std::string_view host) const; // host as hostOfAuthority gives it

private:
    std::vector<std::string> m_names;
    bool m_any = false;
};

// 0 when a request names exactly one valid host (RFC 9112 §3.2; HTTP/1.0 may name none) and
// the list allows it; else 400, or 421 for a host not allowed. The authority of an absolute-form
// target stands for the Host field's value.
unsigned hostRefusal(std::size_t hostFields, std::string_view hostValue, std::string_view target,
                     bool http11, const HostAllowList& allowed);

} // namespace lookup
