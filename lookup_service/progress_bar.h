#pragma once

#include "lookup_service/import_job.h"

#include <string>

namespace lookup {

// One terminal line: "[#########...........]  45%  4,812,000 rows  402,113 rows/s  ETA 0:13".
// The share and the time left come from the bytes of the file read so far; once the file is
// read, "writing" takes the place of the time left.
std::string renderProgress(const ImportProgress& progress, int barWidth = 24);

// Digits grouped by thousands: 4812000 -> "4,812,000".
std::string withThousands(std::int64_t value);

} // namespace lookup
