// The same files imported into SQLite and into PostgreSQL give the same pages, byte for byte.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/import_job.h"
#include "lookup_service/import/sample_data.h"
#include "lookup_service/serve/routes.h"
#include "lookup_service/store/pg_handle.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"
#include "lookup_service/store/tests/pg_cluster.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <set>

using namespace lookup;

namespace {

// The sample's pairs as forward-DNS lines with a time each, so both imports date them alike.
std::string timedSample(const std::string& folder, std::set<std::uint32_t>& addresses)
{
    const std::string path = folder + "/sample.json";
    std::ifstream in(bundledSamplePath());
    std::ofstream out(path);
    std::string line;
    std::int64_t time = 1700000000;
    while (std::getline(in, line)) {
        const std::size_t comma = line.find(',');
        if (line.empty() || line[0] == '#' || comma == std::string::npos || line == "name,ip")
            continue;
        const std::string ip = line.substr(comma + 1);
        addresses.insert(parseIpv4(ip).value());
        out << R"({"timestamp":")" << (time += 86400 * 3) << R"(","name":")"
            << line.substr(0, comma) << R"(","type":"a","value":")" << ip << "\"}\n";
    }
    return path;
}

// A thousand names on one address, a few of them seen again later by a passive-DNS export
// named with characters a page must escape.
std::string seenAgain(const std::string& folder, const char* name)
{
    const std::string path = folder + "/" + name;
    std::ofstream out(path);
    for (int i = 0; i < 1000; i += 7) {
        out << R"({"rrname":"h)" << i << R"(.site)" << i % 13
            << R"(.example.","rrtype":"A","rdata":["198.51.100.200"],"time_last":)"
            << 1710000000 + i << "}\n";
    }
    return path;
}

std::string thousandNames(const std::string& folder)
{
    const std::string path = folder + "/thousand.json";
    std::ofstream out(path);
    for (int i = 0; i < 1000; ++i) {
        out << R"({"timestamp":)" << 1600000000 + i * 3600 << R"(,"name":"h)" << i << ".site"
            << i % 13 << R"(.example","type":"a","value":"198.51.100.200"})"
            << "\n";
    }
    return path;
}

// A reader of the store at `location` after the files were imported into it, in order.
std::unique_ptr<StoreReader> importedInto(const std::string& location,
                                          const std::vector<std::string>& files)
{
    auto store = openStore(location);
    auto writer = store->writer();
    for (const std::string& file : files)
        importFile(*writer, file);
    return store->reader();
}

struct PageComparison
{
    int compared = 0;
    std::string firstDifference; // the target, or "" when every page was the same
};

// Every page of the addresses as served from each reader, past both ends too (those are clamped
// alike).
PageComparison comparePages(StoreReader& one, StoreReader& other,
                            const std::set<std::uint32_t>& addresses)
{
    const Routes routes([](std::string_view) { return std::string("somewhere"); }, {});
    PageComparison result;
    for (const std::uint32_t ip : addresses) {
        const std::int64_t count = one.page(ip, 1).pageCount;
        for (std::int64_t page = -1; page <= std::max(count, other.page(ip, 1).pageCount) + 1;
             ++page) {
            const std::string target =
                "/" + formatIpv4(ip) + "?pi=" + std::to_string(page) + "&ob=SLD&oo=ASC";
            const Response fromOne = routes.handle("GET", target, one);
            const Response fromOther = routes.handle("GET", target, other);
            ++result.compared;
            if (fromOne.status != 200 || fromOne.body != fromOther.body) {
                result.firstDifference = target;
                return result;
            }
        }
    }
    return result;
}

} // namespace

