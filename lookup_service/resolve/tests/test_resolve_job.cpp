// resolve into the store, on each backend: the pairs of the answers with their time and source,
// answers that change between runs, a stop that keeps what was answered, a store failure that
// keeps the transactions before it.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/tests/import_test_support.h"
#include "lookup_service/resolve/resolve_job.h"
#include "lookup_service/resolve/tests/loopback_dns_server.h"
#include "lookup_service/store/tests/hooked_writer.h"
#include "lookup_service/store/tests/store_backends.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace lookup;
using dns_test::DnsReply;
using dns_test::LoopbackDnsServer;

namespace {

// Test literals are always valid addresses, so the parse result is unwrapped directly.
std::uint32_t ip(const char* text)
{
    return parseIpv4(text).value();
}

// Silent, ServFail and NxDomain replies need only their kind; the addresses and cname stay empty.
DnsReply replyOf(DnsReply::Kind kind, std::vector<std::string> addresses = {},
                 std::string cname = {})
{
    DnsReply reply;
    reply.kind = kind;
    reply.addresses = std::move(addresses);
    reply.cname = std::move(cname);
    return reply;
}

ResolveOptions optionsFor(const LoopbackDnsServer& server, std::int64_t seen)
{
    ResolveOptions options;
    options.dns.servers = server.address();
    // Short for the name that is never answered; a second try covers a slow machine.
    options.dns.timeoutMs = 300;
    options.dns.tries = 2;
    // A fixed clock stamps every stored pair with exactly `seen`, so the expected rows can compare
    // times exactly.
    options.clock = [seen] { return seen; };
    return options;
}

ListedName fromResolve(const char* name, std::int64_t seen)
{
    // The row a resolved name is expected to leave: the name, its time, and kResolveSource as its
    // source.
    return {name, seen, kResolveSource};
}

// n0.example ... : the first `answered` get an address each, the rest are never answered.
LoopbackDnsServer::Answer firstAnswered(int answered)
{
    return [answered](const std::string& name) {
        // Skips the leading 'n'; atoi stops at the dot, so "n12.example" gives 12.
        const int n = std::atoi(name.c_str() + 1);
        if (n >= answered)
            return replyOf(DnsReply::Kind::Silent);
        return replyOf(DnsReply::Kind::Answer, {"192.0.2." + std::to_string(n + 1)});
    };
}

// numberedNames(3) gives "n0.example\nn1.example\nn2.example\n".
QByteArray numberedNames(int count)
{
    QByteArray list;
    for (int i = 0; i < count; ++i)
        list += "n" + QByteArray::number(i) + ".example\n";
    return list;
}

} // namespace

class TestResolveJob final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    StoreBackends m_backends;

    // Reads the global data column, so each test runs once per backend row, each time on an empty
    // store.
    std::unique_ptr<Store> freshStore()
    {
        QFETCH_GLOBAL(QString, backend);
        return m_backends.fresh(backend);
    }
    NameList list(const char* file, const QByteArray& text)
    {
        return NameList({import_test::writeFile(m_dir, file, text).toStdString()});
    }

