// The resolver against a DNS responder on loopback: each kind of answer, the TCP retry of a
// truncated answer, and the bound on queries in flight as the responder sees it.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/resolve/dns_resolver.h"
#include "lookup_service/resolve/tests/loopback_dns_server.h"

#include <QTest>

#include <functional>
#include <map>

using namespace lookup;
using dns_test::DnsReply;
using dns_test::LoopbackDnsServer;

// Lets QTest columns and QFETCH carry these enum types.
Q_DECLARE_METATYPE(DnsReply::Kind)
Q_DECLARE_METATYPE(DnsOutcome)

namespace {

DnsReply replyOf(DnsReply::Kind kind, std::vector<std::string> addresses = {})
{
    DnsReply reply;
    reply.kind = kind;
    reply.addresses = std::move(addresses);
    return reply;
}

// answers counts the handler calls for the name, so a name reported twice shows up as 2.
struct Result
{
    DnsOutcome outcome = DnsOutcome::Other;
    QStringList addresses;
    int answers = 0; // how many times the name was answered
};

// The names one by one, as the resolver pulls them.
std::function<NameSupply(std::string&)> nameSource(const std::vector<std::string>& names)
{
    // Captures the vector by reference, so it must outlive the returned function. It hands out
    // each name once and then End.
    return [&names, next = std::size_t(0)](std::string& name) mutable {
        if (next == names.size())
            return NameSupply{NameSupply::End};
        name = names[next++];
        return NameSupply{NameSupply::Name};
    };
}

std::map<std::string, Result> resolveAll(DnsResolver& resolver,
                                         const std::vector<std::string>& names)
{
    std::map<std::string, Result> results;
    resolver.run(
        nameSource(names),
        [&](const DnsAnswer& answer) {
            // One Result per name; the name is copied into a std::string key held by the map.
            Result& result = results[std::string(answer.name)];
            result.outcome = answer.outcome;
            for (const std::uint32_t address : answer.addresses)
                result.addresses << QString::fromStdString(formatIpv4(address));
            ++result.answers;
        },
        [] { return true; });
    return results;
}

ResolverOptions options(const LoopbackDnsServer& server, int timeoutMs, int concurrency = 16)
{
    ResolverOptions options;
    options.servers = server.address();
    options.timeoutMs = timeoutMs;
    // Two tries per query. Together with timeoutMs, this bounds how long a name that is never
    // answered takes to report Timeout.
    options.tries = 2;
    options.concurrency = concurrency;
    return options;
}

} // namespace

