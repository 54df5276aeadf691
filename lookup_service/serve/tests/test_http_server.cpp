/*
 * Runs the HTTP server on a thread of its own against a fixture store reader and checks its
 * behaviour over real sockets with a blocking client, sending raw request bytes. Each test builds
 * a RunningServer, whose constructor calls start() and then run() on a new thread, and whose
 * destructor calls stop() and then joins. The handler wraps the normal routes with two test
 * routes, one that throws and one with a very large body. The checks look at request framing,
 * keep-alive, status codes, timeouts, connection limits and failure handling, judged from the
 * replies and from when the server closes the socket.
 */
#include "lookup_service/serve/http_server.h"
#include "lookup_service/serve/tests/blocking_client.h"
#include "lookup_service/serve/tests/fixture_reader.h"
#include "lookup_service/serve/tests/http_test_text.h"
#include "lookup_service/serve/tests/marker_reader.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;
using lookup::HttpServer;
using lookup::ServerOptions;

namespace {

ServerOptions testOptions()
{
    ServerOptions options;
    // Port 0 asks for any free port; tests read the real one back through port(), so no fixed port
    // has to be free.
    options.port = 0;
    return options;
}

// Larger than any socket buffer, so the answer cannot leave in one send.
const std::string& bigBody()
{
    // The lambda runs once, on first use, and appends decimal counters with a newline each
    // ("0\n1\n2\n...") until the text reaches 24 MiB. Tests can then compare a received body byte
    // for byte against this same string.
    static const std::string body = [] {
        std::string text;
        for (int i = 0; text.size() < 24u * 1024 * 1024; ++i)
            text += std::to_string(i) + '\n';
        return text;
    }();
    return body;
}

// The routes over the fixture names, the location answer naming its text.
lookup::Handler routesHandler()
{
    auto routes = std::make_shared<lookup::Routes>(
        [](std::string_view ip) { return "where:" + std::string(ip); }, lookup::LocationDataInfo{});
    return [routes](std::string_view method, std::string_view target, lookup::StoreReader& store) {
        // Both test routes are checked before the real routes. For /big, the last Response
        // initializer is true only for HEAD, and the tests expect that to give a header with the
        // full Content-Length and no body.
        if (target == "/throw")
            throw std::runtime_error("handler bug");
        if (target == "/big")
            return lookup::Response{200, lookup::kPlainGbk, bigBody(), method == "HEAD"};
        return routes->handle(method, target, store);
    };
}

// Serves on a thread of its own for the life of the object.
struct RunningServer
{
    // With no factory passed, each call makes a FixtureReader over fixtureNames().
    explicit RunningServer(ServerOptions options, lookup::ReaderFactory readers = {})
        : server(
              std::move(options),
              readers ? std::move(readers)
                      : [] { return std::make_unique<FixtureReader>(fixtureNames()); },
              routesHandler())
    {
        // start() runs in the test thread before the server thread exists. A listen failure
        // therefore throws out of this constructor, and port() is usable as soon as the
        // constructor returns.
        server.start();
        thread = std::thread([this] { server.run(); });
    }
    ~RunningServer()
    {
        // stop() comes before join() so that run() can return; otherwise the join would wait on
        // the serving thread.
        server.stop();
        thread.join();
    }
    unsigned short port() const { return server.port(); }

    // server is declared before thread, so it exists before the thread's lambda uses it. The
    // thread is joined in the destructor body before either member is destroyed.
    HttpServer server;
    std::thread thread;
};

std::string get(std::string_view target, std::string_view extra = {})
{
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
           "\r\n";
}

} // namespace

class TestHttpServer final : public QObject
{
    Q_OBJECT

private slots:
    void keepAlive();
    // Each slot ending in _data fills the rows that QTest feeds, one run per row, to the slot of
    // the same name without the suffix.
    void connectionEnd_data();
    void connectionEnd();
    void statuses_data();
    void statuses();
    void head();
    void answerLargerThanSocketBuffer();
    void desktopRequests();
    void headerTimeout_data();
    void headerTimeout();
    void idleTimeout();
    void concurrentClients();
    void connectionCap();
    void idleConnectionsMakeRoom();
    void connectionsPerClient();
    void portTaken();
    void readerFactoryFails();
    void handlerThrows();
};

