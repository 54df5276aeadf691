#include "http/http_client.h"
#include "http/tests/loopback_http_server.h"
#include "listing/query.h"

#include <QtTest>

#include <limits>

Q_DECLARE_METATYPE(PageKind)

class TestQuery final : public QObject
{
    Q_OBJECT

private slots:
    void suffix_data();
    void suffix();
    void pageLinks();
    void url();
    void classify_data();
    void classify();
    void listingPageIsRead();
    void otherOutcomesLeaveAllButThePage();
    void failedFetchChangesNothing();
    void totalThatIsNoInteger();
};

void TestQuery::suffix_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("suffix");
    QTest::newRow("2") << 2 << QByteArray("?pi=2&ob=SLD&oo=ASC");
    QTest::newRow("0") << 0 << QByteArray("?pi=0&ob=SLD&oo=ASC");
    QTest::newRow("-1") << -1 << QByteArray("?pi=-1&ob=SLD&oo=ASC");
    QTest::newRow("120") << 120 << QByteArray("?pi=120&ob=SLD&oo=ASC");
}

void TestQuery::suffix()
{
    QFETCH(int, page);
    QFETCH(QByteArray, suffix);
    QCOMPARE(pageSuffix(page), suffix);
}

void TestQuery::pageLinks()
{
    LookupState s;
    stepPage(s, +1); // after a reset: page 1 of the new IP
    QCOMPARE(s.Page, 1);
    QCOMPARE(s.PageSuffix, QByteArray("?pi=1&ob=SLD&oo=ASC"));
    stepPage(s, -1);
    stepPage(s, -1); // going back from page 0 asks for -1
    QCOMPARE(s.Page, -1);
    QCOMPARE(s.PageSuffix, QByteArray("?pi=-1&ob=SLD&oo=ASC"));
    s.Page = std::numeric_limits<qint32>::max();
    stepPage(s, +1); // 32-bit counters wrap
    QCOMPARE(s.Page, std::numeric_limits<qint32>::min());
    QCOMPARE(s.PageSuffix, QByteArray("?pi=-2147483648&ob=SLD&oo=ASC"));
}

void TestQuery::url()
{
    LookupState s;
    QCOMPARE(listingUrl("http://h/", "1.2.3.4", s), QByteArray("http://h/1.2.3.4"));
    s.PageSuffix = pageSuffix(3);
    QCOMPARE(listingUrl("http://h/", " 1.2.3.4 ", s),
             QByteArray("http://h/ 1.2.3.4 ?pi=3&ob=SLD&oo=ASC"));
}

void TestQuery::classify_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("emptied"); // a marker set empty, by name
    QTest::addColumn<PageKind>("kind");
    const QByteArray none = "<p>IP Details - N/A</p>";
    const QByteArray code = "Enter the security code";
    const QByteArray listing = "IP hosts <b>3</b> Total";
    QTest::newRow("no domain") << none << QByteArray() << PageKind::NoDomain;
    QTest::newRow("no domain before code") << code + none << QByteArray() << PageKind::NoDomain;
    QTest::newRow("code before listing")
        << listing + code << QByteArray() << PageKind::CodeRequired;
    QTest::newRow("listing") << listing << QByteArray() << PageKind::Listing;
    QTest::newRow("unknown") << QByteArray("<html>maintenance</html>") << QByteArray()
                             << PageKind::Unknown;
    QTest::newRow("empty body") << QByteArray() << QByteArray() << PageKind::Unknown;
    QTest::newRow("empty NoneMarker never matches")
        << none + listing << QByteArray("NoneMarker") << PageKind::Listing;
    QTest::newRow("empty CodeMarker never matches")
        << code + listing << QByteArray("CodeMarker") << PageKind::Listing;
    QTest::newRow("empty TotalBefore: unknown")
        << listing << QByteArray("TotalBefore") << PageKind::Unknown;
}

