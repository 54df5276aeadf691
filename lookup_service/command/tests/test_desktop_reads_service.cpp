// The desktop program's own HTTP client and listing reader page through the service's answers,
// the way its page links do, and must get every name in listing order.

#include "common/gbk.h"
#include "http/http_client.h"
#include "listing/query.h"
#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/import_job.h"
#include "lookup_service/import/sample_data.h"
#include "lookup_service/serve/http_server.h"
#include "lookup_service/serve/idn_display.h"
#include "lookup_service/store/sqlite_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <thread>

using namespace lookup;

namespace {

// The service on a port of the system's choosing, in a thread of its own, since the client
// blocks the test's thread while it waits.
class RunningService final
{
public:
    // The routes answer location lookups by echoing the address after "location of ". The server
    // gets a callable that opens a reader on the store, and a handler that passes method, target
    // and that reader on to the routes. The handler captures this and uses m_routes, which is
    // declared before m_server and so is built first.
    explicit RunningService(Store& store)
        : m_routes([](std::string_view ip) { return "location of " + std::string(ip); }, {}),
          m_server(
              options(), [&store] { return store.reader(); },
              [this](std::string_view method, std::string_view target, StoreReader& reader) {
                  return m_routes.handle(method, target, reader);
              })
    {
        // start is called on the test's thread before the constructor returns, so baseUrl can read
        // the port before the first query; run then takes over the service's own thread.
        m_server.start();
        m_thread = std::thread([this] { m_server.run(); });
    }
    ~RunningService()
    {
        // stop has to come before join, or join would wait on a run that is still serving.
        m_server.stop();
        m_thread.join();
    }
    QByteArray baseUrl() const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_server.port()) + "/";
    }

private:
    static ServerOptions options()
    {
        ServerOptions options;
        // Port 0 lets the system pick a free port; m_server.port() reports the one it chose.
        options.port = 0;
        return options;
    }
    Routes m_routes;
    HttpServer m_server;
    std::thread m_thread;
};

// What the desktop reader keeps of a displayed name: ASCII capitals lowered byte by byte.
QByteArray asTheReaderKeepsIt(const std::string& name)
{
    // Only bytes in 'A'..'Z' are shifted, so bytes at or above 0x80 pass through unchanged;
    // "Host919.Site1.example" becomes "host919.site1.example".
    QByteArray bytes = QByteArray::fromStdString(displayName(name));
    for (char& c : bytes) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + 0x20);
    }
    return bytes;
}

std::vector<QByteArray> expectedNames(StoreReader& reader, std::uint32_t ip)
{
    std::vector<QByteArray> names;
    // Page 1 is read here only to learn pageCount, and is read again in the loop. The expected
    // list comes straight from the store, independent of HTTP.
    const std::int64_t pages = reader.page(ip, 1).pageCount;
    for (std::int64_t p = 1; p <= pages; ++p) {
        for (const ListedName& name : reader.page(ip, p).names)
            names.push_back(asTheReaderKeepsIt(name.name));
    }
    return names;
}

} // namespace

class TestDesktopReadsService final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<RunningService> m_service;

