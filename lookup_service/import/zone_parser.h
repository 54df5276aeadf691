#pragma once

// DNS zone files in RFC 1035 master format, one line at a time.

#include "lookup_service/import/import_record.h"

#include <memory>
#include <string_view>

namespace lookup {

// Names relative to no origin (none given by $ORIGIN before them) are rejected; the origin is
// not guessed from the SOA owner or the file name. $INCLUDE is not followed: rejected.
std::unique_ptr<LineParser> makeZoneParser();

// For format detection: a directive, or an owner (unless the line starts blank), optional TTL
// and class, then a known record type.
bool looksLikeZoneLine(std::string_view line);

} // namespace lookup