void TestHttpServer::keepAlive()
{
    RunningServer running(testOptions());
    BlockingClient client(running.port());
    QVERIFY(client.send(get("/192.0.2.8")));
    const auto first = client.read();
    QVERIFY(first);
    QCOMPARE(first->result_int(), 200);
    // Answers are framed by Content-Length, never by chunked encoding, so a client can find where
    // each answer ends.
    QCOMPARE(header(*first, "Content-Type"), std::string("text/html; charset=gbk"));
    QCOMPARE(header(*first, "Content-Length"), std::to_string(first->body().size()));
    QVERIFY(header(*first, "Transfer-Encoding").empty());
    QVERIFY(first->keep_alive());

    QVERIFY(client.send(get("/192.0.2.7?pi=3&ob=SLD&oo=ASC")));
    const auto second = client.read();
    QVERIFY(second);
    QCOMPARE(second->result_int(), 200);
    QVERIFY(second->body().find("101 - 120 of 120") != std::string::npos);

    // Two requests in one write: answered in order.
    QVERIFY(client.send(get("/192.0.2.7?pi=2") + get("/nowhere")));
    // The two answers must come back in request order: the pi=2 listing first ("51 - 100 of 120"),
    // then the 404.
    const auto third = client.read();
    const auto fourth = client.read();
    QVERIFY(third && fourth);
    QVERIFY(third->body().find("51 - 100 of 120") != std::string::npos);
    QCOMPARE(fourth->result_int(), 404);
    // Nothing more may arrive within 50 ms, so no request was answered twice.
    QVERIFY(client.quietFor(50ms));
}

void TestHttpServer::connectionEnd_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QByteArray>("connectionHeader");

    // Plain HTTP/1.1 stays open with no Connection header in the answer; HTTP/1.0 closes by
    // default. Each default is flipped by a Connection header, and the answer echoes the outcome.
    QTest::newRow("1.1") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << false
                         << QByteArray();
    QTest::newRow("1.1 close")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") << true
        << QByteArray("close");
    QTest::newRow("1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << true << QByteArray("close");
    QTest::newRow("1.0 keep-alive")
        << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false
        << QByteArray("keep-alive");
}

void TestHttpServer::connectionEnd()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, closes);
    QFETCH(QByteArray, connectionHeader);

    RunningServer running(testOptions());
    BlockingClient client(running.port());
    QVERIFY(client.send(bytes(request)));
    const auto reply = client.read();
    QVERIFY(reply);
    QCOMPARE(reply->result_int(), 200);
    QCOMPARE(header(*reply, "Connection"), bytes(connectionHeader));
    // A closing connection must end within 5 s. A persistent one must answer a second request on
    // the same socket.
    if (closes) {
        QVERIFY(client.waitClosed(5s));
    } else {
        QVERIFY(client.send(get("/192.0.2.8")));
        const auto again = client.read();
        QVERIFY(again);
        QCOMPARE(again->result_int(), 200);
    }
}

