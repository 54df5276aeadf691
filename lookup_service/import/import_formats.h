#pragma once

// The import file formats: telling them apart by content, and one line parser for each.

#include "lookup_service/import/import_record.h"

#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace lookup {

// How many lines the reader hands to detection, at most: bad lines at the top are passed over.
inline constexpr std::size_t kDetectionLines = 1000;
inline constexpr std::size_t kDetectionDataLines = 200;
// How many recognised lines vote for the format.
inline constexpr std::size_t kDetectionVotes = 20;

// Decides from the first lines of a file (blank and comment lines are passed over) by the
// majority of the lines recognised; nothing when no line is recognised.
std::optional<DetectedFormat> detectFormat(std::span<const std::string_view> lines);
// Whether a data line is one detection counts as a vote: once kDetectionVotes lines are, more
// lines decide nothing, and a reader need not wait for them (a pipe may send no more for a while).
bool votesForFormat(std::string_view line, bool firstDataLine);

std::unique_ptr<LineParser> makeLineParser(const DetectedFormat& detected,
                                           const ReadOptions& options = {});

} // namespace lookup
