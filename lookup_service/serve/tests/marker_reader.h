/*
 * Classifies a listing page and pulls out its total and names by searching for fixed marker
 * strings. read() checks the no-names and verification markers first. It then takes the total from
 * between the total markers and repeatedly cuts one item out from between the item markers. After
 * each item it drops the page copy up to that item's end marker, so the next search finds the
 * following item.
 */
#pragma once

// How the desktop program reads a listing page, cut for cut: 1-based positions, 0 for "not
// found", and its clamping cut. Tests hold pages against it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marker_reader {

enum class Kind
{
    NoNames,
    Verification,
    Listing,
    Unreadable
};

struct Reading
{
    Kind kind = Kind::Unreadable;
    std::string total;
    std::vector<std::string> names; // lowered, empties skipped
};

inline std::int64_t findText(std::string_view marker, std::string_view text)
{
    // An empty marker or empty text counts as not found rather than matching at position 1.
    if (marker.empty() || text.empty())
        return 0;
    const std::size_t at = text.find(marker);
    return at == std::string_view::npos ? 0 : std::int64_t(at) + 1;
}

inline std::string cutText(std::string_view text, std::int64_t start, std::int64_t count)
{
    const std::int64_t size = std::int64_t(text.size());
    if (size == 0 || count <= 0)
        return {};
    // A start before the text moves to its first character, and a count past the end shrinks to
    // what remains: cutText("abcdef", 5, 10) gives "ef".
    if (start <= 0)
        start = 1;
    if (start > size)
        return {};
    return std::string(
        text.substr(std::size_t(start - 1), std::size_t(std::min(count, size - start + 1))));
}

inline std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 0x41 && c <= 0x5A)
            c = char(c + 0x20);
    return text;
}

inline Reading read(std::string_view pageBytes)
{
    constexpr std::string_view totalBefore = "IP hosts <b>", totalAfter = "</b> Total",
                               itemBefore = ".\">", itemAfter = ".</a>";
    Reading r;
    if (findText("IP Details - N/A", pageBytes)) {
        r.kind = Kind::NoNames;
        return r;
    }
    if (findText("Enter the security", pageBytes)) {
        r.kind = Kind::Verification;
        return r;
    }
    if (!findText(totalBefore, pageBytes))
        return r;
    r.kind = Kind::Listing;
    std::string page(pageBytes);
    std::int64_t cursor = findText(totalBefore, page) + std::int64_t(totalBefore.size());
    std::int64_t endPos = findText(totalAfter, page);
    r.total = cutText(page, cursor, endPos - cursor);
    // When no item marker is left, findText gives 0 and cursor becomes exactly itemBefore.size(),
    // which ends the loop.
    while (std::int64_t(itemBefore.size()) < cursor) {
        cursor = findText(itemBefore, page) + std::int64_t(itemBefore.size());
        endPos = findText(itemAfter, page);
        const std::string item = cutText(page, cursor, endPos - cursor);
        const std::size_t sizeBefore = page.size();
        page = cutText(page, endPos + std::int64_t(itemAfter.size()),
                       std::int64_t(page.size()) - endPos + std::int64_t(itemAfter.size()));
        if (!item.empty())
            r.names.push_back(lowered(item));
        // A cut that removed nothing would repeat the same item forever, so an unchanged size
        // stops the loop.
        if (page.size() == sizeBefore)
            break;
    }
    return r;
}

} // namespace marker_reader
