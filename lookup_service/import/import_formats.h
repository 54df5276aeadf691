#pragma once

// The import file formats: telling them apart by content, and one line parser for each.

#include "lookup_service/import/import_record.h"

#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace lookup {

// How many lines detection looks at, at most.
inline constexpr std::size_t kDetectionLines = 200;
inline constexpr std::size_t kDetectionDataLines = 20;

// Decides from the first lines of a file (blank and comment lines are passed over); nothing
// when no line is recognised.
std::optional<DetectedFormat> detectFormat(std::span<const std::string_view> lines);

std::unique_ptr<LineParser> makeLineParser(const DetectedFormat& detected);

} // namespace lookup
