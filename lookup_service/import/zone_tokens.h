#pragma once

// The lexical side of zone files (RFC 1035 master format, RFC 3597 generic syntax): tokens,
// TTLs, classes and types, and names in presentation form with their escapes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

enum class TokenError
{
    None,
    Quote,
    Parenthesis
};

// Blanks separate tokens, ';' starts a comment, '(' and ')' only change depth, a quoted string
// is one token (quotes kept), a backslash keeps the character after it.
TokenError tokenize(std::string_view text, std::vector<std::string_view>& tokens, int& depth);

// A TTL in seconds, or with BIND's units (1h30m, 2W).
bool isTtl(std::string_view token);

enum class ZoneClass
{
    NotClass,
    Internet, // IN, CLASS1
    Other
};
ZoneClass zoneClass(std::string_view token);

enum class ZoneType
{
    NotType, // cannot stand as a type
    Unknown, // looks like a mnemonic, but no type has it
    A,       // A, TYPE1
    Soa,
    Other
};
ZoneType zoneType(std::string_view token);

// Ends in a dot that is not escaped.
bool isAbsoluteName(std::string_view name);

// A name in presentation form as bytes: labels joined by '.', escapes (\X, \DDD) decoded, a
// trailing dot kept. Returns nullptr, or why the name cannot be one of ours.
const char* decodeName(std::string_view name, std::string& out);

// A record's data for type A: a dotted quad, or RFC 3597's "\# 4 C00002B5" (hex in any number
// of tokens).
std::optional<std::uint32_t> addressData(std::span<const std::string_view> data);

} // namespace lookup
