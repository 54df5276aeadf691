// The same files imported into SQLite and into PostgreSQL give the same pages, byte for byte.

#include "lookup_service/import_job.h"
#include "lookup_service/ipv4.h"
#include "lookup_service/routes.h"
#include "lookup_service/sample_data.h"
#include "lookup_service/store.h"
#include "lookup_service/tests/pg_cluster.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <set>

using namespace lookup;

namespace {

// The sample's pairs as forward-DNS lines with a time each, so both imports date them alike.
std::string timedSample(const std::string& folder, std::set<std::uint32_t>& addresses)
{
    // The copy is written into the test's temporary folder; the bundled sample is only read.
    const std::string path = folder + "/sample.json";
    std::ifstream in(bundledSamplePath());
    std::ofstream out(path);
    std::string line;
    // Each written line is stamped three days (86400 × 3 seconds) after the previous one, so the
    // first kept line gets 1700259200.
    std::int64_t time = 1700000000;
    while (std::getline(in, line)) {
        const std::size_t comma = line.find(',');
        // Blank lines, # comments, lines without a comma and the name,ip header are skipped; the
        // address is whatever follows the first comma.
        if (line.empty() || line[0] == '#' || comma == std::string::npos || line == "name,ip")
            continue;
        const std::string ip = line.substr(comma + 1);
        // Each address met is added to the caller's set, so every one of them gets its pages
        // compared.
        addresses.insert(parseIpv4(ip).value());
        // The time is written here as a quoted string, while thousandNames writes it as a bare
        // number.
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
    // i steps by 7, giving 143 names (0, 7, …, 994). Each is one of thousandNames' names with a
    // trailing dot, on the same address, with a later time_last.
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

} // namespace

class TestBackendsAgree final : public QObject
{
    Q_OBJECT

private slots:
    void samePagesFromBothBackends()
    {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        // Seeded with the address of the thousand names; timedSample adds the sample's addresses.
        std::set<std::uint32_t> addresses{parseIpv4("198.51.100.200").value(),
                                          parseIpv4("192.0.2.99").value()};
        const std::vector<std::string> files{timedSample(folder, addresses), thousandNames(folder),
                                             seenAgain(folder, "seen \"again\" <b>.json")};
        PgCluster cluster;
        // Index 0 is the SQLite file and index 1 a database in the test's own PostgreSQL cluster;
        // the readers taken below rely on that order.
        std::unique_ptr<Store> stores[] = {openStore(folder + "/hosts.sqlite"),
                                           openStore(cluster.createDatabase("agree"))};
        for (auto& store : stores) {
            auto writer = store->writer();
            // All three files go into each store in the same order.
            for (const std::string& file : files)
                importFile(*writer, file);
        }

        // Both readers go through one Routes object, so any difference in a body comes from the
        // store behind it.
        const Routes routes([](std::string_view) { return std::string("somewhere"); }, {});
        auto sqlite = stores[0]->reader();
        auto postgres = stores[1]->reader();
        int pages = 0;
        for (const std::uint32_t ip : addresses) {
            // The page count is taken from page 1 of SQLite and must match Postgres before any
            // page is compared.
            const std::int64_t count = sqlite->page(ip, 1).pageCount;
            QCOMPARE(postgres->page(ip, 1).pageCount, count);
            // Past both ends too: those are clamped alike.
            for (std::int64_t page = -1; page <= count + 1; ++page) {
                const std::string target =
                    "/" + formatIpv4(ip) + "?pi=" + std::to_string(page) + "&ob=SLD&oo=ASC";
                const Response fromSqlite = routes.handle("GET", target, *sqlite);
                const Response fromPostgres = routes.handle("GET", target, *postgres);
                QCOMPARE(fromSqlite.status, 200u);
                // The target is passed as the failure text, so a differing page is named in the
                // output.
                QVERIFY2(fromSqlite.body == fromPostgres.body, target.c_str());
                ++pages;
            }
        }
        // Guards against a pass with almost nothing compared, as would happen if the imports had
        // put few rows in the stores.
        QVERIFY(pages > 30);

        // What the index page shows, but for when each import ran.
        StoreSummary one = sqlite->summary(), other = postgres->summary();
        // importedAt is the only field cleared, since each import runs at its own moment.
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
        // Sources are matched by position, so both backends must list them in the same order.
        for (std::size_t i = 0; i < one.sources.size(); ++i) {
            QCOMPARE(one.sources[i].name, other.sources[i].name);
            QCOMPARE(one.sources[i].kind, other.sources[i].kind);
            QCOMPARE(one.sources[i].rowsAdded, other.sources[i].rowsAdded);
        }
    }
};

QTEST_GUILESS_MAIN(TestBackendsAgree)
#include "test_backends_agree.moc"