void TestHttpServer::statuses_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closes");

    // Rows marked false expect the same connection to serve another request after the error. Rows
    // marked true expect "Connection: close" and the socket closing.
    QTest::newRow("unknown path") << QByteArray("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                  << 404 << false;
    QTest::newRow("not an address")
        << QByteArray("GET /1.2.3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 404 << false;
    QTest::newRow("bad ob") << QByteArray("GET /192.0.2.7?ob=X HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                            << 400 << false;
    // A 3000-byte target gets 414 and the connection survives; the 20000-byte target further down
    // gets 414 and is closed.
    QTest::newRow("long target") << QByteArray("GET /" + QByteArray(3000, '1') +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                 << 414 << false;
    QTest::newRow("post")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc") << 405
        << false;
    QTest::newRow("delete") << QByteArray("DELETE /192.0.2.7 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                            << 405 << false;
    // The two body bytes must be consumed, or they would be taken as the start of the next request
    // and the follow-up GET would not get 200.
    QTest::newRow("small body on GET")
        << QByteArray("GET /192.0.2.8 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi")
        << 200 << false;
    QTest::newRow("garbage line") << QByteArray("GARBAGE\r\n\r\n") << 400 << true;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << 400 << true;
    QTest::newRow("bad version") << QByteArray("GET / HTTP/x.y\r\n\r\n") << 400 << true;
    QTest::newRow("control in target")
        << QByteArray("GET /\x01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400 << true;
    QTest::newRow("bad header line")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nNo colon\r\n\r\n") << 400 << true;
    QTest::newRow("chunked body") << QByteArray(
                                         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                                         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                                  << 501 << true;
    // Only 5000 of the announced 100000 bytes are sent, so the 413 must come without waiting for
    // the rest of the body.
    QTest::newRow("large body")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n" +
                      QByteArray(5000, 'x'))
        << 413 << true;
    QTest::newRow("large header") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " +
                                                QByteArray(9000, 'a') + "\r\n\r\n")
                                  << 431 << true;
    QTest::newRow("huge target") << QByteArray("GET /" + QByteArray(20000, '1') +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                 << 414 << true;
    QTest::newRow("many headers") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                                QByteArray("X-A: b\r\n").repeated(2000) + "\r\n")
                                  << 431 << true;
}

void TestHttpServer::statuses()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closes);

    RunningServer running(testOptions());
    BlockingClient client(running.port());
    QVERIFY(client.send(bytes(request)));
    const auto reply = client.read();
    QVERIFY(reply);
    QCOMPARE(reply->result_int(), status);
    // Every answer, error answers included, carries a Content-Length equal to its body size.
    QCOMPARE(header(*reply, "Content-Length"), std::to_string(reply->body().size()));
    // Every 405 must name the allowed methods.
    if (status == 405)
        QCOMPARE(header(*reply, "Allow"), std::string("GET, HEAD"));
    if (closes) {
        QCOMPARE(header(*reply, "Connection"), std::string("close"));
        QVERIFY(client.waitClosed(5s));
    } else {
        QVERIFY(client.send(get("/192.0.2.8")));
        const auto next = client.read();
        QVERIFY(next);
        QCOMPARE(next->result_int(), 200);
    }
}

void TestHttpServer::head()
{
    RunningServer running(testOptions());
    BlockingClient client(running.port());
    QVERIFY(client.send(get("/192.0.2.7")));
    const auto full = client.read();
    QVERIFY(full);
    QVERIFY(client.send("HEAD /192.0.2.7 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // read(true) is used for answers to HEAD, whose Content-Length announces a body that never
    // comes.
    const auto head = client.read(true);
    QVERIFY(head);
    QCOMPARE(head->result_int(), 200);
    // The HEAD answer announces the length of the body that the matching GET returned.
    QCOMPARE(header(*head, "Content-Length"), std::to_string(full->body().size()));
    // No body came: the next answer starts right after the header.
    QVERIFY(client.pending().empty());
    QVERIFY(client.send(get("/nowhere")));
    const auto after = client.read();
    QVERIFY(after);
    QCOMPARE(after->result_int(), 404);
}

void TestHttpServer::answerLargerThanSocketBuffer()
{
    RunningServer running(testOptions());
    BlockingClient client(running.port());
    QVERIFY(client.send(get("/big")));
    // The long 30 s limit covers receiving the 24 MiB body.
    const auto big = client.read(false, 30s);
    QVERIFY(big);
    QCOMPARE(big->body().size(), bigBody().size());
    QVERIFY(big->body() == bigBody());
    // The connection goes on after the answer that left in parts, also for a mere header.
    QVERIFY(client.send("HEAD /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + get("/192.0.2.8")));
    // HEAD on /big and a GET are sent in one write. The HEAD header must announce the full 24 MiB,
    // and the GET answer must follow directly after it.
    const auto head = client.read(true);
    QVERIFY(head);
    QCOMPARE(header(*head, "Content-Length"), std::to_string(bigBody().size()));
    const auto after = client.read();
    QVERIFY(after);
    QCOMPARE(after->result_int(), 200);
    QVERIFY(client.quietFor(50ms));
}

void TestHttpServer::desktopRequests()
{
    RunningServer running(testOptions());
    BlockingClient client(running.port());
    // Header lines shaped like those of a desktop client: a port in Host, a Content-Type on a GET,
    // and its own Accept and User-Agent. They are shared by every request below.
    const std::string common = " HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:8470\r\n"
                               "Accept: text/html, */*\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

    QVERIFY(client.send("GET /192.0.2.8" + common + "\r\n"));
    const auto first = client.read();
    QVERIFY(first);
    QCOMPARE(first->result_int(), 200);
    // marker_reader pulls the total and the listed names out of the HTML answer.
    marker_reader::Reading reading = marker_reader::read(first->body());
    QCOMPARE(reading.total, std::string("3"));
    // Names are compared as raw bytes, in the gbk encoding the Content-Type names.
    QCOMPARE(reading.names,
             (std::vector<std::string>{"a.example", "\xD6\xD0\xB9\xFA.cn", "b.example"}));

    QVERIFY(client.send("GET /192.0.2.7?pi=2&ob=SLD&oo=ASC" + common + "Cookie: a=b\r\n\r\n"));
    const auto second = client.read();
    QVERIFY(second);
    reading = marker_reader::read(second->body());
    QCOMPARE(reading.total, std::string("120"));
    // Page 2 holds 50 of the 120 names; in ascending order it begins with host1051.
    QCOMPARE(int(reading.names.size()), 50);
    QCOMPARE(reading.names.front(), std::string("host1051.example.com"));

    // A negative page is clamped to page 1, whose first name is host1001.
    QVERIFY(client.send("GET /192.0.2.7?pi=-5&ob=SLD&oo=ASC" + common + "\r\n"));
    const auto clamped = client.read();
    QVERIFY(clamped);
    QCOMPARE(marker_reader::read(clamped->body()).names.front(),
             std::string("host1001.example.com"));

    // The location path takes the address from the IP query parameter and answers with plain text
    // instead of HTML.
    QVERIFY(client.send("GET /doorway/cgi-bin/getclientip.asp?IP=192.0.2.8" + common + "\r\n"));
    const auto location = client.read();
    QVERIFY(location);
    QCOMPARE(location->result_int(), 200);
    QCOMPARE(header(*location, "Content-Type"), std::string("text/plain; charset=gbk"));
    QCOMPARE(location->body(), std::string("where:192.0.2.8"));
}

void TestHttpServer::headerTimeout_data()
{
    // afterRequest completes one request first, so the timed part starts on a kept-alive
    // connection. start holds the bytes sent first. trickle keeps sending one more byte every 20
    // ms.
    QTest::addColumn<bool>("afterRequest");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("trickle");

    const QByteArray half = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // No byte at all: the header time runs from the connect.
    QTest::newRow("silent") << false << QByteArray() << false;
    QTest::newRow("half a header") << false << half << false;
    QTest::newRow("trickle") << false << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                             << true;
    // A kept-alive connection has the idle time until a byte comes, then the header time.
    QTest::newRow("half a header, kept alive") << true << half << false;
    // A single "G" begins a new request on a kept-alive connection, which moves it from idle time
    // to header time.
    QTest::newRow("trickle, kept alive") << true << QByteArray("G") << true;
}

void TestHttpServer::headerTimeout()
{
    QFETCH(bool, afterRequest);
    QFETCH(QByteArray, start);
    QFETCH(bool, trickle);

    ServerOptions options = testOptions();
    options.headerTimeout = 300ms;
    RunningServer running(options);
    // Timing starts before connecting; for kept-alive rows it restarts once the first answer has
    // been read.
    auto began = std::chrono::steady_clock::now();
    BlockingClient client(running.port());
    if (afterRequest) {
        QVERIFY(client.send(get("/192.0.2.8")));
        QVERIFY(client.read());
        began = std::chrono::steady_clock::now();
    }
    QVERIFY(client.send(bytes(start)));
    bool closed = false;
    // The loop gives up after 250 rounds of 20 ms, about 5 s. A failed send counts as closed,
    // because the server may already have shut the socket.
    if (trickle) {
        // A header byte every 20 ms would never end it; the header time does.
        for (int i = 0; i < 250 && !closed; ++i)
            closed = !client.send("X") || client.waitClosed(20ms);
    } else {
        closed = client.waitClosed(5s);
    }
    QVERIFY(closed);
    // The server must not close before nearly the full 300 ms header time.
    QVERIFY(std::chrono::steady_clock::now() - began >= 290ms);
    QVERIFY(client.pending().empty()); // closed without an answer
}

void TestHttpServer::idleTimeout()
{
    ServerOptions options = testOptions();
    options.idleTimeout = 500ms;
    options.headerTimeout = 100ms; // not what a waiting connection gets
    RunningServer running(options);
    BlockingClient client(running.port());
    QVERIFY(client.send(get("/")));
    QVERIFY(client.read());
    // Idle time counts from the answer, not from the connect.
    const auto answered = std::chrono::steady_clock::now();
    QVERIFY(client.waitClosed(5s));
    // Closing no earlier than about 500 ms shows that the idle time, not the 100 ms header time,
    // applied while the connection waited.
    QVERIFY(std::chrono::steady_clock::now() - answered >= 490ms);
}

void TestHttpServer::concurrentClients()
{
    RunningServer running(testOptions());
    // 50 clients with 6 requests each must give 300 good answers.
    constexpr int kClients = 50;
    constexpr int kRequests = 6;
    std::atomic<int> good{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // Each client thread keeps one connection for all of its requests and records each outcome
        // under the mutex. All checks run in the test thread after the joins.
        clients.emplace_back([&, c] {
            try {
                BlockingClient client(running.port());
                for (int r = 0; r < kRequests; ++r) {
                    // Listing pages cycle through 1 to 3. For example, client 4 at request 1 asks
                    // for page (4 + 1) % 3 + 1 = 3.
                    const int page = (c + r) % 3 + 1;
                    // Every third request asks for a location. It uses an address that ends in the
                    // client's number, so an answer that crossed between clients would not match.
                    const bool location = r % 3 == 2;
                    const std::string ip = "198.51.100." + std::to_string(c);
                    client.send(get(location ? "/doorway/cgi-bin/getclientip.asp?IP=" + ip
                                             : "/192.0.2.7?pi=" + std::to_string(page)));
                    const auto reply = client.read();
                    // For page 3 the expected text is (3 - 1) * 50 + 1 = 101 to min(150, 120) =
                    // 120, that is "101 - 120 of 120".
                    const std::string expected =
                        location ? "where:" + ip
                                 : std::to_string((page - 1) * 50 + 1) + " - " +
                                       std::to_string(std::min(page * 50, 120)) + " of 120";
                    if (reply && reply->result_int() == 200 &&
                        reply->body().find(expected) != std::string::npos) {
                        ++good;
                    } else {
                        std::lock_guard lock(failuresMutex);
                        failures.push_back("client " + std::to_string(c) + " request " +
                                           std::to_string(r));
                    }
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(failuresMutex);
                failures.push_back(e.what());
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    // Only the first recorded failure is shown in the message.
    QVERIFY2(failures.empty(), failures.empty() ? "" : failures.front().c_str());
    QCOMPARE(good.load(), kClients * kRequests);
}

void TestHttpServer::connectionCap()
{
    ServerOptions options = testOptions();
    options.maxConnections = 2;
    // The long grace keeps the two half-sent requests holding their slots for the whole test.
    options.headerGrace = 60s;
    RunningServer running(options);
    // Two clients within their first header's grace hold both slots...
    auto first = std::make_unique<BlockingClient>(running.port());
    // first is held through a unique_ptr so its socket can be closed mid-test by reset().
    BlockingClient second(running.port());
    QVERIFY(first->send("GET / HTTP/1.1\r\n"));
    QVERIFY(second.send("GET / HTTP/1.1\r\n"));
    // ...so the third waits in the backlog...
    BlockingClient third(running.port());
    QVERIFY(third.send(get("/192.0.2.8")));
    // While both slots are held, the third client gets no bytes at all within 300 ms.
    QVERIFY(third.quietFor(300ms));
    // ...and is served once one of them goes.
    first.reset();
    // Only after first is reset, which closes its socket, is the third client's request served.
    const auto reply = third.read();
    QVERIFY(reply);
    QCOMPARE(reply->result_int(), 200);
}

void TestHttpServer::idleConnectionsMakeRoom()
{
    ServerOptions options = testOptions();
    options.maxConnections = 3; // one slot is kept free while a connection can go
    options.headerGrace = 60s;
    RunningServer running(options);
    BlockingClient first(running.port());
    BlockingClient second(running.port());
    // After one full answer each, both connections only wait for their clients' next request.
    for (BlockingClient* client : {&first, &second}) {
        QVERIFY(client->send(get("/")));
        QVERIFY(client->read());
    }
    // Both only wait for their clients: the one idle longest makes room for a newcomer.
    BlockingClient third(running.port());
    QVERIFY(third.send(get("/192.0.2.8")));
    const auto reply = third.read();
    QVERIFY(reply);
    QCOMPARE(reply->result_int(), 200);
    // first was idle longest, so it is the one closed to admit the third client.
    QVERIFY(first.waitClosed(5s));
    // second keeps its connection and is still served.
    QVERIFY(second.send(get("/192.0.2.8")));
    const auto again = second.read();
    QVERIFY(again);
    QCOMPARE(again->result_int(), 200);
}

void TestHttpServer::connectionsPerClient()
{
    ServerOptions options = testOptions();
    options.maxConnectionsPerClient = 2;
    RunningServer running(options);
    BlockingClient first(running.port(), "127.0.0.2");
    BlockingClient second(running.port(), "127.0.0.2");
    BlockingClient third(running.port(), "127.0.0.2");
    BlockingClient other(running.port(), "127.0.0.3");
    QVERIFY(third.waitClosed(5s));
    for (BlockingClient* client : {&first, &second, &other}) {
        QVERIFY(client->send(get("/192.0.2.8")));
        const auto reply = client->read();
        QVERIFY(reply);
        QCOMPARE(reply->result_int(), 200);
    }
}

void TestHttpServer::portTaken()
{
    RunningServer running(testOptions());
    ServerOptions options = testOptions();
    options.port = running.port();
    HttpServer second(options, {}, routesHandler());
    try {
        // start() on a port already in use must throw std::system_error.
        second.start();
        QFAIL("a second server listened on a taken port");
    } catch (const std::system_error& e) {
        const std::string message = e.what();
        QVERIFY2(message.find("127.0.0.1:" + std::to_string(running.port())) != std::string::npos,
                 e.what());
        // The message names the address and port, and the error code is EADDRINUSE in the system
        // category.
        QCOMPARE(e.code(), std::error_code(EADDRINUSE, std::system_category()));
    }
}

void TestHttpServer::readerFactoryFails()
{
    std::atomic<int> calls{0};
    // The factory throws every time it is called and counts its calls.
    RunningServer running(testOptions(), [&calls]() -> std::unique_ptr<lookup::StoreReader> {
        ++calls;
        throw lookup::StoreError("database is locked");
    });
    BlockingClient client(running.port());
    QVERIFY(client.send(get("/192.0.2.8")));
    const auto listing = client.read();
    QVERIFY(listing);
    QCOMPARE(listing->result_int(), 503);
    // A store failure becomes a 503 whose body carries the error text.
    QVERIFY(listing->body().find("database is locked") != std::string::npos);
    // What needs no store is still answered.
    QVERIFY(client.send(get("/doorway/cgi-bin/getclientip.asp?IP=1.2.3.4")));
    // The location route needs no store reader, so it still answers 200.
    const auto location = client.read();
    QVERIFY(location);
    QCOMPARE(location->result_int(), 200);
    QVERIFY(calls.load() >= 2); // tried again, not given up for good
}

void TestHttpServer::handlerThrows()
{
    std::atomic<int> readers{0};
    ServerOptions options = testOptions();
    // Two workers bound how many readers a correct server may create.
    options.workers = 2;
    RunningServer running(options, [&readers] {
        ++readers;
        return std::make_unique<FixtureReader>(fixtureNames());
    });
    BlockingClient client(running.port());
    // Even requests succeed and odd ones throw. A throwing handler must give a 500 and leave the
    // connection usable, so all 20 requests go over one socket.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(client.send(get(i % 2 ? "/throw" : "/192.0.2.8")));
        const auto reply = client.read();
        QVERIFY(reply);
        QCOMPARE(reply->result_int(), i % 2 ? 500 : 200);
    }
    // One reader per worker thread and one for the socket thread's page cache, not one per
    // request.
    QVERIFY(readers.load() >= 1);
    // The upper bound is workers + 1, here 3, however many requests were made.
    QVERIFY(readers.load() <= options.workers + 1);
}

QTEST_APPLESS_MAIN(TestHttpServer)

#include "test_http_server.moc"
