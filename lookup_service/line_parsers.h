#pragma once

// The line parsers of the delimited and JSON-lines formats, and the small text helpers that
// format detection shares with them.

#include "lookup_service/import_formats.h"

#include <memory>
#include <string_view>

namespace lookup {

std::string_view trimSpace(std::string_view text);
// Blank, or a comment of either kind ('#' in CSV/TSV, ';' in zone files).
bool isBlankOrComment(std::string_view line);
// ASCII case-insensitive; lower must be lower case.
bool equalsNoCase(std::string_view text, std::string_view lower);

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
