/*
 * Imports one file into the store over two threads. A reading thread turns records into runs of
 * address, registrable domain, name and time seen, and hands them through a two-slot RunQueue.
 * Meanwhile the calling thread sorts each run and gathers sorted runs until a batch reaches
 * transactionRows, then writes the batch as one merged addSorted call. The import first waits for
 * the writer's turn, then opens the reader, then calls beginSource, and calls finishSource once
 * every row is written. A failure on either thread is rethrown on the calling thread, and only
 * after the reading thread is joined.
 */
#include "lookup_service/import/import_job.h"

#include "lookup_service/import/domain_names.h"
#include "lookup_service/job/progress_bar.h"
#include "lookup_service/job/row_runs.h"
#include "lookup_service/job/summary_line.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>

namespace lookup {
namespace {

using Clock = ProgressClock;

// Hands runs from the reading thread to the writing one; holds two at most, so reading runs
// ahead of writing by a bounded amount.
class RunQueue final
{
public:
    // Blocks while two runs are queued. After close() the run is dropped instead, so a reader
    // whose writer has failed never waits forever.
    void push(RowRun run)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_runs.size() < 2 || m_closed; });
        if (m_closed)
            return;
        m_runs.push_back(std::move(run));
        m_changed.notify_all();
    }
    // Nothing once the reader has finished and every run was taken.
    std::optional<RowRun> pop()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_runs.empty() || m_finished; });
        if (m_runs.empty())
            return std::nullopt;
        RowRun run = std::move(m_runs.front());
        // Erasing the front of a vector that holds at most two runs is cheap. The notify wakes a
        // push waiting for room.
        m_runs.erase(m_runs.begin());
        m_changed.notify_all();
        return run;
    }
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }
    // The writer gave up: the reader's pushes return at once.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    bool closed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RowRun> m_runs;
    bool m_finished = false;
    bool m_closed = false;
};

// Runs on the reading thread until the input ends or the writer closes the queue. Each call to
// reader.next asks for at most 65,536 records and no more than the run's remaining room. For
// example, with runRows 500,000 and 450,000 rows held, the request is for 50,000.
void readRuns(RecordReader& reader, const ImportOptions& options, RunQueue& queue,
              Clock::time_point start)
{
    std::vector<ImportRecord> records;
    // A run never grows past what it reserved: long names make it shorter, not larger, so a
    // run's memory is the same whatever the input.
    const std::size_t arenaBytes = options.runRows * 40;
    const auto fresh = [&] {
        RowRun next;
        next.reserve(options.runRows, arenaBytes);
        return next;
    };
    RowRun run = fresh();
    Clock::time_point lastReport = start;
    std::int64_t rows = 0;
    bool more = true;
    // A stop ends the input itself, so the lines already read are still taken.
    while (more && !queue.closed()) {
        records.clear();
        more = reader.next(records, std::min<std::size_t>(65536, options.runRows - run.size()));
        rows += std::int64_t(records.size());
        for (const ImportRecord& record : records) {
            const std::string registrable = registrableDomain(record.name);
            // Each row takes the registrable domain, one more byte and the full name from the
            // arena. A row that would overflow the arena starts a new run. The !run.empty() test
            // lets any row into a fresh run whatever its size, so every record is kept.
            if (!run.empty() &&
                run.keyBytes() + registrable.size() + 1 + record.name.size() > arenaBytes) {
                queue.push(std::move(run));
                run = fresh();
            }
            run.add(record.ip, registrable, record.name, record.seen);
        }
        if (run.size() >= options.runRows) {
            queue.push(std::move(run));
            run = fresh();
        }
        // Reports at most once per 200 ms. The writing thread reports only after this loop has
        // ended, which keeps the calls to one thread at a time.
        if (options.progress && Clock::now() - lastReport > std::chrono::milliseconds(200)) {
            lastReport = Clock::now();
            options.progress(
                {rows, reader.bytesConsumed(), reader.fileSize(), secondsSince(start), false});
        }
    }
    // Also after a stop request: what was read is kept.
    if (!run.empty())
        queue.push(std::move(run));
}

// waiting is called once, and only when the first try fails. Each retry sleeps up to 100 ms in
// poll, woken early when wakeFd turns readable; with wakeFd -1, poll ignores the entry and just
// times out. The stop flag is checked after every wake.
void waitForTurn(StoreWriter& writer, const std::string& path, const ImportOptions& options)
{
    if (writer.tryTurn())
        return;
    if (options.waiting)
        options.waiting();
    while (!writer.tryTurn()) {
        pollfd wake{options.wakeFd, POLLIN, 0};
        ::poll(&wake, 1, 100);
        if (options.stop && *options.stop)
            throw ImportError(path + ": interrupted while waiting for another import");
    }
}

} // namespace