class TestDnsResolver final : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives what the responder serves and what the resolver must report. Expected
    // addresses are sorted and without duplicates, a CNAME without an A is NoAddress, REFUSED is
    // Other, and silence is Timeout.
    void outcomes_data()
    {
        QTest::addColumn<DnsReply::Kind>("kind");
        QTest::addColumn<QStringList>("served");
        QTest::addColumn<QString>("cname");
        QTest::addColumn<DnsOutcome>("outcome");
        QTest::addColumn<QStringList>("addresses");
        using K = DnsReply::Kind;
        const QStringList three{"192.0.2.3", "192.0.2.1", "192.0.2.2"};
        const QStringList sorted{"192.0.2.1", "192.0.2.2", "192.0.2.3"};
        QTest::newRow("several A records")
            << K::Answer << three << "" << DnsOutcome::Answered << sorted;
        QTest::newRow("the same record twice")
            << K::Answer << QStringList{"192.0.2.9", "192.0.2.9"} << "" << DnsOutcome::Answered
            << QStringList{"192.0.2.9"};
        QTest::newRow("CNAME to an A")
            << K::Answer << QStringList{"198.51.100.7"} << "edge.cdn.example.net"
            << DnsOutcome::Answered << QStringList{"198.51.100.7"};
        QTest::newRow("CNAME without an A") << K::Answer << QStringList{} << "edge.cdn.example.net"
                                            << DnsOutcome::NoAddress << QStringList{};
        QTest::newRow("no data") << K::Answer << QStringList{} << "" << DnsOutcome::NoAddress
                                 << QStringList{};
        QTest::newRow("NXDOMAIN") << K::NxDomain << QStringList{} << "" << DnsOutcome::NxDomain
                                  << QStringList{};
        QTest::newRow("SERVFAIL") << K::ServFail << QStringList{} << "" << DnsOutcome::ServFail
                                  << QStringList{};
        QTest::newRow("refused") << K::Refused << QStringList{} << "" << DnsOutcome::Other
                                 << QStringList{};
        QTest::newRow("never answered")
            << K::Silent << QStringList{} << "" << DnsOutcome::Timeout << QStringList{};
        QTest::newRow("truncated, then over TCP")
            << K::Truncated << three << "" << DnsOutcome::Answered << sorted;
    }
    void outcomes()
    {
        QFETCH(DnsReply::Kind, kind);
        QFETCH(QStringList, served);
        QFETCH(QString, cname);
        QFETCH(DnsOutcome, outcome);
        QFETCH(QStringList, addresses);
        // Aggregate order is kind, addresses, cname, pointers.
        DnsReply reply{kind, {}, cname.toStdString(), {}};
        for (const QString& address : served)
            reply.addresses.push_back(address.toStdString());
        // Only the tested name gets the row's reply. Any other name asked is answered NXDOMAIN.
        LoopbackDnsServer server([reply](const std::string& name) {
            return name == "www.example.com" ? reply : replyOf(DnsReply::Kind::NxDomain);
        });
        // Short only where the time-out is the point: elsewhere a slow machine must not fail.
        DnsResolver resolver(options(server, kind == DnsReply::Kind::Silent ? 100 : 2000));

        const auto results = resolveAll(resolver, {"www.example.com"});
        QCOMPARE(results.size(), std::size_t(1));
        const Result& result = results.at("www.example.com");
        // Exactly one handler call, whatever the kind of answer, including Timeout after two
        // tries.
        QCOMPARE(result.answers, 1);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.addresses, addresses);
        // A TCP query at the responder shows the truncated UDP answer was retried over TCP.
        if (kind == DnsReply::Kind::Truncated)
            QVERIFY(server.tcpQueries() >= 1);
        // Nothing may remain outstanding once run returns.
        QCOMPARE(resolver.inFlight(), 0);
    }

    // The bound holds at the responder, and the resolver uses all of it.
    void concurrencyBound_data()
    {
        QTest::addColumn<int>("concurrency");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("8") << 8;
        QTest::newRow("64") << 64;
    }
    void concurrencyBound()
    {
        QFETCH(int, concurrency);
        // The responder holds UDP answers until concurrency queries wait. A resolver that kept
        // fewer in flight would only be answered by the 50 ms idle flush, and maxPending would
        // fall short of concurrency.
        LoopbackDnsServer server(
            [](const std::string& name) {
                // Names look like "h3-13.example", so name[1] is the digit i % 10 and the address
                // is 192.0.2.3.
                return replyOf(DnsReply::Kind::Answer, {"192.0.2." + name.substr(1, 1)});
            },
            concurrency);
        // The 5 s time-out is far longer than any hold, so no query is retried.
        DnsResolver resolver(options(server, 5000, concurrency));
        std::vector<std::string> names;
        for (int i = 0; i < 300; ++i)
            names.push_back("h" + std::to_string(i % 10) + "-" + std::to_string(i) + ".example");

        const auto results = resolveAll(resolver, names);
        QCOMPARE(results.size(), names.size());
        for (const auto& [name, result] : results) {
            QCOMPARE(result.answers, 1);
            QCOMPARE(result.addresses, QStringList{QString("192.0.2.") + name[1]});
        }
        // Equality shows the resolver never exceeds the bound and also fills it.
        QCOMPARE(server.maxPending(), concurrency);
        // One UDP query per name: no retries and no duplicate sends.
        QCOMPARE(server.udpQueries(), qint64(names.size()));
    }

    // A failure of the caller's handler leaves c-ares by the caller's stack, not through C
    // frames, and the resolver stays usable.
    void handlerFailure()
    {
        LoopbackDnsServer server(
            [](const std::string&) { return replyOf(DnsReply::Kind::Answer, {"192.0.2.1"}); });
        DnsResolver resolver(options(server, 2000, 4));
        std::vector<std::string> names{"a.example", "b.example", "c.example", "d.example"};
        int calls = 0;
        bool thrown = false;
        try {
            resolver.run(
                nameSource(names),
                [&](const DnsAnswer&) {
                    // The handler throws on its first call, with three other names possibly still
                    // in flight.
                    ++calls;
                    throw std::runtime_error("disk full");
                },
                [] { return true; });
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        QVERIFY(thrown);
        // No further handler call happens after the throw.
        QCOMPARE(calls, 1);
        QCOMPARE(resolver.inFlight(), 0);
        // The same resolver then resolves all four names again.
        QCOMPARE(resolveAll(resolver, names).size(), names.size());
    }

    void badServer()
    {
        ResolverOptions options;
        options.servers = "not an address";
        // A servers string that does not parse is rejected by the constructor with DnsError.
        QVERIFY_THROWS_EXCEPTION(DnsError, DnsResolver{options});
    }
};

QTEST_GUILESS_MAIN(TestDnsResolver)
#include "test_dns_resolver.moc"
