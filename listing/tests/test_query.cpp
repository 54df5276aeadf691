/*
 * Tests the query layer: the page suffix text, page stepping with 32-bit wrap, URL joining, page
 * classification, and runListingQuery fetching from a loopback HTTP server that answers with one
 * queued scripted reply. init runs before every test, so each test gets a new server and a state
 * that holds only the default markers. The end-to-end tests check that a listing page is read into
 * the state, that other page kinds store only the page text, and that a failed fetch throws
 * HttpError and leaves the state as it was.
 */
#include "http/http_client.h"
#include "http/tests/loopback_http_server.h"
#include "listing/query.h"

#include <QtTest>

#include <limits>
#include <memory>

// Registers PageKind so that it can be a column type in the classify data table.
Q_DECLARE_METATYPE(PageKind)

class TestQuery final : public QObject
{
    Q_OBJECT

private slots:
    void init();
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

private:
    // Runs the query for 10.0.0.1 with a new client against the server, which sends reply.
    ListingOutcome query(const ScriptedReply& reply);

    std::unique_ptr<LoopbackHttpServer> m_server;
    LookupState m_state;
};

void TestQuery::suffix_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("suffix");
    // The page number is written as a signed decimal with no clamping, so 0, -1 and large values
    // go straight into the query.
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
    // The IP text goes in untrimmed, and the suffix follows it directly, spaces included.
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
    // NoneMarker wins even when CodeMarker comes first in the page, and the next row shows
    // CodeMarker winning over a listing that comes before it, so the kinds are tested in a fixed
    // order rather than by position.
    QTest::newRow("no domain before code") << code + none << QByteArray() << PageKind::NoDomain;
    QTest::newRow("code before listing")
        << listing + code << QByteArray() << PageKind::CodeRequired;
    QTest::newRow("listing") << listing << QByteArray() << PageKind::Listing;
    QTest::newRow("unknown") << QByteArray("<html>maintenance</html>") << QByteArray()
                             << PageKind::Unknown;
    QTest::newRow("empty body") << QByteArray() << QByteArray() << PageKind::Unknown;
    // An emptied marker never matches, so the page falls through to the next kind; emptying
    // TotalBefore leaves a listing unrecognised.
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
    // An empty emptied column clears nothing and keeps all the default markers.
    if (emptied == "NoneMarker")
        s.NoneMarker.clear();
    else if (emptied == "CodeMarker")
        s.CodeMarker.clear();
    else if (emptied == "TotalBefore")
        s.TotalBefore.clear();
    s.PageText = page;
    QCOMPARE(classifyPage(s), kind);
}

void TestQuery::init()
{
    m_server = std::make_unique<LoopbackHttpServer>();
    m_state = LookupState{};
    m_state.setMarkers(defaultMarkers());
}

ListingOutcome TestQuery::query(const ScriptedReply& reply)
{
    // The reply is queued before the request is sent, and each call uses a new HttpClient.
    m_server->enqueue(reply);
    HttpClient client;
    return runListingQuery(client, m_server->baseUrl() + "/", "10.0.0.1", m_state);
}

void TestQuery::listingPageIsRead()
{
    // Page 1 with the suffix of page 2 shows that the URL is built from PageSuffix alone.
    m_state.Page = 1;
    m_state.PageSuffix = pageSuffix(2);
    const ListingOutcome outcome =
        query(ScriptedReply::ok("IP hosts <b>2</b> Total <a x=\".\">One.</a><a x=\".\">TWO.</a>"));
    QCOMPARE(outcome.kind, PageKind::Listing);
    QCOMPARE(outcome.url, m_server->baseUrl() + "/10.0.0.1?pi=2&ob=SLD&oo=ASC");
    QCOMPARE(m_server->request(0), m_server->expectedRequest("/10.0.0.1?pi=2&ob=SLD&oo=ASC"));
    QCOMPARE(outcome.display.rootText, QByteArray("10.0.0.1"));
    QCOMPARE(outcome.display.domains, (std::vector<QByteArray>{"one", "two"}));
    QVERIFY(!outcome.display.failure);
    QCOMPARE(m_state.TotalText, QByteArray("2"));
    // Last is Base 0 plus the two domains read.
    QCOMPARE(m_state.Last, 2);
}

void TestQuery::otherOutcomesLeaveAllButThePage()
{
    // The page holds both the code marker and a total and is classed as CodeRequired, so it is
    // stored but its total is not read.
    const QByteArray page = "Enter the security code; IP hosts <b>3</b> Total";
    m_state.Base = 5;
    m_state.Last = 9;
    const ListingOutcome outcome = query(ScriptedReply::ok(page));
    QCOMPARE(outcome.kind, PageKind::CodeRequired);
    // No suffix was set, so the URL ends at the IP.
    QCOMPARE(outcome.url, m_server->baseUrl() + "/10.0.0.1");
    QCOMPARE(m_state.PageText, page);
    QCOMPARE(m_state.Base, 5);
    QCOMPARE(m_state.Last, 9);
    QVERIFY(m_state.TotalText.isEmpty());
    QVERIFY(outcome.display.domains.empty());
}

void TestQuery::failedFetchChangesNothing()
{
    m_state.PageText = "previous";
    // A 404 reply throws an HttpError whose message is the status line, and PageText keeps its
    // earlier value.
    try {
        query(ScriptedReply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
        QFAIL("no failure");
    } catch (const HttpError& error) {
        QCOMPARE(error.message(), QStringLiteral("HTTP/1.1 404 Not Found"));
    }
    QCOMPARE(m_state.PageText, QByteArray("previous"));
}

void TestQuery::totalThatIsNoInteger()
{
    // A total that fails the strict integer parse still lets the domains be read; only the failure
    // text is set.
    const ListingOutcome outcome =
        query(ScriptedReply::ok("IP hosts <b>1,200</b> Total <a x=\".\">One.</a>"));
    QCOMPARE(outcome.kind, PageKind::Listing);
    QCOMPARE(outcome.display.domains, std::vector<QByteArray>{"one"});
    QCOMPARE(outcome.display.failure, QStringLiteral("'1,200' is not a valid integer value"));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, unlike the appless main of the state test.
QTEST_GUILESS_MAIN(TestQuery)
#include "test_query.moc"