class TestBackendsAgree final : public QObject
{
    Q_OBJECT

private slots:
    void samePagesFromBothBackends()
    {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        std::set<std::uint32_t> addresses{parseIpv4("198.51.100.200").value(),
                                          parseIpv4("192.0.2.99").value()};
        const std::vector<std::string> files{timedSample(folder, addresses), thousandNames(folder),
                                             seenAgain(folder, "seen \"again\" <b>.json")};
        PgCluster cluster;
        auto sqlite = importedInto(folder + "/hosts.sqlite", files);
        auto postgres = importedInto(cluster.createDatabase("agree"), files);
        const PageComparison pages = comparePages(*sqlite, *postgres, addresses);
        QVERIFY2(pages.firstDifference.empty(), pages.firstDifference.c_str());
        QVERIFY(pages.compared > 30);

        // What the index page shows, but for when each import ran.
        StoreSummary one = sqlite->summary(), other = postgres->summary();
        for (StoreSummary* summary : {&one, &other}) {
            for (SourceInfo& source : summary->sources)
                source.importedAt.clear();
        }
        QCOMPARE(one.rows, other.rows);
        QCOMPARE(one.addresses, other.addresses);
        QCOMPARE(one.oldestSeen, other.oldestSeen);
        QCOMPARE(one.newestSeen, other.newestSeen);
        QCOMPARE(one.unknownSeen, other.unknownSeen);
        QCOMPARE(one.sources.size(), other.sources.size());
        for (std::size_t i = 0; i < one.sources.size(); ++i) {
            QCOMPARE(one.sources[i].name, other.sources[i].name);
            QCOMPARE(one.sources[i].kind, other.sources[i].kind);
            QCOMPARE(one.sources[i].rowsAdded, other.sources[i].rowsAdded);
        }
    }

    // The README's partitioning: hosts made by hand before the first use, partitioned by address
    // range, serves what the plain table serves.
    void partitionedHostsServeTheSame()
    {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        std::set<std::uint32_t> addresses{parseIpv4("198.51.100.200").value()};
        // One address in each quarter of the address space.
        const std::string spread = folder + "/spread.csv";
        std::ofstream out(spread);
        for (const char* ip : {"10.1.2.3", "100.64.0.1", "150.0.0.1"}) {
            addresses.insert(parseIpv4(ip).value());
            for (int i = 0; i < 60; ++i)
                out << "n" << i << ".quarter.example," << ip << "\n";
        }
        out.close();
        const std::vector<std::string> files{timedSample(folder, addresses), thousandNames(folder),
                                             seenAgain(folder, "again.json"), spread};
        PgCluster cluster;
        const std::string partitioned = cluster.createDatabase("partitioned");
        PgCluster::execute(partitioned, R"sql(
CREATE TABLE hosts(ip bigint NOT NULL, seen bigint NOT NULL DEFAULT 0, source bigint,
                   key bytea NOT NULL, PRIMARY KEY(ip, key)) PARTITION BY RANGE (ip);
CREATE TABLE hosts_0 PARTITION OF hosts FOR VALUES FROM (0) TO (1073741824);
CREATE TABLE hosts_1 PARTITION OF hosts FOR VALUES FROM (1073741824) TO (2147483648);
CREATE TABLE hosts_2 PARTITION OF hosts FOR VALUES FROM (2147483648) TO (3221225472);
CREATE TABLE hosts_3 PARTITION OF hosts FOR VALUES FROM (3221225472) TO (4294967296);
)sql");
        auto plain = importedInto(cluster.createDatabase("plain"), files);
        auto parted = importedInto(partitioned, files);
        const PageComparison pages = comparePages(*plain, *parted, addresses);
        QVERIFY2(pages.firstDifference.empty(), pages.firstDifference.c_str());
        QVERIFY(pages.compared > 30);
        QCOMPARE(parted->summary().rows, plain->summary().rows);
        // The rows went into the partitions, each quarter holding some.
        lookup::PgConnection db(partitioned);
        QCOMPARE(std::string(db.exec("SELECT count(*) FROM ONLY hosts").bytes(0, 0)),
                 std::string("0"));
        QCOMPARE(std::string(db.exec("SELECT count(DISTINCT tableoid) FROM hosts").bytes(0, 0)),
                 std::string("4"));
    }
};

QTEST_GUILESS_MAIN(TestBackendsAgree)
#include "test_backends_agree.moc"
