#pragma once

// The parts of a zone file's $GENERATE directive (BIND's extension): a range of numbers and the
// templates that each number is put into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lookup {

struct GenerateRange
{
    std::int64_t start = 0;
    std::int64_t stop = 0;
    std::int64_t step = 1;
};

// At most this many records from one $GENERATE: the records of a line are held in memory.
inline constexpr std::int64_t kMaxGenerated = 65536;

// "start-stop" or "start-stop/step"; nothing for a malformed range or one that is too long.
std::optional<GenerateRange> parseGenerateRange(std::string_view text);

// The template with each '$' replaced by value: "$" or "${offset[,width[,base]]}" (base d, o, x
// or X), "\$" for a '$' itself. False for a modifier it cannot read.
bool expandGenerate(std::string_view pattern, std::int64_t value, std::string& out);

} // namespace lookup
