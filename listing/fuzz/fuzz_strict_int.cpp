// The strict integer conversion against a reference written another way (the standard library's
// from_chars on the digits once sign and prefix are taken off), and decimal formatting back.

#include "listing/text_ops.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// Leading spaces, an optional sign, decimal digits or hex digits after "$", "x", "X", "0x" or
// "0X", nothing behind. Decimal fits 32 bits signed; hex any 32-bit pattern, negated as such.
std::optional<std::int32_t> reference(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-')
        text.remove_prefix(1);
    int base = 10;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (base == 16) {
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
        const std::uint32_t bits = negative ? 0u - std::uint32_t(value) : std::uint32_t(value);
        return std::int32_t(bits);
    }
    if (value > (negative ? 2147483648u : 2147483647u))
        return std::nullopt;
    return std::int32_t(negative ? -std::int64_t(value) : std::int64_t(value));
}

[[noreturn]] void mismatch(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<qint32> value = strictToInt(text);
    if (value != reference(std::string_view(text.constData(), std::size_t(text.size()))))
        mismatch("strictToInt differs from the reference");
    if (value && strictToInt(decText(*value)) != value)
        mismatch("decText does not read back");
    return 0;
}