void TestQuery::classify()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, emptied);
    QFETCH(PageKind, kind);
    LookupState s;
    s.setMarkers(defaultMarkers());
    if (emptied == "NoneMarker")
        s.NoneMarker.clear();
    else if (emptied == "CodeMarker")
        s.CodeMarker.clear();
    else if (emptied == "TotalBefore")
        s.TotalBefore.clear();
    s.PageText = page;
    QCOMPARE(classifyPage(s), kind);
}

void TestQuery::listingPageIsRead()
{
    LoopbackHttpServer server;
    const QByteArray page = "IP hosts <b>2</b> Total <a x=\".\">One.</a><a x=\".\">TWO.</a>";
    server.enqueue(ScriptedReply::ok(page));
    HttpClient client;
    LookupState s;
    s.setMarkers(defaultMarkers());
    s.Page = 1;
    s.PageSuffix = pageSuffix(2);

    const ListingOutcome outcome = runListingQuery(client, server.baseUrl() + "/", "10.0.0.1", s);
    QCOMPARE(outcome.kind, PageKind::Listing);
    QCOMPARE(outcome.url, server.baseUrl() + "/10.0.0.1?pi=2&ob=SLD&oo=ASC");
    QCOMPARE(server.request(0).left(server.request(0).indexOf("\r\n")),
             QByteArray("GET /10.0.0.1?pi=2&ob=SLD&oo=ASC HTTP/1.1"));
    QCOMPARE(outcome.display.rootText, QByteArray("10.0.0.1"));
    QCOMPARE(outcome.display.domains, (std::vector<QByteArray>{"one", "two"}));
    QVERIFY(!outcome.display.failure);
    QCOMPARE(s.TotalText, QByteArray("2"));
    QCOMPARE(s.Last, 2);
}

void TestQuery::otherOutcomesLeaveAllButThePage()
{
    LoopbackHttpServer server;
    const QByteArray page = "Enter the security code; IP hosts <b>3</b> Total";
    server.enqueue(ScriptedReply::ok(page));
    HttpClient client;
    LookupState s;
    s.setMarkers(defaultMarkers());
    s.Base = 5;
    s.Last = 9;

    const ListingOutcome outcome = runListingQuery(client, server.baseUrl() + "/", "10.0.0.1", s);
    QCOMPARE(outcome.kind, PageKind::CodeRequired);
    QCOMPARE(outcome.url, server.baseUrl() + "/10.0.0.1");
    QCOMPARE(s.PageText, page);
    QCOMPARE(s.Base, 5);
    QCOMPARE(s.Last, 9);
    QVERIFY(s.TotalText.isEmpty());
    QVERIFY(outcome.display.domains.empty());
}

void TestQuery::failedFetchChangesNothing()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    HttpClient client;
    LookupState s;
    s.setMarkers(defaultMarkers());
    s.PageText = "previous";

    try {
        runListingQuery(client, server.baseUrl() + "/", "10.0.0.1", s);
        QFAIL("no failure");
    } catch (const HttpError& error) {
        QCOMPARE(error.message(), QStringLiteral("HTTP/1.1 404 Not Found"));
    }
    QCOMPARE(s.PageText, QByteArray("previous"));
}

void TestQuery::totalThatIsNoInteger()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("IP hosts <b>1,200</b> Total <a x=\".\">One.</a>"));
    HttpClient client;
    LookupState s;
    s.setMarkers(defaultMarkers());

    const ListingOutcome outcome = runListingQuery(client, server.baseUrl() + "/", "10.0.0.1", s);
    QCOMPARE(outcome.kind, PageKind::Listing);
    QCOMPARE(outcome.display.domains, std::vector<QByteArray>{"one"});
    QCOMPARE(outcome.display.failure, QStringLiteral("'1,200' is not a valid integer value"));
}

QTEST_GUILESS_MAIN(TestQuery)
#include "test_query.moc"
