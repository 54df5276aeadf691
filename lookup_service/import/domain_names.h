#pragma once

// Host names as the store keeps them: lower-case ASCII, IDNs as A-labels, no trailing dot.

#include <optional>
#include <string>
#include <string_view>

namespace lookup {

inline constexpr std::size_t kMaxNameLength = 253;
inline constexpr std::size_t kMaxLabelLength = 63;

// Lower case, one trailing dot dropped, U-labels (UTF-8) converted to A-labels (UTS #46,
// non-transitional), then checked: 1..253 bytes, labels of 1..63 bytes from [a-z0-9_-], no
// wildcard label, a last label that is not all digits (an address typed as a name). Leading or
// trailing hyphens are accepted: real data has them. On rejection *reason gets a short text.
std::optional<std::string> normaliseName(std::string_view raw, std::string* reason = nullptr);

// The same into a caller's string (its capacity reused); returns nullptr on success or the reason,
// a static text. For the importers' hot path: pure-ASCII names never reach ICU.
const char* normaliseNameInto(std::string_view raw, std::string& out);

// The registrable domain (public suffix + one label) of a normalised name by the Public Suffix
// List, ICANN and private sections alike (libpsl's default). A name that is itself a public
// suffix, or has none below it, is its own registrable domain.
std::string registrableDomain(std::string_view normalisedName);

} // namespace lookup
