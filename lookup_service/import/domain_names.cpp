#include "lookup_service/import/domain_names.h"

#include <libpsl.h>
#include <unicode/uidna.h>

#include <array>
#include <stdexcept>

namespace lookup {
namespace {

// Longest raw input worth converting: UTS #46 drops some characters (soft hyphens, joiners), so a
// raw name may be somewhat longer than its result, but not by this much.
constexpr std::size_t kMaxRawLength = 1024;

// What each byte of a pure-ASCII name becomes: A-Z lowered, name characters and '.' kept, 0 for
// anything else.
constexpr std::array<char, 256> makeLowerTable()
{
    std::array<char, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = char(c);
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = char(c - 'A' + 'a');
    for (int c = '0'; c <= '9'; ++c)
        table[c] = char(c);
    table['-'] = '-';
    table['_'] = '_';
    table['.'] = '.';
    return table;
}
constexpr std::array<char, 256> kLower = makeLowerTable();

bool isAllDigits(std::string_view label)
{
    for (char c : label) {
        if (c < '0' || c > '9')
            return false;
    }
    return !label.empty();
}

// Lowers an ASCII name into out and checks it; the one pass the importers pay per name.
const char* lowerAndCheck(std::string_view name, std::string& out)
{
    if (name.empty())
        return "empty name";
    if (name.size() > kMaxNameLength)
        return "name longer than 253 bytes";
    out.resize(name.size());
    char* dest = out.data();
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char lowered = kLower[static_cast<unsigned char>(name[i])];
        if (lowered == 0) {
            const std::size_t end = name.find('.', i);
            const std::string_view label = name.substr(labelStart, end - labelStart);
            return label == "*" ? "wildcard label" : "invalid character";
        }
        if (lowered == '.') {
            if (i == labelStart)
                return "empty label";
            if (i - labelStart > kMaxLabelLength)
                return "label longer than 63 bytes";
            labelStart = i + 1;
        }
        dest[i] = lowered;
    }
    if (labelStart == name.size())
        return "empty label";
    if (name.size() - labelStart > kMaxLabelLength)
        return "label longer than 63 bytes";
    if (isAllDigits(std::string_view(out).substr(labelStart)))
        return "all-numeric last label (an address, not a name)";
    return nullptr;
}

// One converter for the process: UTS #46 objects are immutable and safe for concurrent use.
const UIDNA* idna()
{
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* created = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("ICU cannot open UTS #46: ") +
                                     u_errorName(status));
        return created;
    }();
    return instance;
}

// Errors our own checks report with better words, or that real names carry and we accept.
constexpr std::uint32_t kTolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const char* convertIdn(std::string_view name, std::string& out)
{
    if (name.size() > kMaxRawLength)
        return "name longer than 253 bytes";
    std::array<char, kMaxNameLength + 64> buffer;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna(), name.data(), int32_t(name.size()), buffer.data(),
                               int32_t(buffer.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR ||
        (U_SUCCESS(status) && length > int32_t(kMaxNameLength)))
        return "name longer than 253 bytes";
    if (U_FAILURE(status) || (info.errors & ~kTolerated) != 0)
        return "not a valid internationalised name";
    std::string_view converted(buffer.data(), std::size_t(length));
    // An ideographic or fullwidth full stop at the end became the root dot.
    if (converted.ends_with('.'))
        converted.remove_suffix(1);
    return lowerAndCheck(converted, out);
}

// An A-label ("xn--", any case) at the start of a label.
bool hasAceLabel(std::string_view name)
{
    for (std::size_t at = name.find("--"); at != std::string_view::npos;
         at = name.find("--", at + 2)) {
        if (at >= 2 && (at == 2 || name[at - 3] == '.') && (name[at - 2] | 0x20) == 'x' &&
            (name[at - 1] | 0x20) == 'n')
            return true;
    }
    return false;
}

} // namespace

const char* normaliseNameInto(std::string_view raw, std::string& out)
{
    if (!raw.empty() && raw.back() == '.')
        raw.remove_suffix(1);
    for (char c : raw) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return convertIdn(raw, out);
    }
    if (const char* why = lowerAndCheck(raw, out))
        return why;
    // A-labels are decoded and checked as UTS #46 would check their U-labels.
    if (hasAceLabel(out))
        return convertIdn(out, out);
    return nullptr;
}

std::optional<std::string> normaliseName(std::string_view raw, std::string* reason)
{
    std::string out;
    if (const char* why = normaliseNameInto(raw, out)) {
        if (reason)
            *reason = why;
        return std::nullopt;
    }
    return out;
}

namespace {

// One list for the process, loaded on first use. psl_latest() takes the newer of the system file
// (Debian's publicsuffix package) and the built-in copy.
const psl_ctx_t* suffixList()
{
    static const psl_ctx_t* const instance = []() -> const psl_ctx_t* {
        if (const psl_ctx_t* latest = psl_latest(nullptr))
            return latest;
        return psl_builtin();
    }();
    return instance;
}

} // namespace

std::string registrableDomain(std::string_view normalisedName)
{
    const std::string name(normalisedName);
    const psl_ctx_t* list = suffixList();
    if (!list)
        return name;
    const char* domain = psl_registrable_domain(list, name.c_str());
    return domain ? std::string(domain) : name;
}

} // namespace lookup
