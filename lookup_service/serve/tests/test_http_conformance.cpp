// Requests at the edges of HTTP/1.1 (RFC 9110, RFC 9112) over a raw socket: the status, whether
// the connection stays open, and whether the next request on it is still read as sent.

#include "lookup_service/serve/http_server.h"
#include "lookup_service/serve/routes.h"
#include "lookup_service/serve/tests/blocking_client.h"
#include "lookup_service/serve/tests/fixture_reader.h"
#include "lookup_service/serve/tests/http_test_text.h"

#include <QTest>

#include <ctime>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Serves the routes over the fixture names on a thread of its own.
struct RunningServer
{
    // The location answer echoes its input after "where:", so a body shows which text reached it;
    // the empty braces give a default LocationDataInfo.
    RunningServer()
        : routes([](std::string_view ip) { return "where:" + std::string(ip); }, {}),
          server(
              options(), [] { return std::make_unique<FixtureReader>(fixtureNames()); },
              [this](std::string_view method, std::string_view target, lookup::StoreReader& store) {
                  // routes is declared before server, so it is built before the server exists to
                  // call this lambda, which reaches it through the captured this.
                  return routes.handle(method, target, store);
              })
    {
        // Tests read server.port() right after construction, so start() runs here on the test
        // thread and only run() goes to the server thread.
        server.start();
        thread = std::thread([this] { server.run(); });
    }
    ~RunningServer()
    {
        // stop() comes first: the thread is inside run() until the server stops, so joining first
        // would wait forever.
        server.stop();
        thread.join();
    }
    static lookup::ServerOptions options()
    {
        lookup::ServerOptions o;
        // Port 0 lets the system pick a free port, so the server never collides with one already
        // bound.
        o.port = 0;
        // A request left waiting would show as a missing answer, not as the header time's end.
        o.headerTimeout = 60s;
        // One extra name, so an allowed name and a refused one can both be tested; any other name
        // gets 421.
        o.allowedHosts = {"lookup.example.net"};
        return o;
    }

    lookup::Routes routes;
    lookup::HttpServer server;
    std::thread thread;
};

// The Date field is an IMF-fixdate close to now.
bool dateIsNow(const std::string& date)
{
    std::tm tm{};
    const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // strptime must consume the whole field, and an IMF-fixdate is 29 characters: 5 for the
    // weekday and comma, 3 for the day, 4 for the month, 5 for the year, 9 for the time and 3 for
    // GMT. The length check also rejects a one-digit day, which %d would accept.
    if (!end || *end != '\0' || date.size() != 29)
        return false;
    // timegm reads the fields as UTC; server and test share one clock, so five seconds covers only
    // the request's own delay.
    return std::abs(std::difftime(timegm(&tm), std::time(nullptr))) < 5;
}

// Names the desktop program's port, not the test server's; the rows expect it accepted whatever
// port the server really has.
const QByteArray kHost = "Host: 127.0.0.1:8470\r\n";
// A request hidden in a body: answered only by a server that lost the message boundary.
const QByteArray kSmuggled = "GET /192.0.2.7 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const QByteArray kListing = "IP hosts <b>3</b> Total";

} // namespace

class TestHttpConformance final : public QObject
{
    Q_OBJECT

private slots:
    void request_data();
    void request();
};