ImportOutcome importFile(StoreWriter& writer, const std::string& path, const ImportOptions& options)
{
    const Clock::time_point start = Clock::now();
    // The turn is taken before the file is opened, so nothing reaches the store before the turn is
    // held.
    waitForTurn(writer, path, options);
    RecordReader reader(path, options.read, InputStop{options.stop, options.wakeFd});
    ImportOutcome outcome;
    outcome.path = path;
    outcome.format =
        std::string(formatName(reader.format())) + (reader.compressed() ? ", gzip" : "");

    // Entered once the file is known to be readable; its rows carry it.
    writer.beginSource(path, options.sourceKind);
    RunQueue queue;
    std::exception_ptr readFailure;
    std::atomic<bool> readingDone = false;
    // The lambda captures locals by reference; every path out of importFile joins the thread
    // first. readFailure is written only here and read only after the join, which orders the two;
    // readingDone is atomic because write() reads it while this thread runs. finish() comes last,
    // so the pop loop below ends only after any failure is recorded.
    std::thread readingThread([&] {
        try {
            readRuns(reader, options, queue, start);
        } catch (...) {
            readFailure = std::current_exception();
        }
        readingDone = true;
        queue.finish();
    });
    std::vector<RowRun> pending;
    std::size_t pendingRows = 0;
    const auto write = [&] {
        // Once reading is done, the bar shows the whole file as read, with bytesDone equal to
        // fileSize, and "writing" in place of the time left.
        if (readingDone && options.progress) {
            options.progress({reader.stats().records, reader.fileSize(), reader.fileSize(),
                              secondsSince(start), true});
        }
        // Each pending run was sorted on arrival; RunMerger merges them so addSorted sees one
        // ordered stream.
        RunMerger merged(pending);
        const BatchResult result = writer.addSorted(merged);
        outcome.added += result.added;
        outcome.duplicates += result.duplicates;
        pending.clear();
        pendingRows = 0;
    };
    try {
        while (std::optional<RowRun> run = queue.pop()) {
            // Sorting here overlaps with the reader filling the next run. With the defaults of
            // 2,000,000 and 500,000, the second test below triggers after four runs even when long
            // names left them short.
            run->sort();
            pendingRows += run->size();
            pending.push_back(std::move(*run));
            // Runs cut short by long names count as whole ones: a batch's memory is bounded.
            if (pendingRows >= options.transactionRows ||
                pending.size() * options.runRows >= options.transactionRows)
                write();
        }
        // Also after a read failure: the rows read before it are kept.
        if (!pending.empty())
            write();
    } catch (...) {
        // close() lets a reader blocked in push return, so the join cannot hang. The join is
        // needed because a joinable std::thread destroyed during unwinding calls std::terminate.
        queue.close();
        readingThread.join();
        throw;
    }
    readingThread.join();
    // Rethrown only after the rows read before the failure were written.
    if (readFailure)
        std::rethrow_exception(readFailure);

    outcome.stats = reader.stats();
    outcome.seconds = secondsSince(start);
    // Reached only on full success; both throw paths above skip it.
    writer.finishSource(outcome.stats.records, outcome.added);
    return outcome;
}

// Counts get singular or plural wording. The first rejected line is quoted only when some line was
// rejected, and its file is named only when one is recorded. An input error is added as a clause
// saying that what came before it was imported.
std::string summaryLine(const ImportOutcome& outcome)
{
    const ReadStats& stats = outcome.stats;
    SummaryLine line(outcome.path + " (" + outcome.format + "): ");
    line.part(counted(stats.records, "row read", "rows read"))
        .part(withThousands(outcome.added) + " added")
        .part(counted(outcome.duplicates, "duplicate", "duplicates"))
        .part(counted(stats.otherTypes, "record of another type skipped",
                      "records of other types skipped"))
        .part(counted(stats.rejected, "line rejected", "lines rejected"));
    if (stats.rejected > 0) {
        line.append(" (first: line " + withThousands(stats.firstRejectedLine) +
                    (stats.firstRejectedFile.empty() ? "" : " of " + stats.firstRejectedFile) +
                    ", " + stats.firstRejectedReason + ": \"" + stats.firstRejectedText + "\")");
    }
    if (!stats.inputError.empty()) {
        line.clause(stats.inputError + " at line " + withThousands(stats.inputErrorLine) +
                    ", everything before it was imported");
    }
    return line.finish(outcome.seconds, stats.records, "rows/s");
}

// The share is of bytes as stored, so for gzip input it follows compressed bytes. The time left is
// estimated from that share and the seconds so far.
std::string renderProgress(const ImportProgress& progress, int barWidth)
{
    const double share = shareOf(progress.bytesDone, progress.bytesTotal);
    std::string line = progressBar(share, barWidth);
    line += withThousands(progress.rows) + " rows  ";
    line += ratePerSecond(progress.rows, progress.seconds) + " rows/s  ";
    if (progress.writing)
        return line + "writing";
    return line + timeLeft(share, progress.seconds);
}

} // namespace lookup
