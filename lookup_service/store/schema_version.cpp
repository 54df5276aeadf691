/*
 * Rejects a database whose stored schema version is newer than kSchemaVersion by throwing a
 * StoreError naming its location.
 */
#include "lookup_service/store/schema_version.h"

#include "lookup_service/store/store.h"

namespace lookup {

void checkSchemaVersion(const std::string& where, std::int64_t found)
{
    // Older or equal versions, including 0 for a database without tables, pass silently.
    if (found > kSchemaVersion) {
        throw StoreError(where + ": database schema version " + std::to_string(found) +
                         " is newer than this program knows (" + std::to_string(kSchemaVersion) +
                         ")");
    }
}

} // namespace lookup
