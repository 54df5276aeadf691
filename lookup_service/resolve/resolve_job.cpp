/*
 * Resolves a name list into stored address and name pairs. resolveNames drives a DnsResolver over
 * the NameList: each answer is counted and its addresses are queued in a PairWriter. The tick
 * hands the pending count, the write and the report to JobPace, and its result decides whether the
 * run goes on. Once run returns, the remaining pairs are written, a last report is made and the
 * list's stats are taken for the outcome. summaryLine and renderResolveProgress format the counts
 * for the final summary and the live display.
 */
#include "lookup_service/resolve/resolve_job.h"

#include "lookup_service/base/utc_time.h"
#include "lookup_service/import/domain_names.h"
#include "lookup_service/job/job_pace.h"
#include "lookup_service/job/progress_bar.h"
#include "lookup_service/job/row_runs.h"
#include "lookup_service/job/summary_line.h"

#include <chrono>

namespace lookup {
namespace {

using Clock = ProgressClock;

// Answers gathered into one run and written as one transaction.
class PairWriter final
{
public:
    // The single RowRun is created up front; add appends one row per address, so an answer without
    // addresses adds nothing.
    PairWriter(StoreWriter& writer, ResolveOutcome& outcome) : m_writer(writer), m_outcome(outcome)
    {
        m_runs.resize(1);
    }
    void add(const DnsAnswer& answer, std::int64_t seen)
    {
        // The registrable domain is computed once per answer, not once per address.
        const std::string registrable = registrableDomain(answer.name);
        for (const std::uint32_t address : answer.addresses)
            m_runs[0].add(address, registrable, answer.name, seen);
    }
    std::size_t pending() const { return m_runs[0].size(); }
    void write()
    {
        if (m_runs[0].empty())
            return;
        // The run is sorted before RunMerger reads it; the store's added and duplicate counts go
        // into the outcome.
        m_runs[0].sort();
        RunMerger merged(m_runs);
        const BatchResult result = m_writer.addSorted(merged);
        m_outcome.added += result.added;
        m_outcome.seenAgain += result.duplicates;
        // A fresh run after each write makes the next transaction start empty.
        m_runs[0] = RowRun();
    }

private:
    StoreWriter& m_writer;
    ResolveOutcome& m_outcome;
    std::vector<RowRun> m_runs; // one; RunMerger reads a list
};

} // namespace

void ResolveCounts::count(const DnsAnswer& answer)
{
    // Every answer counts as a name, but addresses are counted only for Answered ones.
    ++names;
    switch (answer.outcome) {
    case DnsOutcome::Answered:
        ++answered;
        addresses += std::int64_t(answer.addresses.size());
        break;
    case DnsOutcome::NoAddress:
        ++noAddress;
        break;
    case DnsOutcome::NxDomain:
        ++nxDomain;
        break;
    case DnsOutcome::ServFail:
        ++servFail;
        break;
    case DnsOutcome::Timeout:
        ++timeout;
        break;
    case DnsOutcome::Other:
        ++other;
        break;
    }
}

ResolveOutcome resolveNames(StoreWriter& writer, NameList& names, const ResolveOptions& options)
{
    // The start time is taken before the resolver is built, so setup counts in the elapsed
    // seconds.
    const Clock::time_point start = Clock::now();
    DnsResolver resolver(options.dns);
    // The seen time comes from options.clock when one is given, else unixNow, and is read once per
    // answer.
    const std::function<std::int64_t()> clock = options.clock ? options.clock : unixNow;
    // beginSource precedes every write, and finishSource follows the last one.
    writer.beginSource(kResolveSource, kResolveSource);
    ResolveOutcome outcome;
    PairWriter pairs(writer, outcome);
    JobPace pace(options.transactionSeconds, options.transactionRows);
    const auto report = [&] {
        if (options.progress) {
            options.progress(
                {outcome.counts, names.bytesDone(), names.bytesTotal(), secondsSince(start)});
        }
    };

    const auto nextName = [&names](std::string& name) {
        const NameList::Next next = names.next(name);
        // waitFd is read after next, so it names the file that is open after the call, which may
        // be a newly opened one.
        return supplyOf(next, names.waitFd());
    };
    resolver.run(
        nextName,
        [&](const DnsAnswer& answer) {
            outcome.counts.count(answer);
            pairs.add(answer, clock());
        },
        [&] {
            // When this returns false, run drops the queries in flight and returns.
            return pace.tickUnlessStopped(
                options.stop, outcome.stopped, pairs.pending(), [&pairs] { pairs.write(); },
                report);
        });
    // A stop that came while the list had nothing ready ends the run like one in the middle.
    if (options.stop && *options.stop)
        outcome.stopped = true;
    // Pairs from answers since the last tick are written here, and the final report shows the
    // finished counts.
    pairs.write();
    report();

    // The list's stats are copied after the run, so they cover every line read.
    outcome.list = names.stats();
    outcome.seconds = secondsSince(start);
    writer.finishSource(outcome.counts.names, outcome.added);
    return outcome;
}

std::string summaryLine(const ResolveOutcome& outcome)
{
    const ResolveCounts& c = outcome.counts;
    SummaryLine line(counted(c.names, "name", "names") + ": ");
    line.part(withThousands(c.answered) + " answered (" +
              counted(c.addresses, "address", "addresses") + ")")
        .part(withThousands(c.noAddress) + " without an address")
        .part(withThousands(c.nxDomain) + " NXDOMAIN")
        .part(withThousands(c.servFail) + " SERVFAIL")
        .part(withThousands(c.timeout) + " timed out")
        .part(counted(c.other, "other failure", "other failures"))
        .clause(counted(outcome.added, "pair", "pairs") + " added")
        .part(withThousands(outcome.seenAgain) + " seen before");
    const NameListStats& list = outcome.list;
    if (list.rejected > 0) {
        line.clause(counted(list.rejected, "line", "lines") +
                    " not a host name (first: " + list.firstRejected + ")");
    }
    return line.finish(outcome.seconds, c.names, "names/s");
}

std::string renderResolveProgress(const ResolveProgress& progress, int barWidth)
{
    const ResolveCounts& c = progress.counts;
    // Without a known size (standard input or pipes) the bar and the time left are left out and
    // only counts and the rate are shown.
    const bool sized = progress.bytesTotal > 0;
    const double share = shareOf(progress.bytesDone, progress.bytesTotal);
    std::string text = sized ? progressBar(share, barWidth) : std::string();
    text += withThousands(c.names) + " names  " + ratePerSecond(c.names, progress.seconds) + "/s";
    if (sized)
        text += "  " + timeLeft(share, progress.seconds);
    text += "\nanswered " + withThousands(c.answered) + "  no A " + withThousands(c.noAddress) +
            "  NXDOMAIN " + withThousands(c.nxDomain) + "  SERVFAIL " + withThousands(c.servFail) +
            "  timeout " + withThousands(c.timeout) + "  other " + withThousands(c.other);
    return text;
}

} // namespace lookup
