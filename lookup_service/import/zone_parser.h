#pragma once

// DNS zone files in RFC 1035 master format, one line at a time.

#include "lookup_service/import/import_record.h"

#include <memory>
#include <string>
#include <string_view>

namespace lookup {

// origin: as ReadOptions::origin. Relative names while no origin is known are rejected with a
// reason that names --origin. $INCLUDE comes out as an Include outcome; the record reader opens
// the file.
std::unique_ptr<LineParser> makeZoneParser(const std::string& origin = {});

// For format detection: a directive, or an owner (unless the line starts blank), optional TTL
// and class, then a known record type.
bool looksLikeZoneLine(std::string_view line);

} // namespace lookup
