/*
 * Formats the single terminal line for an import's progress. withThousands groups digits with
 * commas and is used for both the row count and the rate. renderProgress builds the bar and
 * percent from the byte share. It then shows "writing" once the import is writing, or otherwise a
 * time left estimated from the seconds spent so far.
 */
#include "lookup_service/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace lookup {

std::string withThousands(std::int64_t value)
{
    // The magnitude of a negative value is computed as -(value + 1) + 1 in unsigned arithmetic, so
    // the lowest int64 does not overflow on negation.
    std::string digits = std::to_string(value < 0 ? -(value + 1) + 1ULL : std::uint64_t(value));
    // A comma goes in every three digits from the right: "1234567" gets one at 4 and one at 1,
    // giving "1,234,567".
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(std::size_t(i), ",");
    return value < 0 ? "-" + digits : digits;
}

std::string renderProgress(const ImportProgress& progress, int barWidth)
{
    const double share =
        progress.bytesTotal > 0
            ? std::clamp(double(progress.bytesDone) / double(progress.bytesTotal), 0.0, 1.0)
            : 0.0;
    // The filled count truncates: a share of 0.45 on a width of 24 gives 10 '#' and 14 '.'.
    const int filled = int(share * barWidth);
    std::string line = "[" + std::string(std::size_t(filled), '#') +
                       std::string(std::size_t(barWidth - filled), '.') + "]";
    char text[96];
    std::snprintf(text, sizeof text, " %3d%%  ", int(share * 100));
    line += text;
    line += withThousands(progress.rows) + " rows  ";
    const double rate = progress.seconds > 0 ? double(progress.rows) / progress.seconds : 0;
    line += withThousands(std::int64_t(rate)) + " rows/s  ";
    if (progress.writing)
        return line + "writing";
    line += "ETA ";
    // The guard keeps the division away from a zero share and holds the estimate back for the
    // first half second.
    if (share > 0.001 && progress.seconds > 0.5) {
        // The time left is the elapsed time scaled by the remaining share over the done share,
        // rounded: 10 s at 0.45 gives 12.2, which is written "0:12".
        const auto left = std::int64_t(progress.seconds * (1 - share) / share + 0.5);
        if (left >= 3600)
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(left / 3600),
                          (long long)(left / 60 % 60), (long long)(left % 60));
        else
            std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(left / 60),
                          (long long)(left % 60));
        line += text;
    } else {
        line += "--:--";
    }
    return line;
}

} // namespace lookup
