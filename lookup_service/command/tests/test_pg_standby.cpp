// Serving from a hot standby, as the README's section on scale sets it up: the service opens the
// standby's store without writing to it, serves the primary's pages byte for byte, follows later
// imports into the primary, and an import into the standby fails with a clear message.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/import_job.h"
#include "lookup_service/import/sample_data.h"
#include "lookup_service/serve/routes.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"
#include "lookup_service/store/tests/pg_cluster.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace lookup;

namespace {

constexpr const char* kSampleAddresses[] = {"203.0.113.7", "192.0.2.10", "198.51.100.23",
                                            "192.0.2.99"};

std::string page(const Routes& routes, StoreReader& reader, const std::string& target)
{
    const Response response = routes.handle("GET", target, reader);
    return std::to_string(response.status) + "\n" + response.body;
}

} // namespace

class TestPgStandby final : public QObject
{
    Q_OBJECT

private slots:
    void servesFromAStandby()
    {
        PgCluster primary;
        const std::string primaryUri = primary.createDatabase("quorvel");
        auto store = openStore(primaryUri);
        importFile(*store->writer(), bundledSamplePath());

        PgCluster::Options options;
        options.standbyOf = &primary;
        PgCluster standby(options);
        QTRY_VERIFY_WITH_TIMEOUT(standby.caughtUpWith(primary), 10000);
        // As `serve --db` opens it: the schema is there, so nothing is written.
        auto replica = openStore(standby.uri("quorvel"));

        const Routes routes([](std::string_view) { return std::string("somewhere"); }, {});
        auto fromPrimary = store->reader();
        auto fromStandby = replica->reader();
        for (const char* ip : kSampleAddresses) {
            for (const char* suffix : {"", "?pi=2&ob=SLD&oo=ASC", "?pi=3&ob=SLD&oo=ASC"}) {
                const std::string target = "/" + std::string(ip) + suffix;
                QCOMPARE(page(routes, *fromStandby, target), page(routes, *fromPrimary, target));
            }
        }
        QCOMPARE(fromStandby->summary().rows, fromPrimary->summary().rows);

        // A later import into the primary reaches the standby's readers.
        QTemporaryDir dir;
        const std::string later = dir.filePath("later.csv").toStdString();
        std::ofstream(later) << "late.example,192.0.2.99\n";
        importFile(*store->writer(), later);
        QTRY_VERIFY_WITH_TIMEOUT(standby.caughtUpWith(primary), 10000);
        QCOMPARE(fromStandby->page(parseIpv4("192.0.2.99").value(), 1).total, 1);

        // Imports go to the primary; the standby says why it takes none.
        try {
            importFile(*replica->writer(), later);
            QFAIL("imported into a standby");
        } catch (const StoreError& error) {
            QCOMPARE(std::string(error.what()),
                     standby.uri("quorvel") +
                         ": a standby server, which takes no imports; import into its primary");
        }
    }
};

QTEST_GUILESS_MAIN(TestPgStandby)
#include "test_pg_standby.moc"