private slots:
    // Qt runs every test function once for each global row added here.
    void initTestCase_data() { StoreBackends::addRows(); }

    void recordsTheAnswers()
    {
        using K = DnsReply::Kind;
        LoopbackDnsServer server([](const std::string& name) {
            if (name == "multi.example.com")
                return replyOf(K::Answer, {"192.0.2.1", "192.0.2.2", "192.0.2.3"});
            if (name == "alias.example.com")
                return replyOf(K::Answer, {"192.0.2.1"}, "edge.cdn.example.net");
            if (name == "fail.example.com")
                return replyOf(K::ServFail);
            if (name == "quiet.example.com")
                return replyOf(K::Silent);
            return replyOf(K::NxDomain);
        });
        auto store = freshStore();
        auto writer = store->writer();
        // Holds a comment line, an upper-case name with a trailing dot, and one line that is not a
        // name. The five names are multi, alias, nx, fail and quiet; "not a name" is rejected, and
        // the comment is neither.
        NameList names =
            list("recorded.txt", "# assessment 7\nmulti.example.com\nALIAS.example.com.\n"
                                 "nx.example.com\nnot a name\nfail.example.com\n"
                                 "quiet.example.com\n");
        const ResolveOutcome outcome = resolveNames(*writer, names, optionsFor(server, 1700000000));

        const ResolveCounts& c = outcome.counts;
        // answered counts multi and alias; addresses is 3 + 1 = 4; quiet, which is never answered,
        // counts as the one timeout.
        QCOMPARE(c.names, 5);
        QCOMPARE(c.answered, 2);
        QCOMPARE(c.addresses, 4);
        QCOMPARE(c.nxDomain, 1);
        QCOMPARE(c.servFail, 1);
        QCOMPARE(c.timeout, 1);
        QCOMPARE(c.noAddress + c.other, 0);
        QCOMPARE(outcome.list.rejected, 1);
        // One added row for each (name, address) pair: three for multi and one for alias.
        QCOMPARE(outcome.added, 4);
        QCOMPARE(outcome.seenAgain, 0);
        QVERIFY(!outcome.stopped);

        auto reader = store->reader();
        // ALIAS.example.com. is stored lower-cased and without its dot. The CNAME target is not
        // stored as a name, so the address holds exactly these two names.
        QCOMPARE(reader->page(ip("192.0.2.1"), 1).names,
                 (std::vector<ListedName>{fromResolve("alias.example.com", 1700000000),
                                          fromResolve("multi.example.com", 1700000000)}));
        QCOMPARE(reader->page(ip("192.0.2.3"), 1).names,
                 std::vector<ListedName>{fromResolve("multi.example.com", 1700000000)});
        const StoreSummary summary = reader->summary();
        QCOMPARE(summary.rows, 4);
        QCOMPARE(summary.sources.size(), std::size_t(1));
        QCOMPARE(summary.sources[0].name, std::string(kResolveSource));
        QCOMPARE(summary.sources[0].kind, std::string(kResolveSource));
        // rowsRead is the five names that were queried; the rejected line is not counted.
        QCOMPARE(summary.sources[0].rowsRead, 5);
        QCOMPARE(summary.sources[0].rowsAdded, 4);
    }

    // Each address a name ever had stays, with the last time it was seen.
    void answersThatChangeKeepBoth()
    {
        // Shared with the server's answer callback, hence atomic.
        std::atomic<int> generation = 0;
        LoopbackDnsServer server([&generation](const std::string&) {
            return replyOf(DnsReply::Kind::Answer,
                           {generation == 1 ? "198.51.100.2" : "198.51.100.1"});
        });
        auto store = freshStore();
        auto writer = store->writer();
        // The three times are one day (86400 s) apart.
        const std::int64_t times[] = {1700000000, 1700086400, 1700172800};
        ResolveOutcome outcomes[3];
        for (int run = 0; run < 3; ++run) {
            generation = run;
            NameList names = list("www.txt", "www.example.com\n");
            outcomes[run] = resolveNames(*writer, names, optionsFor(server, times[run]));
        }
        // Run 1 adds the new pair with .2. Run 2 finds the pair with .1 already stored, so it adds
        // nothing and counts one pair seen again.
        QCOMPARE(outcomes[1].added, 1);
        QCOMPARE(outcomes[2].added, 0);
        QCOMPARE(outcomes[2].seenAgain, 1);
        auto reader = store->reader();
        // The .1 row carries the time of run 2, its latest sighting; the .2 row keeps the time of
        // run 1.
        QCOMPARE(reader->page(ip("198.51.100.1"), 1).names,
                 std::vector<ListedName>{fromResolve("www.example.com", times[2])});
        QCOMPARE(reader->page(ip("198.51.100.2"), 1).names,
                 std::vector<ListedName>{fromResolve("www.example.com", times[1])});
    }

    // A stop drops the queries in flight at once (no waiting for their time-outs) and keeps
    // every answer that came before it.
    void stopKeepsWhatWasAnswered()
    {
        // n0 to n4 are answered; n5 to n49 are never answered.
        LoopbackDnsServer server(firstAnswered(5));
        auto store = freshStore();
        auto writer = store->writer();
        NameList names = list("stopped.txt", numberedNames(50));
        ResolveOptions options = optionsFor(server, 1700000000);
        options.dns.concurrency = 4;
        // Without the stop, each silent query would hold its place for a minute; the test ends
        // long before that.
        options.dns.timeoutMs = 60000;
        std::atomic<bool> stop = false;
        options.stop = &stop;
        ResolveOutcome outcome;
        // The job runs on its own thread so this thread can raise the stop flag. outcome is read
        // only after join.
        std::thread job([&] { outcome = resolveNames(*writer, names, options); });
        // With 4 in flight, the 9th query goes out only after the 5th answer was taken in.
        QTRY_VERIFY_WITH_TIMEOUT(server.udpQueries() >= 9, 10000);
        stop = true;
        job.join();

        QVERIFY(outcome.stopped);
        // Only the five answered names are counted. The queries in flight were dropped, not timed
        // out, so timeout stays 0.
        QCOMPARE(outcome.counts.names, 5);
        QCOMPARE(outcome.counts.timeout, 0);
        QCOMPARE(outcome.added, 5);
        const StoreSummary summary = store->reader()->summary();
        QCOMPARE(summary.rows, 5);
        QCOMPARE(summary.sources.back().rowsAdded, 5);
        QVERIFY(outcome.list.names < 50); // the rest of the list was not read
    }

    void storeFailureKeepsEarlierTransactions()
    {
        // All ten names are answered, so the only failure is the store's.
        LoopbackDnsServer server(firstAnswered(10));
        auto store = freshStore();
        auto real = store->writer();
        // Lets batch 0 through and throws on the next one. With one pair per transaction, batch 0
        // is n0's pair.
        HookedWriter writer(*real, [](int batch) {
            if (batch == 1)
                throw StoreError("disk full");
        });
        NameList names = list("failing.txt", numberedNames(10));
        ResolveOptions options = optionsFor(server, 1700000000);
        // One name at a time, one pair a transaction: the first holds n0 alone.
        options.dns.concurrency = 1;
        options.transactionRows = 1;
        // The store error leaves resolveNames as an exception, not as a count in an outcome.
        QVERIFY_THROWS_EXCEPTION(StoreError, resolveNames(writer, names, options));
        auto reader = store->reader();
        // Only n0's committed transaction remains.
        QCOMPARE(reader->summary().rows, 1);
        QCOMPARE(reader->page(ip("192.0.2.1"), 1).names,
                 std::vector<ListedName>{fromResolve("n0.example", 1700000000)});
    }
};

QTEST_GUILESS_MAIN(TestResolveJob)
#include "test_resolve_job.moc"
