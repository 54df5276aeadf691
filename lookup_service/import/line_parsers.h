#pragma once

// The line parsers of the delimited and JSON-lines formats, and the small text helpers that
// format detection shares with them.

#include "lookup_service/import/import_record.h"

#include "common/ascii_text.h"

#include <memory>
#include <string_view>

namespace lookup {

// Spaces and tabs off both ends.
inline std::string_view trimSpace(std::string_view text)
{
    return ascii::trimmed(text, ascii::kSpaceTab);
}
// Blank, or a comment of either kind ('#' in CSV/TSV, ';' in zone files).
bool isBlankOrComment(std::string_view line);

// The first two fields of a delimited line, spaces around them and simple double quotes taken
// off. Returns how many fields were found, 2 at most (the rest are not read), or -1 for a
// quote that is not closed or is followed by more than the separator.
int splitFields(std::string_view line, char separator, std::string_view (&fields)[2]);
// Column names only: words without dots that do not read as addresses.
bool looksLikeHeader(std::string_view first, std::string_view second);

std::unique_ptr<LineParser> makeDelimitedParser(const DetectedFormat& detected);
std::unique_ptr<LineParser> makeForwardDnsParser();
std::unique_ptr<LineParser> makePassiveDnsParser();

} // namespace lookup
