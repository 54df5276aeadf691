/*
 * Formats the text of progress lines and job summaries: shares, bars, remaining time, grouped
 * numbers, and the terminal escapes that let a block of lines be redrawn over itself. Apart from
 * secondsSince reading the steady clock, each function depends only on its arguments.
 */
#include "lookup_service/job/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace lookup {

double secondsSince(ProgressClock::time_point start)
{
    return std::chrono::duration<double>(ProgressClock::now() - start).count();
}
double shareOf(std::uint64_t done, std::uint64_t total)
{
    return total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
}

std::string progressBar(double share, int barWidth)
{
    // share must be within 0..1, as shareOf gives. With share 0.5 and width 10, 5 of 10 cells are
    // filled.
    const int filled = int(share * barWidth);
    std::string line = "[" + std::string(std::size_t(filled), '#') +
                       std::string(std::size_t(barWidth - filled), '.') + "]";
    char text[16];
    std::snprintf(text, sizeof text, " %3d%%  ", int(share * 100));
    return line + text;
}

std::string timeLeft(double share, double seconds)
{
    if (share <= 0.001 || seconds <= 0.5)
        return "ETA --:--";
    // Assumes the rate so far holds: 60 s at share 0.25 leaves 60 * 0.75 / 0.25 = 180 s, which
    // prints as "ETA 3:00".
    const auto left = std::int64_t(seconds * (1 - share) / share + 0.5);
    char text[48];
    if (left >= 3600)
        std::snprintf(text, sizeof text, "ETA %lld:%02lld:%02lld", (long long)(left / 3600),
                      (long long)(left / 60 % 60), (long long)(left % 60));
    else
        std::snprintf(text, sizeof text, "ETA %lld:%02lld", (long long)(left / 60),
                      (long long)(left % 60));
    return text;
}

std::string ratePerSecond(std::int64_t count, double seconds)
{
    return withThousands(std::int64_t(seconds > 0 ? double(count) / seconds : 0));
}

std::string withThousands(std::int64_t value)
{
    // The magnitude of a negative value is computed as -(value + 1) + 1 in unsigned arithmetic, so
    // INT64_MIN does not overflow.
    std::string digits = std::to_string(value < 0 ? -(value + 1) + 1ULL : std::uint64_t(value));
    // Commas go in from the right: "4812000" gets one at index 4, then at index 1.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(std::size_t(i), ",");
    return value < 0 ? "-" + digits : digits;
}

std::string counted(std::int64_t value, const char* one, const char* many)
{
    return withThousands(value) + " " + (value == 1 ? one : many);
}

std::string timingTail(double seconds, std::int64_t count, const char* perSecond)
{
    char text[48];
    std::snprintf(text, sizeof text, "; %.1f s, ", seconds);
    return text + ratePerSecond(count, seconds) + " " + perSecond;
}

std::string redrawInPlace(const std::string& block, int columns)
{
    // \r returns to column 0 and ESC[J clears to the end of the screen, wiping the previous block,
    // which began on this line.
    std::string out = "\r\033[J";
    int lines = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(block.find('\n', start), block.size());
        std::string_view line(block.data() + start, end - start);
        // The last column stays free: some terminals wrap when it is written.
        if (columns > 1 && line.size() >= std::size_t(columns))
            line = line.substr(0, std::size_t(columns - 1));
        out.append(line);
        ++lines;
        if (end == block.size())
            break;
        out += '\n';
        start = end + 1;
    }
    // Moving up lines - 1 puts the cursor back on the first line, where the next call's \r ESC[J
    // starts.
    if (lines > 1)
        out += "\033[" + std::to_string(lines - 1) + "A";
    return out;
}

std::string clearProgress()
{
    return "\r\033[J";
}

} // namespace lookup
