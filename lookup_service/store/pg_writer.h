#pragma once

// The PostgreSQL store's writer (see pg_store.h).

#include "lookup_service/store/store.h"

#include <chrono>
#include <memory>
#include <string>

namespace lookup {

// Taken by each batch and by schema creation, so that one writes at a time: page starts are
// computed from what the batch sees. Readers do not take it.
inline constexpr const char* kWriterLock = "SELECT pg_advisory_xact_lock(7163902458120418)";
// One import at a time, for the whole import (its batches take the writers' lock each).
inline constexpr const char* kImportTurn = "SELECT pg_try_advisory_lock(7163902458120419)";

std::unique_ptr<StoreWriter> makePgWriter(const std::string& uri,
                                          std::chrono::milliseconds lockTimeout);

} // namespace lookup
