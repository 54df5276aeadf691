/*
 * Re-checks stored (address, name) pairs against DNS. StoredPairs walks addresses, from a
 * TargetList or from the whole store in slices, reads each address's listing pages, and feeds the
 * names to DnsResolver::run. Each distinct name is queried once. When its answer arrives, every
 * address the name was stored on is marked still there if the answer lists it, or gone otherwise,
 * and the pair is collected in VerifiedPairs. JobPace decides when pending pairs are written. At
 * the end the rest is written, the verify source is finished, and the counts are returned for
 * summaryLine.
 */
#include "lookup_service/discover/verify_job.h"

#include "lookup_service/base/utc_time.h"
#include "lookup_service/import/domain_names.h"
#include "lookup_service/job/job_pace.h"
#include "lookup_service/job/progress_bar.h"
#include "lookup_service/job/row_runs.h"
#include "lookup_service/job/summary_line.h"

#include <algorithm>
#include <unordered_map>

namespace lookup {
namespace {

using Clock = ProgressClock;
// The number of addresses read from the store at a time when no target list is given.
constexpr std::size_t kAddressSlice = 1024;

// The stored (address, name) pairs of the targets, or of the whole store, a page at a time.
class StoredPairs final
{
public:
    StoredPairs(StoreReader& reader, TargetList* targets) : m_reader(reader), m_targets(targets) {}

    // Name when address and name hold the next pair.
    NameSupply next(std::uint32_t& address, std::string& name)
    {
        // Refills until a name is available. Further pages of the current address come first, then
        // the first page of the next address. An address whose first page is empty is skipped.
        while (m_at == m_names.size()) {
            if (m_page < m_pageCount) {
                readPage(m_page + 1);
                continue;
            }
            const NameSupply supply = nextAddress();
            // Later passes on the descriptor to wait on; End ends the walk.
            if (supply.kind != NameSupply::Name)
                return supply;
            readPage(1);
            // Counts only addresses whose first page holds at least one name.
            if (!m_names.empty())
                ++m_addresses;
        }
        address = m_address;
        // The name is moved out, leaving an empty string in the page entry, which is never read
        // again.
        name = std::move(m_names[m_at++].name);
        return {NameSupply::Name};
    }

    std::int64_t addresses() const { return m_addresses; }

private:
    NameSupply nextAddress()
    {
        if (m_targets != nullptr) {
            switch (m_targets->next(m_address)) {
            case NameList::Next::Name:
                return {NameSupply::Name};
            case NameList::Next::Later:
                return {NameSupply::Later, m_targets->waitFd()};
            case NameList::Next::End:
                return {NameSupply::End};
            }
        }
        // A new slice is read only when the last one is used up and the store has not ended.
        if (m_slice.empty() && !m_sliceEnd) {
            m_slice = m_reader.addresses(m_from, kAddressSlice);
            // A short slice means the store has ended. So does a slice ending at 0xFFFFFFFF,
            // because m_from = back + 1 would wrap to 0 and restart the walk.
            m_sliceEnd = m_slice.size() < kAddressSlice || m_slice.back() == 0xFFFFFFFF;
            if (!m_slice.empty())
                m_from = m_slice.back() + 1;
            // Reversing lets back() and pop_back() hand out the addresses in ascending order.
            std::reverse(m_slice.begin(), m_slice.end());
        }
        if (m_slice.empty())
            return {NameSupply::End};
        m_address = m_slice.back();
        m_slice.pop_back();
        return {NameSupply::Name};
    }

    void readPage(std::int64_t number)
    {
        // Page numbers start at 1; pageCount says how many pages the address has, which tells
        // next() whether to read another.
        ListingPage page = m_reader.page(m_address, number);
        m_page = number;
        m_pageCount = page.pageCount;
        m_names = std::move(page.names);
        m_at = 0;
    }

    StoreReader& m_reader;
    TargetList* m_targets;
    std::vector<std::uint32_t> m_slice; // of the whole store, in reverse order
    std::uint32_t m_from = 0;
    bool m_sliceEnd = false;
    std::uint32_t m_address = 0;
    std::int64_t m_page = 0;
    std::int64_t m_pageCount = 0;
    std::vector<ListedName> m_names;
    std::size_t m_at = 0;
    std::int64_t m_addresses = 0;
};

// Pairs gathered as answers come, written in one transaction each: those still there as seen
// now by the verify source (entered with the first of them), those gone as marked.
class VerifiedPairs final
{
public:
    VerifiedPairs(StoreWriter& writer, VerifyOutcome& outcome)
        : m_writer(writer), m_outcome(outcome)
    {
    }
    void add(std::uint32_t address, std::string_view name, bool still, std::int64_t now)
    {
        // Index 0 collects the pairs still there and index 1 the pairs gone. Each is a single
        // RowRun, stored with the name's registrable domain and the time of the answer.
        m_runs[still ? 0 : 1][0].add(address, registrableDomain(name), name, now);
    }
    std::size_t pending() const { return m_runs[0][0].size() + m_runs[1][0].size(); }
    void write()
    {
        if (!m_runs[0][0].empty()) {
            // The verify source is opened on the first write that has renewed pairs, so a run with
            // only gone pairs opens none.
            if (m_source == 0)
                m_source = m_writer.beginSource(kVerifySource, kVerifySource);
            m_renewed += m_runs[0][0].size();
            m_writer.addSorted(*sorted(m_runs[0]));
        }
        if (!m_runs[1][0].empty())
            m_outcome.marked += m_writer.markGone(*sorted(m_runs[1]));
        // Both runs are emptied after each write, so pending() drops back to zero.
        m_runs[0][0] = RowRun();
        m_runs[1][0] = RowRun();
    }
    void finish()
    {
        // The source is finished only if it was begun, with the renewed total across all writes.
        if (m_source != 0)
            m_writer.finishSource(std::int64_t(m_renewed), 0);
    }

private:
    static std::unique_ptr<RunMerger> sorted(std::vector<RowRun>& runs)
    {
        // The single run is sorted in place before RunMerger is made over it.
        runs[0].sort();
        return std::make_unique<RunMerger>(runs);
    }

