#include "lookup_service/serve/idn_display.h"

#include "lookup_service/base/gbk_codec.h"

#include <unicode/uidna.h>

#include <optional>

namespace lookup {
namespace {

bool hasALabel(std::string_view name)
{
    for (std::size_t at = name.find("xn--"); at != std::string_view::npos;
         at = name.find("xn--", at + 1)) {
        if (at == 0 || name[at - 1] == '.')
            return true;
    }
    return false;
}

// UTS46 objects are immutable once opened, so one serves every thread.
const UIDNA* uts46()
{
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return idna;
}

std::optional<std::string> unicodeForm(std::string_view name)
{
    const UIDNA* idna = uts46();
    if (!idna || name.size() > 1024)
        return std::nullopt;
    std::string out(name.size() * 4 + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToUnicodeUTF8(idna, name.data(), int32_t(name.size()),
                                                   out.data(), int32_t(out.size()), &info, &status);
    if (U_FAILURE(status) || info.errors != 0 || length < 0 || std::size_t(length) > out.size())
        return std::nullopt;
    out.resize(std::size_t(length));
    return out;
}

// The desktop program lowers every byte 0x41-0x5A, trail bytes included, so a form holding one
// would read back as another name. ASCII beyond a host name's own characters (STD3 rules are off
// so that "_" labels decode) stays in the A-label too, to keep markup out of the page.
bool showable(std::string_view gbk)
{
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gbk[i]);
        if (c >= 0x41 && c <= 0x5A)
            return false;
        if (c >= 0x81) {
            if (i + 1 >= gbk.size())
                return false;
            const unsigned char trail = static_cast<unsigned char>(gbk[++i]);
            if (trail >= 0x41 && trail <= 0x5A)
                return false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                     c == '_')) {
            return false;
        }
    }
    return !gbk.empty();
}

} // namespace

std::string displayName(std::string_view aLabelName)
{
    if (!hasALabel(aLabelName))
        return std::string(aLabelName);
    const std::optional<std::string> unicode = unicodeForm(aLabelName);
    if (!unicode)
        return std::string(aLabelName);
    std::optional<std::string> gbk = utf8ToGbkStrict(*unicode);
    if (!gbk || !showable(*gbk))
        return std::string(aLabelName);
    return std::move(*gbk);
}

} // namespace lookup
