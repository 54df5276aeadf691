#pragma once

#include <cstdint>
#include <string>

namespace lookup {

// Of every backend's tables; kept in their meta table.
inline constexpr std::int64_t kSchemaVersion = 3;

// Throws StoreError for a schema newer than this program knows.
void checkSchemaVersion(const std::string& where, std::int64_t found);

} // namespace lookup
