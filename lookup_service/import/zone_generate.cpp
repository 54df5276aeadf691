/*
 * Expands BIND's $GENERATE directive one number at a time. parseGenerateRange turns
 * "start-stop[/step]" into a bounded GenerateRange once per line. The caller then calls
 * expandGenerate for each value of the range. expandGenerate copies the template, puts a decimal
 * number in place of each bare '$', and hands each "${...}" modifier to appendModified, which adds
 * an offset and prints the result with a padding width and a base. number is the one strict
 * integer reader that both paths share.
 */
#include "lookup_service/import/zone_generate.h"

#include "common/ascii_text.h"

#include <charconv>
#include <cstdio>

namespace lookup {

namespace {

// The whole text must be one integer: from_chars accepts a leading '-' but not '+', and "12a", ""
// or an overflowing value give nullopt.
std::optional<std::int64_t> number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "${offset[,width[,base]]}" without its braces, applied to value.
bool appendModified(std::string_view modifier, std::int64_t value, std::string& out)
{
    // Defaults are offset 0, width 0, base d. The modifier is split at no more than three commas,
    // so "1,3,x" gives fields "1", "3" and "x", and "5" alone keeps the width and base defaults.
    std::string_view fields[3] = {"0", "0", "d"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = modifier.find(',');
        fields[i] = modifier.substr(0, comma);
        if (comma == std::string_view::npos) {
            modifier = {};
            break;
        }
        modifier.remove_prefix(comma + 1);
    }
    // A fourth field, as in "1,2,d,x", leaves text behind and the modifier is refused.
    if (!modifier.empty())
        return false;
    const std::optional<std::int64_t> offset = number(fields[0]);
    // An empty width means 0, but an empty offset fails in number, so "${}" and "${,3}" are
    // refused.
    const std::optional<std::int64_t> width = fields[1].empty() ? 0 : number(fields[1]);
    // A width of at most 255 keeps the padded number inside the 300-byte buffer below.
    if (!offset || !width || *width < 0 || *width > 255 || fields[2].size() != 1)
        return false;
    const char* format = nullptr;
    // Worked case: value 10 with "${5,4,x}" prints 15 in hex, padded with zeros to width 4, giving
    // "000f".
    switch (fields[2].front()) {
    case 'd':
        format = "%0*lld";
        break;
    case 'o':
        format = "%0*llo";
        break;
    case 'x':
        format = "%0*llx";
        break;
    case 'X':
        format = "%0*llX";
        break;
    default:
        return false;
    }
    char text[300];
    const int length = std::snprintf(text, sizeof text, format, int(*width),
                                     static_cast<long long>(value + *offset));
    out.append(text, std::size_t(length));
    return true;
}

} // namespace

// A step after '/' must be 1 or more. Without a '-' the text is malformed, and a negative start
// such as "-1-5" fails because the text before the first dash is empty.
std::optional<GenerateRange> parseGenerateRange(std::string_view text)
{
    GenerateRange range;
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const std::optional<std::int64_t> step = number(text.substr(slash + 1));
        if (!step || *step < 1)
            return std::nullopt;
        range.step = *step;
        text = text.substr(0, slash);
    }
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::int64_t> start = number(text.substr(0, dash));
    const std::optional<std::int64_t> stop = number(text.substr(dash + 1));
    if (!start || !stop || *start < 0 || *stop < *start || *stop > 0xFFFFFFFF)
        return std::nullopt;
    range.start = *start;
    range.stop = *stop;
    // The range yields (stop - start) / step + 1 values. So "0-65535" gives 65536 values and is
    // allowed, while "0-65536" would give 65537 and is refused.
    if ((range.stop - range.start) / range.step >= kMaxGenerated)
        return std::nullopt;
    return range;
}

bool expandGenerate(std::string_view pattern, std::int64_t value, std::string& out)
{
    // Cleared so the caller can reuse one buffer for every value.
    out.clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // "\$" becomes a literal '$' and is not replaced.
        if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '$') {
            out += '$';
            ++i;
        } else if (c == '\\' && i + 1 < pattern.size()) {
            // Other escapes belong to the name: kept for its own decoding.
            out += c;
            out += pattern[++i];
        } else if (c != '$') {
            out += c;
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            // The modifier is the text between "${" and the first '}' after it. With no '}', or a
            // modifier appendModified refuses, the whole expansion fails.
            const std::size_t close = pattern.find('}', i + 2);
            if (close == std::string_view::npos ||
                !appendModified(pattern.substr(i + 2, close - i - 2), value, out))
                return false;
            i = close;
        } else {
            // A bare '$' takes the value in decimal: "host-$" with 7 gives "host-7".
            out += std::to_string(value);
        }
    }
    return true;
}

} // namespace lookup
