/*
 * Builds the GBK text of each location answer. Each of the three entry points (not IPv4, special
 * range, database network) fills a Lines buffer with "label：value" rows in UTF-8, and the whole
 * buffer is converted once with utf8ToGbk. Outside values are cleaned before they go in: the asked
 * text through echo, database strings through oneLine, and the AS name first through gbkWritable
 * so that characters GBK lacks become Latin letters. A missing country or autonomous system is
 * shown as 未知.
 */
#include "lookup_service/location/location_text.h"

#include "lookup_service/base/gbk_codec.h"
#include "lookup_service/base/ipv4.h"
#include "lookup_service/location/country_names.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace lookup {
namespace {

// CR LF goes between rows and never after the last one, which is also how the tests join their
// expected rows.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kUnknown = "未知";

// Lines are gathered as UTF-8 and converted to GBK once at the end.
class Lines final
{
public:
    void add(std::string_view label, std::string_view value)
    {
        if (!m_text.empty())
            m_text += kLineEnd;
        m_text += label;
        m_text += "：";
        m_text += value;
    }
    std::string gbk() const { return utf8ToGbk(m_text); }

private:
    std::string m_text;
};

// The asked text comes in an unknown encoding: only printable ASCII is echoed as is.
std::string echo(std::string_view text)
{
    // An empty view is answered with "（空）" rather than with an empty value after the colon.
    if (text.empty())
        return "（空）";
    std::string out;
    // Each kept byte becomes exactly one ASCII byte, and the ellipsis adds three UTF-8 bytes,
    // hence reserve(kept + 3). With kEchoLimit 100, a 101-byte text gives 100 characters plus "…".
    const std::size_t kept = std::min(text.size(), kEchoLimit);
    out.reserve(kept + 3);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    if (text.size() > kEchoLimit)
        out += "…";
    return out;
}

// Database strings go on one line each: control bytes would break the layout.
std::string oneLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // Bytes below 0x20 and DEL become spaces, so "DTAG\r\nX" turns into "DTAG  X" with two
        // spaces. Bytes from 0x80 up are left alone, so multi-byte UTF-8 passes through.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

// Characters GBK cannot hold become their Latin letters ("Côte" -> "Cote"), one at a time, so
// that what GBK holds (Chinese, Cyrillic, pinyin) stays as it is; what has no Latin form either
// becomes '?' later.
std::string gbkWritable(std::string_view utf8)
{
    // Fast path: when the whole string converts strictly, it is returned unchanged.
    if (utf8ToGbkStrict(utf8))
        return std::string(utf8);
    // thread_local gives each thread its own transliterator, built on that thread's first
    // slow-path call, so no instance is shared between threads. If creation fails it stays null,
    // and characters then pass through untransliterated.
    thread_local const std::unique_ptr<icu::Transliterator> latin = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    std::string out;
    // moveIndex32 steps over surrogate pairs, so a character outside the BMP, such as an emoji, is
    // handled as one piece.
    for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        icu::UnicodeString character(text.char32At(at));
        std::string piece;
        character.toUTF8String(piece);
        // Each character is tested on its own. For "中国电信 lǚ Ærø", 中国电信 and lǚ stay as they are,
        // while Æ becomes AE and ø becomes o.
        if (latin && !utf8ToGbkStrict(piece)) {
            latin->transliterate(character);
            piece.clear();
            character.toUTF8String(piece);
        }
        out += piece;
    }
    return out;
}

// An empty code gives 未知 alone. Otherwise the Chinese name, or 未知, is followed by the code in
// parentheses: "US" gives "美国 (US)" and "QQ" gives "未知 (QQ)".
std::string countryText(std::string_view code)
{
    if (code.empty())
        return std::string(kUnknown);
    const std::string_view name = chineseRegionName(code);
    return std::string(name.empty() ? kUnknown : name) + " (" + oneLine(code) + ")";
}

// asn 0 makes the whole value 未知, even when a name is present. An empty name leaves just
// "AS64512". The name is made GBK-writable before control bytes are blanked.
std::string asText(const NetworkFacts& facts)
{
    if (facts.asn == 0)
        return std::string(kUnknown);
    std::string text = "AS" + std::to_string(facts.asn);
    if (!facts.asName.empty())
        text += ' ' + oneLine(gbkWritable(facts.asName));
    return text;
}

} // namespace

std::string notIpv4Answer(std::string_view text)
{
    Lines lines;
    // A single row that echoes the asked text.
    lines.add("不是IPv4地址", echo(text));
    return lines.gbk();
}

std::string specialRangeAnswer(std::uint32_t ip, const SpecialRange& range)
{
    // Three rows and no data line, since the answer comes from the table rather than the database.
    Lines lines;
    lines.add("IP", formatIpv4(ip));
    lines.add("地址类型", range.kind);
    lines.add("网段", range.cidr() + ", " + std::string(range.reference));
    return lines.gbk();
}

// Rows come in the order IP, country, AS, network and flags, then data. Without facts only the IP
// and 未知 country rows appear before the data line.
std::string networkAnswer(std::uint32_t ip, const std::optional<NetworkFacts>& facts,
                          std::string_view dataLine)
{
    Lines lines;
    lines.add("IP", formatIpv4(ip));
    if (facts) {
        lines.add("国家/地区", countryText(facts->countryCode));
        lines.add("自治系统", asText(*facts));
        lines.add("网段", facts->cidr);
        // The flag row is left out when no known bit is set; flags of 16 alone give no row.
        if (const std::string flags = chineseFlagNames(facts->flags); !flags.empty())
            lines.add("标记", flags);
    } else {
        lines.add("国家/地区", kUnknown);
    }
    if (!dataLine.empty())
        lines.add("数据", dataLine);
    return lines.gbk();
}

} // namespace lookup
