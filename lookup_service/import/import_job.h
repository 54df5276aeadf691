#pragma once

// One data file into the store: read and normalised on one thread into runs that the calling
// thread sorts meanwhile; the runs are merged and written in one transaction per
// transactionRows, so the store walks its index in order instead of jumping around it. A batch
// bounds the memory of an import, what a kill loses, and how long other writers wait.

#include "lookup_service/import/record_reader.h"
#include "lookup_service/store/store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace lookup {

struct ImportProgress
{
    std::int64_t rows = 0;       // records read so far
    std::uint64_t bytesDone = 0; // of the file as stored
    std::uint64_t bytesTotal = 0;
    double seconds = 0;
    bool writing = false; // the file is read; the last rows are being written
};

struct ImportOutcome
{
    std::string path;
    std::string format; // e.g. "CSV", "zone file (gzip)"
    ReadStats stats;
    std::int64_t added = 0;
    std::int64_t duplicates = 0;
    double seconds = 0;
};

struct ImportOptions
{
    std::size_t runRows = 500'000;
    // About 56 bytes of memory per row until the transaction is written; the reader holds up
    // to three runs more.
    std::size_t transactionRows = 2'000'000;
    // Called from one thread at a time, a few times a second at most.
    std::function<void(const ImportProgress&)> progress;
    // The kind the file is listed with among the sources.
    std::string sourceKind = "file";
    // Called once when another import holds the store and this one waits for it to finish.
    std::function<void()> waiting;
    // Set from outside (a signal): reading ends at once, what was read is written, the rest
    // left. wakeFd, made readable with it, wakes a read waiting on a pipe.
    const std::atomic<bool>* stop = nullptr;
    int wakeFd = -1;
    ReadOptions read;
};

// Waits for the writer's import turn first (see StoreWriter::tryTurn), then reads. Throws
// ImportError when the file cannot be read at all or a stop came while waiting, StoreError when
// the store fails; transactions written before a store failure stay.
ImportOutcome importFile(StoreWriter& writer, const std::string& path,
                         const ImportOptions& options = {});

// "hosts.csv (CSV): 3 rows read, 2 added, 1 duplicate, ..." on one line.
std::string summaryLine(const ImportOutcome& outcome);

// One terminal line: "[#########...........]  45%  4,812,000 rows  402,113 rows/s  ETA 0:13".
// The share and the time left come from the bytes of the file read so far; once the file is
// read, "writing" takes the place of the time left.
std::string renderProgress(const ImportProgress& progress, int barWidth = 24);

} // namespace lookup