void TestHttpConformance::request_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // True: a second request on the connection must be answered. False: the reply must say
    // Connection: close and the server must close.
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<QByteArray>("bodyText"); // in the answer's body
    QTest::addColumn<QByteArray>("later");    // sent after a 100 Continue

    // Each POST carries kSmuggled after its header; when the server cannot frame the body, those
    // bytes must never be read as a second request.
    const auto post = [](const QByteArray& fields) {
        return "POST /192.0.2.8 HTTP/1.1\r\n" + kHost + fields + "\r\n" + kSmuggled;
    };
    // Message framing (RFC 9112 §6): a body whose end is unknowable ends the connection.
    QTest::newRow("TE gzip") << post("Transfer-Encoding: gzip\r\n") << 400 << false << QByteArray()
                             << QByteArray();
    QTest::newRow("TE identity") << post("Transfer-Encoding: identity\r\n") << 400 << false
                                 << QByteArray() << QByteArray();
    QTest::newRow("TE quoted chunked") << post("Transfer-Encoding: \"chunked\"\r\n") << 400 << false
                                       << QByteArray() << QByteArray();
    QTest::newRow("TE chunked, gzip") << post("Transfer-Encoding: chunked, gzip\r\n") << 400
                                      << false << QByteArray() << QByteArray();
    QTest::newRow("TE xchunked") << post("Transfer-Encoding: xchunked\r\n") << 400 << false
                                 << QByteArray() << QByteArray();
    QTest::newRow("TE chunked twice") << post("Transfer-Encoding: chunked, chunked\r\n") << 400
                                      << false << QByteArray() << QByteArray();
    // Across two fields the codings read gzip, chunked; chunked is last, so these rows expect 501,
    // not the 400 of a chunked that is not final.
    QTest::newRow("TE gzip, TE chunked")
        << post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") << 501 << false
        << QByteArray() << QByteArray();
    // Plain chunked is expected to give 501, and the connection still closes because the body is
    // never read.
    QTest::newRow("TE chunked") << post("Transfer-Encoding: chunked\r\n") << 501 << false
                                << QByteArray() << QByteArray();
    // Transfer-Encoding together with Content-Length is refused with 400 in either order, whatever
    // the coding.
    QTest::newRow("TE gzip then CL") << post("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n")
                                     << 400 << false << QByteArray() << QByteArray();
    QTest::newRow("CL then TE gzip") << post("Content-Length: 3\r\nTransfer-Encoding: gzip\r\n")
                                     << 400 << false << QByteArray() << QByteArray();
    QTest::newRow("TE chunked then CL")
        << post("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n") << 400 << false
        << QByteArray() << QByteArray();
    QTest::newRow("CL then TE chunked")
        << post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") << 400 << false
        << QByteArray() << QByteArray();
    // A Content-Length body on GET is read and dropped, so the next request on the connection is
    // still found.
    QTest::newRow("GET with a body")
        << QByteArray("GET /192.0.2.8 HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\n\r\nhi") << 200
        << true << kListing << QByteArray();

    // Host (RFC 9112 §3.2) and the hosts this service answers to.
    const auto withHost = [](const QByteArray& fields) {
        return "GET /192.0.2.8 HTTP/1.1\r\n" + fields + "\r\n";
    };
    QTest::newRow("desktop Host") << withHost(kHost) << 200 << true << kListing << QByteArray();
    // These rows expect the name matched without case and without its trailing dot, and the port
    // ignored.
    QTest::newRow("localhost") << withHost("Host: LocalHost.:8470\r\n") << 200 << true << kListing
                               << QByteArray();
    QTest::newRow("IPv6 loopback")
        << withHost("Host: [::1]:8470\r\n") << 200 << true << kListing << QByteArray();
    QTest::newRow("allowed name") << withHost("Host: lookup.example.net\r\n") << 200 << true
                                  << kListing << QByteArray();
    // Missing, repeated, empty or malformed Host fields each give 400 and end the connection.
    QTest::newRow("no Host") << withHost("") << 400 << false << QByteArray() << QByteArray();
    QTest::newRow("two Hosts") << withHost(kHost + kHost) << 400 << false << QByteArray()
                               << QByteArray();
    QTest::newRow("empty Host") << withHost("Host: \r\n") << 400 << false << QByteArray()
                                << QByteArray();
    QTest::newRow("Host with space")
        << withHost("Host: 127.0.0.1 x\r\n") << 400 << false << QByteArray() << QByteArray();
    QTest::newRow("Host with user")
        << withHost("Host: me@127.0.0.1\r\n") << 400 << false << QByteArray() << QByteArray();
    QTest::newRow("Host bad port")
        << withHost("Host: 127.0.0.1:84x\r\n") << 400 << false << QByteArray() << QByteArray();
    QTest::newRow("Host not allowed") << withHost("Host: rebound.example:8470\r\n") << 421 << false
                                      << QByteArray() << QByteArray();
    // HTTP/1.0 needs no Host; keep-alive is asked for so that the second-request check applies.
    QTest::newRow("HTTP/1.0 without Host")
        << QByteArray("GET /192.0.2.8 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << 200 << true
        << kListing << QByteArray();

    // Expect: 100-continue (RFC 9110 §10.1.1): the final answer at once when the body would
    // change nothing, else the go-ahead.
    const auto expecting = [](const QByteArray& line, const QByteArray& fields) {
        return line + "\r\n" + kHost + "Expect: 100-continue\r\n" + fields + "\r\n";
    };
    // When the header alone settles the answer, it comes instead of 100 Continue and the
    // connection closes, so the announced body is never awaited.
    QTest::newRow("Expect, POST") << expecting("POST / HTTP/1.1", "Content-Length: 5\r\n") << 405
                                  << false << QByteArray() << QByteArray();
    QTest::newRow("Expect, unknown method") << expecting("BREW / HTTP/1.1", "Content-Length: 5\r\n")
                                            << 501 << false << QByteArray() << QByteArray();
    QTest::newRow("Expect, body too large")
        << expecting("GET / HTTP/1.1", "Content-Length: 100000\r\n") << 413 << false << QByteArray()
        << QByteArray();
    QTest::newRow("Expect, chunked")
        << expecting("GET / HTTP/1.1", "Transfer-Encoding: chunked\r\n") << 501 << false
        << QByteArray() << QByteArray();
    // Only a request that will be served gets 100 Continue; the test then sends the two body bytes
    // in `later`.
    QTest::newRow("Expect, body read")
        << expecting("GET /192.0.2.8 HTTP/1.1", "Content-Length: 2\r\n") << 200 << true << kListing
        << QByteArray("hi");
    // With no body announced, no 100 is expected: the first reply read must already be the final
    // 200.
    QTest::newRow("Expect, no body")
        << expecting("GET /192.0.2.8 HTTP/1.1", "") << 200 << true << kListing << QByteArray();

    // The request line (RFC 9112 §2.2, §3.2.2; RFC 9110 §2.5).
    const auto line = [](const QByteArray& text) { return text + "\r\n" + kHost + "\r\n"; };
    QTest::newRow("absolute form") << line("GET http://127.0.0.1:8470/192.0.2.8 HTTP/1.1") << 200
                                   << true << kListing << QByteArray();
    QTest::newRow("absolute form, capitals") << line("GET HTTP://LOCALHOST/192.0.2.8 HTTP/1.1")
                                             << 200 << true << kListing << QByteArray();
    // The text after `?x=` is query, not path, so no listing is answered; the page carrying this
    // heading comes back instead.
    QTest::newRow("absolute form, address in query")
        << line("GET http://127.0.0.1?x=/192.0.2.8 HTTP/1.1") << 200 << true
        << QByteArray("<h1>quorvel-service</h1>") << QByteArray();
    QTest::newRow("absolute form, host not allowed")
        << line("GET http://rebound.example/192.0.2.8 HTTP/1.1") << 421 << false << QByteArray()
        << QByteArray();
    // One empty line before the request line is skipped rather than refused.
    QTest::newRow("leading empty line")
        << line("\r\nGET /192.0.2.8 HTTP/1.1") << 200 << true << kListing << QByteArray();
    // A higher HTTP/1 minor version is served, and answered as HTTP/1.1 like every other row.
    QTest::newRow("HTTP/1.2") << line("GET /192.0.2.8 HTTP/1.2") << 200 << true << kListing
                              << QByteArray();
    // A different major version gives 505 and closes.
    QTest::newRow("HTTP/2.0") << line("GET /192.0.2.8 HTTP/2.0") << 505 << false << QByteArray()
                              << QByteArray();
    // A refused method with no body keeps the connection open: 501 for an unknown one, 405 for one
    // HTTP defines.
    QTest::newRow("unknown method")
        << line("BREW /192.0.2.8 HTTP/1.1") << 501 << true << QByteArray() << QByteArray();
    QTest::newRow("known method not allowed")
        << line("DELETE /192.0.2.8 HTTP/1.1") << 405 << true << QByteArray() << QByteArray();
}

