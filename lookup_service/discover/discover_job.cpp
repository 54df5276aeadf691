#include "lookup_service/discover/discover_job.h"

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

// Confirmed pairs gathered per source and written as one transaction per source; each source
// is entered in the store when its first pair is written.
class SourcePairs final
{
public:
    SourcePairs(StoreWriter& writer, const std::vector<std::string>& sources,
                DiscoverOutcome& outcome)
        : m_writer(writer), m_sources(sources), m_outcome(outcome), m_kinds(sources.size())
    {
    }
    void add(const ConfirmedName& pair, std::int64_t seen)
    {
        Kind& kind = m_kinds[pair.sourceIndex];
        kind.runs[0].add(pair.address, registrableDomain(pair.name), pair.name, seen);
        ++kind.confirmed;
        ++m_pending;
    }
    std::size_t pending() const { return m_pending; }
    void write()
    {
        for (std::size_t i = 0; i < m_kinds.size(); ++i) {
            Kind& kind = m_kinds[i];
            if (kind.runs[0].empty())
                continue;
            use(i);
            kind.runs[0].sort();
            RunMerger merged(kind.runs);
            const BatchResult result = m_writer.addSorted(merged);
            kind.added += result.added;
            m_outcome.added += result.added;
            m_outcome.seenAgain += result.duplicates;
            kind.runs[0] = RowRun();
        }
        m_pending = 0;
    }
    void finish()
    {
        for (std::size_t i = 0; i < m_kinds.size(); ++i) {
            if (m_kinds[i].id == 0)
                continue;
            use(i);
            m_writer.finishSource(m_kinds[i].confirmed, m_kinds[i].added);
        }
    }

private:
    struct Kind
    {
        std::int64_t id = 0; // in the store; 0 before its first pair
        std::int64_t confirmed = 0;
        std::int64_t added = 0;
        std::vector<RowRun> runs = std::vector<RowRun>(1); // one; RunMerger reads a list
    };
    void use(std::size_t i)
    {
        if (m_kinds[i].id == 0)
            m_kinds[i].id = m_writer.beginSource(m_sources[i], m_sources[i]);
        else
            m_writer.useSource(m_kinds[i].id);
    }

    StoreWriter& m_writer;
    const std::vector<std::string>& m_sources;
    DiscoverOutcome& m_outcome;
    std::vector<Kind> m_kinds;
    std::size_t m_pending = 0;
};

} // namespace

DiscoverOutcome discoverTargets(StoreWriter& writer, TargetList& targets,
                                const DiscoverOptions& options)
{
    const Clock::time_point start = Clock::now();
    Discovery discovery(options.discovery);
    const std::function<std::int64_t()> clock = options.clock ? options.clock : unixNow;
    DiscoverOutcome outcome;
    SourcePairs pairs(writer, discovery.sources(), outcome);
    JobPace pace(options.transactionSeconds, options.transactionRows);
    const auto report = [&] {
        if (options.progress)
            options.progress({discovery.counts(), secondsSince(start)});
    };

    discovery.run(
        [&targets](std::uint32_t& address) {
            const NameList::Next next = targets.next(address);
            return supplyOf(next, targets.waitFd());
        },
        [&](const ConfirmedName& pair) { pairs.add(pair, clock()); },
        [&] {
            return pace.tickUnlessStopped(
                options.stop, outcome.stopped, pairs.pending(), [&pairs] { pairs.write(); },
                report);
        });
    // A stop that came while the list had nothing ready ends the run like one in the middle.
    if (options.stop && *options.stop)
        outcome.stopped = true;
    pairs.write();
    pairs.finish();
    report();

    outcome.counts = discovery.counts();
    outcome.targets = targets.stats();
    outcome.seconds = secondsSince(start);
    return outcome;
}

std::string summaryLine(const DiscoverOutcome& outcome)
{
    const DiscoveryCounts& c = outcome.counts;
    SummaryLine line(counted(c.addresses, "address", "addresses") + ": ");
    line.part(withThousands(c.withTls) + " with TLS")
        .part(counted(c.candidates, "candidate", "candidates") + " (" +
              counted(c.wildcards, "wildcard", "wildcards") + ")")
        .part(withThousands(c.confirmed) + " confirmed")
        .clause(withThousands(c.refused) + " refused")
        .part(withThousands(c.timeout) + " timed out")
        .part(withThousands(c.handshakeFailed) + " handshakes failed")
        .part(withThousands(c.noPtr) + " without PTR")
        .clause(counted(outcome.added, "pair", "pairs") + " added")
        .part(withThousands(outcome.seenAgain) + " seen before");
    if (c.notHostName > 0 || c.overLimit > 0) {
        line.clause(counted(c.notHostName, "name", "names") + " not a host name")
            .part(withThousands(c.overLimit) + " over the limits");
    }
    appendSkippedTargets(line, outcome.targets);
    return line.finish(outcome.seconds, c.addresses, "addresses/s");
}

std::string renderDiscoverProgress(const DiscoverProgress& progress)
{
    const DiscoveryCounts& c = progress.counts;
    return withThousands(c.addresses) + " addresses  " +
           ratePerSecond(c.addresses, progress.seconds) + "/s  " + withThousands(c.withTls) +
           " with TLS  " + withThousands(c.candidates) + " candidates  " +
           withThousands(c.confirmed) + " confirmed\nrefused " + withThousands(c.refused) +
           "  timeout " + withThousands(c.timeout) + "  handshake failed " +
           withThousands(c.handshakeFailed) + "  no PTR " + withThousands(c.noPtr);
}

} // namespace lookup
