#include "lookup_service/location/country_names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

namespace lookup {
namespace {

struct SpecialCode
{
    std::string_view code;
    unsigned flag; // 0 for a region that is no country
    std::string_view name;
};

// Codes libloc uses beside ISO 3166; ICU knows none of them.
constexpr std::array kSpecialCodes{
    SpecialCode{"A1", AnonymousProxyFlag, "匿名代理"},
    SpecialCode{"A2", SatelliteProviderFlag, "卫星接入商"},
    SpecialCode{"A3", AnycastFlag, "任播网络"},
    SpecialCode{"XD", DropFlag, "应屏蔽的网络"},
    SpecialCode{"AP", 0, "亚太地区"},
    // Retired from ISO 3166 but still in the data; ICU names it as Serbia alone.
    SpecialCode{"CS", 0, "塞尔维亚和黑山"},
};

constexpr std::size_t kLetters = 26;
constexpr std::size_t kSymbols = kLetters + 10; // A1..A3 end in a digit

bool isLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool isCode(std::string_view code)
{
    return code.size() == 2 && isLetter(code[0]) &&
           (isLetter(code[1]) || (code[1] >= '0' && code[1] <= '9'));
}

std::size_t slot(std::string_view code)
{
    const char second = code[1];
    const std::size_t column =
        isLetter(second) ? std::size_t(second - 'A') : kLetters + std::size_t(second - '0');
    return std::size_t(code[0] - 'A') * kSymbols + column;
}

// Every code named once, so a lookup is an index and takes no lock.
using NameTable = std::array<std::string, kLetters * kSymbols>;

NameTable buildNames()
{
    NameTable names;
    const icu::Locale chinese("zh", "CN");
    char code[3] = {};
    for (char a = 'A'; a <= 'Z'; ++a) {
        for (char b = 'A'; b <= 'Z'; ++b) {
            code[0] = a;
            code[1] = b;
            icu::UnicodeString name;
            icu::Locale("", code).getDisplayCountry(chinese, name);
            std::string utf8;
            name.toUTF8String(utf8);
            // ICU echoes a code it has no name for.
            if (utf8 != code)
                names[slot(code)] = std::move(utf8);
        }
    }
    for (const SpecialCode& special : kSpecialCodes)
        names[slot(special.code)] = std::string(special.name);
    return names;
}

const NameTable& names()
{
    static const NameTable table = buildNames();
    return table;
}

} // namespace

std::string_view chineseRegionName(std::string_view code)
{
    if (!isCode(code))
        return {};
    return names()[slot(code)];
}

std::string chineseFlagNames(unsigned flags)
{
    std::string out;
    for (const SpecialCode& special : kSpecialCodes) {
        if ((flags & special.flag) == 0)
            continue;
        if (!out.empty())
            out += "、";
        out += special.name;
    }
    return out;
}

} // namespace lookup
