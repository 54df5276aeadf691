/*
 * Tests PageCache on its own and behind a running HttpServer. Pages are keyed by target and
 * generation. Asking with a different generation drops the page kept for the old one, and pages
 * used least recently leave first under a byte budget. The server test writes to a store in a
 * temporary directory through one handle, while the server opens its own readers. After an import
 * the server must serve the new count instead of the kept page.
 */
#include "lookup_service/serve/http_server.h"
#include "lookup_service/serve/page_cache.h"
#include "lookup_service/serve/tests/blocking_client.h"
#include "lookup_service/store/host_key.h"
#include "lookup_service/store/store_factory.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

using lookup::PageCache;
using lookup::Response;

namespace {

// Builds a response with the given body, marked cacheable, with defaults for everything else.
Response page(std::string body)
{
    Response response;
    response.body = std::move(body);
    response.cacheable = true;
    return response;
}

// count names on one address, "h<i>.<domain>".
void addNames(lookup::Store& store, std::uint32_t ip, int count, const std::string& domain)
{
    std::vector<lookup::HostRow> rows;
    for (int i = 0; i < count; ++i) {
        const std::string name = "h" + std::to_string(i) + "." + domain;
        // Every row shares one address and one domain, with its own name key.
        rows.push_back({ip, lookup::makeHostKey(domain, name), 0});
    }
    // The rows go in as one batch under a single source named "test".
    auto writer = store.writer();
    writer->beginSource("test", "file");
    writer->addBatch(rows);
}

} // namespace

class TestPageCache : public QObject
{
    Q_OBJECT
private slots:
    void keptForOneGeneration();
    void leastRecentlyUsedGoFirst();
    void servedPageFollowsAnImport();
};

void TestPageCache::keptForOneGeneration()
{
    // A 1 MiB budget is far more than these pages need, so nothing is evicted for size here.
    PageCache cache(1 << 20);
    QVERIFY(!cache.find("/192.0.2.1", 1));
    Response head = page("first");
    head.headOnly = true;
    cache.insert("/192.0.2.1", 1, head);
    const auto kept = cache.find("/192.0.2.1", 1);
    QVERIFY(kept);
    QCOMPARE(kept->body, std::string("first"));
    QVERIFY(!kept->headOnly); // kept as for GET
    // A different query string is a different key, so it misses.
    QVERIFY(!cache.find("/192.0.2.1?pi=2", 1));

    // A worker late with a page of the generation before does not replace the newer one.
    cache.insert("/192.0.2.1", 2, page("second"));
    cache.insert("/192.0.2.1", 1, page("late"));
    QCOMPARE(cache.find("/192.0.2.1", 2)->body, std::string("second"));

    // Another generation: the page is stale and gone.
    QVERIFY(!cache.find("/192.0.2.1", 3));
    // Asking with generation 3 dropped the generation-2 page, so it now misses even for 2 and the
    // cache holds 0 bytes.
    QVERIFY(!cache.find("/192.0.2.1", 2));
    QCOMPARE(cache.bytes(), std::size_t(0));
    // Two hits: the finds of "first" and of "second". Misses are not counted.
    QCOMPARE(cache.hits(), std::uint64_t(2));
}

void TestPageCache::leastRecentlyUsedGoFirst()
{
    const std::string body(1000, 'x');
    // Ten 1000-byte bodies reach the 10,000-byte budget, so pages have to be dropped.
    PageCache cache(10'000);
    cache.insert("/a", 1, page(body));
    cache.insert("/b", 1, page(body));
    QVERIFY(cache.find("/a", 1)); // /b is now the least recently used
    for (int i = 0; i < 8; ++i)
        cache.insert("/fill" + std::to_string(i), 1, page(body));
    // After eviction, /b, touched least recently, is gone and the newest fill is kept.
    QVERIFY(cache.bytes() <= 10'000);
    QVERIFY(!cache.find("/b", 1));
    QVERIFY(cache.find("/fill7", 1));
    // An answer too large for the budget is not kept at all.
    cache.insert("/huge", 1, page(std::string(5000, 'y')));
    QVERIFY(!cache.find("/huge", 1));
}

// A page served and kept, then an import by another process's writer, then the new page.
void TestPageCache::servedPageFollowsAnImport()
{
    QTemporaryDir dir;
    const std::string db = dir.filePath("hosts.sqlite").toStdString();
    auto store = lookup::openStore(db);
    const std::uint32_t ip = 0xC0000207; // 192.0.2.7
    addNames(*store, ip, 3, "example.com");

    lookup::ServerOptions options;
    options.port = 0;
    lookup::Routes routes([](std::string_view) { return std::string(); }, {});
    // Each reader opens its own store on the same file, so the import below happens through a
    // handle the server does not use.
    lookup::HttpServer server(
        options, [&db] { return lookup::openStore(db)->reader(); },
        [&routes](std::string_view method, std::string_view target, lookup::StoreReader& reader) {
            return routes.handle(method, target, reader);
        });
    server.start();
    std::thread thread([&server] { server.run(); });
    // The guard stops and joins the server even when a QCOMPARE returns early.
    const auto stop = qScopeGuard([&] {
        server.stop();
        thread.join();
    });
    BlockingClient client(server.port());
    const auto total = [&client]() -> std::string {
        client.send("GET /192.0.2.7 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const auto reply = client.read();
        if (!reply || reply->result_int() != 200)
            return "no answer";
        const std::string& body = reply->body();
        // The total is the text between the 12-character marker "IP hosts <b>" and the next '<'.
        // If the marker is missing, the whole body is returned so a failing comparison shows it.
        const std::size_t at = body.find("IP hosts <b>");
        return at == std::string::npos ? body
                                       : body.substr(at + 12, body.find('<', at + 12) - at - 12);
    };

    QCOMPARE(total(), std::string("3"));
    QCOMPARE(total(), std::string("3"));
    // The repeated request was served from the cache, so there is one hit.
    QCOMPARE(server.pageCacheHits(), std::uint64_t(1));

    addNames(*store, ip, 5, "example.org");
    // 3 + 5 = 8 shows the server noticed the import instead of serving the kept "3". The repeated
    // request is again a hit, making 2.
    QCOMPARE(total(), std::string("8"));
    QCOMPARE(total(), std::string("8"));
    QCOMPARE(server.pageCacheHits(), std::uint64_t(2));
}

QTEST_APPLESS_MAIN(TestPageCache)
#include "test_page_cache.moc"
