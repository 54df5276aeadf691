#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lookup {

// The clock of progress lines and summaries, and the seconds since a point of it.
using ProgressClock = std::chrono::steady_clock;
double secondsSince(ProgressClock::time_point start);

// The share of a total done, 0 to 1; 0 for an unknown (0) total.
double shareOf(std::uint64_t done, std::uint64_t total);
// "[#####.....]  50%  "
std::string progressBar(double share, int barWidth);
// "ETA 0:13", "ETA 2:45:00", or "ETA --:--" before the share says enough.
std::string timeLeft(double share, double seconds);
// "1,990": a count per second, digits grouped.
std::string ratePerSecond(std::int64_t count, double seconds);

// Digits grouped by thousands: 4812000 -> "4,812,000".
std::string withThousands(std::int64_t value);

// "1 row", "4,812 rows".
std::string counted(std::int64_t value, const char* one, const char* many);

// "; 6.2 s, 1,990 names/s": how a summary line ends.
std::string timingTail(double seconds, std::int64_t count, const char* perSecond);

// Terminal text that draws a block of lines over the one drawn before, each line cut to the
// terminal's width (0: unknown) so that none wraps; the cursor is left on the block's first line.
std::string redrawInPlace(const std::string& block, int columns);
// Terminal text that clears what redrawInPlace drew.
std::string clearProgress();

} // namespace lookup
