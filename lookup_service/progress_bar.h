#pragma once

#include "lookup_service/import_job.h"
#include "lookup_service/resolve_job.h"

#include <chrono>
#include <string>

namespace lookup {

// The clock of progress lines and summaries, and the seconds since a point of it.
using ProgressClock = std::chrono::steady_clock;
double secondsSince(ProgressClock::time_point start);

// One terminal line: "[#########...........]  45%  4,812,000 rows  402,113 rows/s  ETA 0:13".
// The share and the time left come from the bytes of the file read so far; once the file is
// read, "writing" takes the place of the time left.
std::string renderProgress(const ImportProgress& progress, int barWidth = 24);

// Digits grouped by thousands: 4812000 -> "4,812,000".
std::string withThousands(std::int64_t value);

// "1 row", "4,812 rows".
std::string counted(std::int64_t value, const char* one, const char* many);

// "; 6.2 s, 1,990 names/s": how a summary line ends.
std::string timingTail(double seconds, std::int64_t count, const char* perSecond);

// Two lines: "[####......]  37%  12,345 names  1,234/s  ETA 0:13", then the answers by kind,
// "answered 11,000  no A 45  NXDOMAIN 1,000  SERVFAIL 200  timeout 97  other 3". The share and
// the time left come from the bytes of the lists read, and are left out for standard input.
std::string renderResolveProgress(const ResolveProgress& progress, int barWidth = 10);

// Terminal text that draws a block of lines over the one drawn before, each line cut to the
// terminal's width (0: unknown) so that none wraps; the cursor is left on the block's first line.
std::string redrawInPlace(const std::string& block, int columns);
// Terminal text that clears what redrawInPlace drew.
std::string clearProgress();

} // namespace lookup