void TestHttpConformance::request()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, staysOpen);
    QFETCH(QByteArray, bodyText);
    QFETCH(QByteArray, later);

    // A fresh server for each row, so a row that closes its connection cannot affect the next.
    RunningServer running;
    BlockingClient client(running.server.port());
    QVERIFY(client.send(bytes(request)));
    // Rows with a `later` body wait for 100 Continue before sending it; the others expect the
    // final answer first.
    if (!later.isEmpty()) {
        const auto interim = client.read(false, 5s);
        QVERIFY(interim);
        QCOMPARE(interim->result_int(), 100);
        QVERIFY(client.send(bytes(later)));
    }
    const auto reply = client.read(false, 5s);
    QVERIFY(reply);
    QCOMPARE(reply->result_int(), status);
    QCOMPARE(reply->version(), 11);
    QVERIFY2(dateIsNow(header(*reply, "Date")), header(*reply, "Date").c_str());
    // An empty bodyText matches any body, since an empty string is found at position 0.
    QVERIFY(reply->body().find(bytes(bodyText)) != std::string::npos);
    if (!staysOpen) {
        QCOMPARE(header(*reply, "Connection"), std::string("close"));
        QVERIFY(client.waitClosed(5s));
        // An answer to kSmuggled would have arrived before the close and stayed in pending().
        QVERIFY(client.pending().empty()); // nothing hidden in the body was answered
        return;
    }
    // A second request on the same connection proves the first message's end was found exactly;
    // leftover body bytes would spoil its parse.
    QVERIFY(client.send("GET /192.0.2.8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto next = client.read(false, 5s);
    QVERIFY(next);
    QCOMPARE(next->result_int(), 200);
    QVERIFY(next->body().find(bytes(kListing)) != std::string::npos);
    // Nothing may follow the second answer, such as a reply to bytes the server misread as another
    // request.
    QVERIFY(client.quietFor(50ms));
}

QTEST_APPLESS_MAIN(TestHttpConformance)

#include "test_http_conformance.moc"