private slots:
    void initTestCase()
    {
        // The store lives in the temporary directory, so every test in this class shares one
        // database and one running service.
        m_store = openSqliteStore(m_dir.filePath("hosts.sqlite").toStdString());
        auto writer = m_store->writer();
        importFile(*writer, bundledSamplePath());
        // A thousand names over many registrable domains, in no particular order or case.
        const std::string file = m_dir.filePath("thousand.csv").toStdString();
        std::ofstream out(file);
        for (int i = 0; i < 1000; ++i) {
            out << (i % 3 ? "Host" : "www.h") << (i * 7919) % 1000 << ".Site" << i % 41
                << (i % 2 ? ".example" : ".test") << ",198.51.100.200\n";
        }
        // Closing flushes the file before importFile reads it.
        out.close();
        importFile(*writer, file);
        // The service starts only after both imports, so it answers from the complete data.
        m_service = std::make_unique<RunningService>(*m_store);
    }
    // Stops and joins the service thread while the store it reads from is still open.
    void cleanupTestCase() { m_service.reset(); }

    void pagesReadBackInOrder_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<int>("total");
        // With 50 names to a page (the step used for the backward check), 120 names make three
        // pages and 1000 names make twenty.
        QTest::newRow("three pages") << QByteArray("203.0.113.7") << 120;
        QTest::newRow("twenty pages") << QByteArray("198.51.100.200") << 1000;
        QTest::newRow("Chinese IDNs") << QByteArray("198.51.100.23") << 4;
    }
    void pagesReadBackInOrder()
    {
        QFETCH(QByteArray, ip);
        QFETCH(int, total);
        auto reader = m_store->reader();
        const std::vector<QByteArray> expected =
            expectedNames(*reader, parseIpv4(ip.toStdString()).value());
        // Checks the fixture itself before the HTTP side is compared with it.
        QCOMPARE(int(expected.size()), total);

        HttpClient client;
        LookupState state;
        state.setMarkers(defaultMarkers());
        std::vector<QByteArray> read;
        // Twenty pages need twenty queries; the cap of 100 ends the loop if the next-page link
        // never turns off.
        for (int query = 0; query < 100; ++query) {
            const ListingOutcome outcome = runListingQuery(client, m_service->baseUrl(), ip, state);
            QCOMPARE(outcome.kind, PageKind::Listing);
            QVERIFY(!outcome.display.failure);
            QCOMPARE(outcome.display.totalCaption,
                     toGbk(QStringLiteral("域名总数：")) + QByteArray::number(total));
            QCOMPARE(outcome.display.rootText, ip);
            read.insert(read.end(), outcome.display.domains.begin(), outcome.display.domains.end());
            // The range caption must agree with the reader's own Base and Last counters after each
            // page.
            QCOMPARE(outcome.display.rangeCaption, toGbk(QStringLiteral("本页显示： ")) +
                                                       QByteArray::number(state.Base + 1) + " - " +
                                                       QByteArray::number(state.Last));
            // nextLinkEnabled is optional, so an absent value also ends the loop.
            if (outcome.display.nextLinkEnabled != true)
                break;
            stepPage(state, +1);
        }
        QCOMPARE(read, expected);
        // After the last page, the reader's Last counter equals the total number of names.
        QCOMPARE(state.Last, total);

        // Back one page, as "上一页" does: the same names as before.
        if (total > 100) {
            stepPage(state, -1);
            const ListingOutcome back = runListingQuery(client, m_service->baseUrl(), ip, state);
            // The slice follows whatever page stepPage left in state.Page; for example, Page 2
            // compares names 50 to 99 of the expected list.
            const std::size_t first = std::size_t(state.Page - 1) * 50;
            QCOMPARE(back.display.domains,
                     std::vector<QByteArray>(expected.begin() + std::ptrdiff_t(first),
                                             expected.begin() + std::ptrdiff_t(first + 50)));
        }
    }

    void idnShownInChinese()
    {
        HttpClient client;
        LookupState state;
        state.setMarkers(defaultMarkers());
        const ListingOutcome outcome =
            runListingQuery(client, m_service->baseUrl(), "198.51.100.23", state);
        // 例子.测试 in GBK.
        const QByteArray example("\xc0\xfd\xd7\xd3.\xb2\xe2\xca\xd4");
        QVERIFY(std::find(outcome.display.domains.begin(), outcome.display.domains.end(),
                          example) != outcome.display.domains.end());
    }

    void addressWithoutNames()
    {
        HttpClient client;
        LookupState state;
        state.setMarkers(defaultMarkers());
        // An address with no stored names must come back as its own page kind, not as an empty
        // listing.
        QCOMPARE(runListingQuery(client, m_service->baseUrl(), "192.0.2.99", state).kind,
                 PageKind::NoDomain);
    }

    // Page links past either end keep showing names, so the reader's counters grow and the
    // next-page link ends disabled instead of leading on to empty pages.
    void pagesOutOfRange()
    {
        HttpClient client;
        LookupState state;
        state.setMarkers(defaultMarkers());
        stepPage(state, -1); // "?pi=-1": the first page
        ListingOutcome outcome =
            runListingQuery(client, m_service->baseUrl(), "203.0.113.7", state);
        QCOMPARE(outcome.kind, PageKind::Listing);
        QCOMPARE(outcome.display.domains.size(), std::size_t(50));
        auto reader = m_store->reader();
        const ListingPage last = reader->page(parseIpv4("203.0.113.7").value(), 3);
        // Jumping to page 7 makes the next step ask for a page beyond the three that exist.
        state.Page = 7;
        int queries = 0;
        // At most ten queries, so a link that stays enabled cannot loop forever.
        do {
            stepPage(state, +1); // "?pi=8" and on: the last page each time
            outcome = runListingQuery(client, m_service->baseUrl(), "203.0.113.7", state);
            // Each page past the end repeats the last real page, both in its size and in its first
            // name.
            QCOMPARE(outcome.display.domains.size(), last.names.size());
            QCOMPARE(outcome.display.domains.front(),
                     QByteArray::fromStdString(last.names.front().name));
        } while (outcome.display.nextLinkEnabled == true && ++queries < 10);
        // The link must end as false, not as absent.
        QCOMPARE(outcome.display.nextLinkEnabled, std::optional<bool>(false));
    }
};

QTEST_GUILESS_MAIN(TestDesktopReadsService)
#include "test_desktop_reads_service.moc"