    StoreWriter& m_writer;
    VerifyOutcome& m_outcome;
    std::vector<RowRun> m_runs[2] = {std::vector<RowRun>(1), std::vector<RowRun>(1)};
    std::int64_t m_source = 0;
    std::size_t m_renewed = 0;
};

// Adds the number of affected pairs, not one per answer, to the failure kind: SERVFAIL, timeout,
// or anything else.
void count(VerifyCounts& counts, DnsOutcome outcome, std::int64_t pairs)
{
    switch (outcome) {
    case DnsOutcome::ServFail:
        counts.servFail += pairs;
        break;
    case DnsOutcome::Timeout:
        counts.timeout += pairs;
        break;
    default:
        counts.other += pairs;
        break;
    }
}

} // namespace

VerifyOutcome verifyNames(StoreReader& reader, StoreWriter& writer, TargetList* targets,
                          const VerifyOptions& options)
{
    const Clock::time_point start = Clock::now();
    DnsResolver resolver(options.dns);
    // Supplies the time stamped on written pairs; unixNow is used when no clock is given.
    const std::function<std::int64_t()> clock = options.clock ? options.clock : unixNow;
    VerifyOutcome outcome;
    StoredPairs stored(reader, targets);
    VerifiedPairs pairs(writer, outcome);
    JobPace pace(options.transactionSeconds, options.transactionRows);
    const auto report = [&] {
        if (options.progress)
            options.progress({outcome.counts, secondsSince(start)});
    };
    // The addresses of each name asked: a name stored on several addresses is asked once.
    std::unordered_map<std::string, std::vector<std::uint32_t>> asked;
    std::uint32_t address = 0;
    std::string name;

    resolver.run(
        [&](std::string& query) {
            for (;;) {
                const NameSupply supply = stored.next(address, name);
                if (supply.kind != NameSupply::Name)
                    return supply;
                auto [at, first] = asked.try_emplace(name);
                at->second.push_back(address);
                if (first) {
                    query = name;
                    return supply;
                }
            }
        },
        [&](const DnsAnswer& answer) {
            const auto at = asked.find(std::string(answer.name));
            // An answer for a name that is not pending is ignored.
            if (at == asked.end())
                return;
            VerifyCounts& counts = outcome.counts;
            counts.names += std::int64_t(at->second.size());
            // Only these three outcomes settle pairs; any other outcome leaves the stored pairs
            // unchanged and is only counted.
            const bool known = answer.outcome == DnsOutcome::Answered ||
                               answer.outcome == DnsOutcome::NoAddress ||
                               answer.outcome == DnsOutcome::NxDomain;
            if (!known) {
                count(counts, answer.outcome, std::int64_t(at->second.size()));
            } else {
                // One time stamp serves every pair of the same answer.
                const std::int64_t now = clock();
                for (const std::uint32_t held : at->second) {
                    // binary_search requires answer.addresses to be sorted in ascending order.
                    const bool still =
                        std::binary_search(answer.addresses.begin(), answer.addresses.end(), held);
                    ++(still ? counts.still : counts.gone);
                    pairs.add(held, answer.name, still, now);
                }
            }
            asked.erase(at);
        },
        [&] {
            // Between steps, JobPace writes the pending pairs and reports progress at its own
            // pace, and checks options.stop.
            return pace.tickUnlessStopped(
                options.stop, outcome.stopped, pairs.pending(), [&pairs] { pairs.write(); },
                report);
        });
    // A stop that is set once the run has ended is still recorded in the outcome.
    if (options.stop && *options.stop)
        outcome.stopped = true;
    // The last pairs are written before the source is finished, because finish() uses the renewed
    // total.
    pairs.write();
    pairs.finish();
    // Only addresses that had at least one name are reported.
    outcome.counts.addresses = stored.addresses();
    report();

    // Target statistics are reported only when a target list drove the walk.
    if (targets != nullptr)
        outcome.targets = targets->stats();
    outcome.seconds = secondsSince(start);
    return outcome;
}

std::string summaryLine(const VerifyOutcome& outcome)
{
    const VerifyCounts& c = outcome.counts;
    // The line reads as names on addresses, then still and gone, then the unchanged failures,
    // skipped targets, and finally the time and the rate in names per second.
    SummaryLine line(counted(c.names, "name", "names") + " on " +
                     counted(c.addresses, "address", "addresses") + ": ");
    line.part(withThousands(c.still) + " still there")
        .part(withThousands(c.gone) + " gone (" + withThousands(outcome.marked) + " newly)")
        .clause("unchanged: " + withThousands(c.servFail) + " SERVFAIL")
        .part(withThousands(c.timeout) + " timed out")
        .part(counted(c.other, "other failure", "other failures"));
    appendSkippedTargets(line, outcome.targets);
    return line.finish(outcome.seconds, c.names, "names/s");
}

std::string renderVerifyProgress(const VerifyProgress& progress)
{
    const VerifyCounts& c = progress.counts;
    // Two lines: the counts and rate on the first, the failures by kind on the second.
    return withThousands(c.names) + " names  " + ratePerSecond(c.names, progress.seconds) + "/s  " +
           withThousands(c.still) + " still there  " + withThousands(c.gone) + " gone\nSERVFAIL " +
           withThousands(c.servFail) + "  timeout " + withThousands(c.timeout) + "  other " +
           withThousands(c.other);
}

} // namespace lookup
