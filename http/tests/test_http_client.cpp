/*
 * Tests HttpClient against a LoopbackHttpServer that plays queued ScriptedReply values in order
 * and records each request it receives. Each test enqueues replies, calls get(), and checks three
 * things: the body or the HttpError message, the exact request bytes the server saw, and how many
 * connections were accepted and closed. ProgressLog records the workBegin/work/workEnd signals and
 * compares them with a compact expected string from the data rows. Any test that makes
 * QCoreApplication::exit() run during a get() must call clearApplicationExit() before its next
 * get(), otherwise the client's event loop would return at once.
 */
#include "http/http_client.h"
#include "http/tests/loopback_http_server.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using After = ScriptedReply::After;

// Registers ScriptedReply with Qt's meta-type system, which QTest::addColumn<ScriptedReply> and
// QFETCH need for data-driven rows of this type.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// Progress events in the order they came: 'B' begin, 'W' work, 'E' end.
class ProgressLog
{
public:
    // The lambdas capture this, so the log must outlive every signal the client emits; the client
    // is passed as the context object, so the connections go away when the client is destroyed.
    explicit ProgressLog(HttpClient& client)
    {
        // In the rows below, max is 0 when the size is not known in advance (body read until
        // close, "0:12"), and positive for Content-Length or chunk sizes.
        QObject::connect(&client, &HttpClient::workBegin, &client, [this](qint64 max) {
            m_events.append({'B', max});
        });
        QObject::connect(&client, &HttpClient::work, &client, [this](qint64 count) {
            m_events.append({'W', count});
        });
        QObject::connect(&client, &HttpClient::workEnd, &client, [this] {
            m_events.append({'E', 0});
        });
    }

    // Checks the events against "max:last,max:last": one begin/end pair per entry, with work
    // counts rising within it, never above max (when known), the last one equal to last.
    QString mismatch(const QString& expected) const
    {
        // An empty expectation means no begin/end pair at all, as for 204 or a failure before any
        // body. It is handled separately because splitting an empty string would give one empty
        // segment, and that segment would demand begin(0).
        const QStringList segments = expected.isEmpty() ? QStringList() : expected.split(',');
        qsizetype i = 0;
        for (const QString& segment : segments) {
            // For "10:3", max is 10 and last is 3, so the log must hold a begin(10), rising work
            // counts ending at 3, then an end.
            const qint64 max = segment.section(':', 0, 0).toLongLong();
            const qint64 last = segment.section(':', 1, 1).toLongLong();
            // i walks m_events across all segments, so each begin must follow the previous
            // segment's end directly.
            if (i >= m_events.size() || m_events[i].kind != 'B' || m_events[i].value != max) {
                return QStringLiteral("expected begin(%1) at %2 in %3").arg(max).arg(i).arg(text());
            }
            ++i;
            // previous starts at 0, so the first count must be above 0. A segment with no work
            // events passes only if last is 0.
            qint64 previous = 0;
            while (i < m_events.size() && m_events[i].kind == 'W') {
                const qint64 count = m_events[i].value;
                // Counts must rise strictly; a repeated count fails. With max 0 the upper check is
                // skipped, so "0:12" accepts any rising counts that end at 12.
                if (count <= previous || (max > 0 && count > max)) {
                    return QStringLiteral("bad work count at %1 in %2").arg(i).arg(text());
                }
                previous = count;
                ++i;
            }
            // A failed body still ends with this check. "10:3" (connection closed after 3 of 10
            // bytes) requires an end after the last work count of 3.
            if (previous != last) {
                return QStringLiteral("last work %1, expected %2 in %3")
                    .arg(previous)
                    .arg(last)
                    .arg(text());
            }
            if (i >= m_events.size() || m_events[i].kind != 'E') {
                return QStringLiteral("expected end at %1 in %2").arg(i).arg(text());
            }
            ++i;
        }
        // Events left after the last expected segment, such as a second begin, are a mismatch too.
        if (i != m_events.size()) {
            return QStringLiteral("unexpected events after %1 in %2").arg(i).arg(text());
        }
        return {};
    }

    // Renders the log as kind plus value, e.g. "B10 W3 W10 E0", for the failure messages above.
    QString text() const
    {
        QStringList parts;
        for (const Event& event : m_events) {
            parts << QString(QChar(event.kind)) + QString::number(event.value);
        }
        return parts.join(' ');
    }

private:
    // kind is 'B', 'W' or 'E'; value is the begin's max, the work count, or 0 for an end.
    struct Event
    {
        char kind;
        qint64 value;
    };
    QList<Event> m_events;
};

// The order of cookies with the same path is the store's affair: sorts them within the line.
QByteArray sortedCookies(QByteArray request)
{
    // Only the first Cookie header is touched. start points at the CR before it, so start + 10
    // skips the ten bytes of "\r\nCookie: ". A request without the header comes back unchanged.
    const qsizetype start = request.indexOf("\r\nCookie: ");
    if (start >= 0) {
        const qsizetype from = start + 10;
        const qsizetype end = request.indexOf("\r\n", from);
        // Each cookie is trimmed before sorting, so "sid=abc; lang=zh" becomes the list "lang=zh",
        // "sid=abc".
        QByteArrayList cookies = request.mid(from, end - from).split(';');
        for (QByteArray& cookie : cookies) {
            cookie = cookie.trimmed();
        }
        std::sort(cookies.begin(), cookies.end());
        // They are rejoined with "; ", the separator expectedRequest uses, so QCOMPARE sees the
        // whole request as a single byte string.
        request.replace(from, end - from, cookies.join("; "));
    }
    return request;
}

// Runs a get() that must fail and returns its message.
QString failureOf(HttpClient& client, const QByteArray& url)
{
    // Only HttpError is caught; SilentAbort and any other exception leave through the caller. A
    // success is turned into a marker string, so that QCOMPARE against the expected message shows
    // the body size.
    try {
        const QByteArray body = client.get(url);
        return QStringLiteral("<no failure; body of %1 bytes>").arg(body.size());
    } catch (const HttpError& error) {
        return error.message();
    }
}

// After QCoreApplication::exit() every new event loop would return at once; running the
// application loop once clears that state for the tests that follow.
void clearApplicationExit()
{
    // The queued quit runs on the first pass of exec(), so exec() returns at once and the pending
    // exit state is consumed.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes_data();
    void requestBytes();
    void hostWithoutPortForPort80_data();
    void hostWithoutPortForPort80();
    void badUrls_data();
    void badUrls();
    void cookiesGoBack();
    void cookiesDisabled();
    void keptConnectionIsReused();
    void connectionNotReused_data();
    void connectionNotReused();
    void staleConnection_data();
    void staleConnection();
    void bodies_data();
    void bodies();
    void failures_data();
    void failures();
    void redirectNotFollowed();
    void socketErrors_data();
    void socketErrors();
    void exitWhileWaitingIsSilent();
    void destroyedWhileWaiting();
    void timeoutOnSilentServer();
    void handlerFailureReachesCaller();
    void nestedGetRefused();
};

void TestHttpClient::requestBytes_data()
{
    // Each row pairs the path appended to the base URL with the request-target the client must
    // write. An empty path becomes "/", and a query alone gets a leading "/".
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("listing page") << QByteArray("/1.2.3.4?pi=2&ob=SLD&oo=ASC")
                                  << QByteArray("/1.2.3.4?pi=2&ob=SLD&oo=ASC");
    QTest::newRow("location query") << QByteArray("/doorway/cgi-bin/getclientip.asp?IP=10.0.0.1")
                                    << QByteArray("/doorway/cgi-bin/getclientip.asp?IP=10.0.0.1");
    QTest::newRow("site root") << QByteArray("") << QByteArray("/");
    QTest::newRow("query without path") << QByteArray("?a=b") << QByteArray("/?a=b");
    // Existing escapes are passed through as they are, even the malformed "%zz"; only the raw
    // bytes below are encoded.
    QTest::newRow("percent stays") << QByteArray("/a%20b%zz") << QByteArray("/a%20b%zz");
    QTest::newRow("space") << QByteArray("/1.2.3.4 x") << QByteArray("/1.2.3.4%20x");
    // CR and LF are percent-encoded, so the path stays on the request line and cannot add header
    // lines or a second request.
    QTest::newRow("CR LF injection") << QByteArray("/1.2.3.4\r\nX-Evil: 1\r\n\r\nGET /")
                                     << QByteArray("/1.2.3.4%0D%0AX-Evil:%201%0D%0A%0D%0AGET%20/");
    QTest::newRow("bare LF") << QByteArray("/a\nb") << QByteArray("/a%0Ab");
    // The explicit length 7 keeps the embedded NUL and the bytes after it; the char-pointer
    // constructor alone would stop at the NUL.
    QTest::newRow("tab, NUL and DEL")
        << QByteArray("/a\tb\0c\x7f", 7) << QByteArray("/a%09b%00c%7F");
    // '#' is encoded instead of cutting the target, so the text after it still reaches the server.
    QTest::newRow("fragment mark") << QByteArray("/a#b") << QByteArray("/a%23b");
    QTest::newRow("GBK bytes") << QByteArray("/\xb2\xe2\xca\xd4") << QByteArray("/%B2%E2%CA%D4");
}

void TestHttpClient::requestBytes()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, target);
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("x"));
    HttpClient client;

    QCOMPARE(client.get(server.baseUrl() + path), QByteArray("x"));
    QCOMPARE(server.requestCount(), 1);
    // expectedRequest builds the whole request the client should send for that target, so headers
    // are checked along with the request line.
    QCOMPARE(server.request(0), server.expectedRequest(target));
}

void TestHttpClient::hostWithoutPortForPort80_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("default port") << QByteArray("http://127.0.0.1/p");
    QTest::newRow("explicit :80") << QByteArray("http://127.0.0.1:80/p");
    QTest::newRow("scheme in capitals") << QByteArray("HTTP://127.0.0.1/p");
}

void TestHttpClient::hostWithoutPortForPort80()
{
    QFETCH(QByteArray, url);
    // The server is created inside try because its constructor throws std::runtime_error when port
    // 80 cannot be bound, for example without privileges; the test is then skipped.
    std::unique_ptr<LoopbackHttpServer> server;
    try {
        server = std::make_unique<LoopbackHttpServer>(80);
    } catch (const std::runtime_error&) {
        QSKIP("port 80 on 127.0.0.1 is not available here");
    }
    server->enqueue(ScriptedReply::ok("x"));
    HttpClient client;

    QCOMPARE(client.get(url), QByteArray("x"));
    // All three URL forms must give a Host header without ":80", including the explicit port and
    // the upper-case scheme.
    QCOMPARE(server->request(0), expectedRequest("/p", "127.0.0.1"));
}

void TestHttpClient::badUrls_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("message");

    // An empty host, or one holding CR LF or a space, is reported with the same message as a
    // failed name lookup.
    const QString hostNotFound = QStringLiteral("Socket Error # 11001\r\nHost not found.");
    QTest::newRow("https") << QByteArray("https://127.0.0.1/")
                           << QStringLiteral("Unknown Protocol");
    QTest::newRow("no scheme") << QByteArray("127.0.0.1/") << QStringLiteral("Unknown Protocol");
    QTest::newRow("empty host") << QByteArray("http:///x") << hostNotFound;
    QTest::newRow("CR LF in host") << QByteArray("http://a\r\nX: y/") << hostNotFound;
    QTest::newRow("space in host") << QByteArray("http://a b/") << hostNotFound;
    // 65536 is one past the largest TCP port. The message echoes the port text as written, so "8x"
    // appears as it is.
    QTest::newRow("port too large")
        << QByteArray("http://127.0.0.1:65536/") << QStringLiteral("Invalid Port Number: 65536");
    QTest::newRow("port not a number")
        << QByteArray("http://127.0.0.1:8x/") << QStringLiteral("Invalid Port Number: 8x");
}

void TestHttpClient::badUrls()
{
    QFETCH(QByteArray, url);
    QFETCH(QString, message);
    HttpClient client;
    QCOMPARE(failureOf(client, url), message);
}

// The first answer sets cookies through both Set-Cookie and a lower-case set-cookie2 header, and
// one of them is scoped to /elsewhere.
void TestHttpClient::cookiesGoBack()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("one", "Set-Cookie: sid=abc; Path=/\r\n"
                                            "set-cookie2: lang=zh\r\n"
                                            "Set-Cookie: other=1; Path=/elsewhere\r\n"));
    server.enqueue(ScriptedReply::ok("two"));
    server.enqueue(ScriptedReply::ok("three", "Set-Cookie: sid=def; Path=/\r\n"));
    server.enqueue(ScriptedReply::ok("four"));
    HttpClient client;

    QCOMPARE(client.get(server.baseUrl() + "/1.2.3.4"), QByteArray("one"));
    // The first request carries no Cookie header, because the store is still empty when it is
    // sent.
    QCOMPARE(server.request(0), server.expectedRequest("/1.2.3.4"));
    QCOMPARE(client.get(server.baseUrl() + "/5.6.7.8?pi=2"), QByteArray("two"));
    // The /elsewhere cookie is left out for /5.6.7.8. The two cookies scoped to "/" are sorted,
    // because their order on the line is the store's choice.
    QCOMPARE(sortedCookies(server.request(1)),
             server.expectedRequest("/5.6.7.8?pi=2", "lang=zh; sid=abc"));
    // A later answer replaces the value.
    QCOMPARE(client.get(server.baseUrl() + "/x"), QByteArray("three"));
    QCOMPARE(client.get(server.baseUrl() + "/x"), QByteArray("four"));
    // Request 3 is the fetch after "three", so it shows sid=def replacing sid=abc while lang=zh is
    // kept.
    QCOMPARE(sortedCookies(server.request(3)), server.expectedRequest("/x", "lang=zh; sid=def"));

    // Another client has a store of its own.
    HttpClient fresh;
    server.enqueue(ScriptedReply::ok("five"));
    QCOMPARE(fresh.get(server.baseUrl() + "/x"), QByteArray("five"));
    QCOMPARE(server.request(4), server.expectedRequest("/x"));
}

void TestHttpClient::cookiesDisabled()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("one", "Set-Cookie: sid=abc\r\n"));
    server.enqueue(ScriptedReply::ok("two"));
    HttpClient client;
    // With cookies off, the Set-Cookie of "one" is ignored, so request 1 matches a plain request
    // with no Cookie header.
    client.setCookiesEnabled(false);

    QCOMPARE(client.get(server.baseUrl() + "/a"), QByteArray("one"));
    QCOMPARE(client.get(server.baseUrl() + "/a"), QByteArray("two"));
    QCOMPARE(server.request(1), server.expectedRequest("/a"));
}

void TestHttpClient::keptConnectionIsReused()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("first"));
    server.enqueue(ScriptedReply::ok("second"));
    server.enqueue(ScriptedReply::ok("third"));
    HttpClient client;

    QCOMPARE(client.get(server.baseUrl() + "/a"), QByteArray("first"));
    QCOMPARE(client.get(server.baseUrl() + "/b"), QByteArray("second"));
    // Processing pending events between fetches must not close the kept connection; the three
    // counts below show one connection that neither side closed.
    QCoreApplication::processEvents(); // idle time between queries changes nothing
    QCOMPARE(client.get(server.baseUrl() + "/c"), QByteArray("third"));
    QCOMPARE(server.acceptedConnections(), 1);
    QCOMPARE(server.requestCount(), 3);
    QCOMPARE(server.peerClosedConnections(), 0);
}

void TestHttpClient::connectionNotReused_data()
{
    // Each row is a first answer after which the connection must not be reused. With "Connection:
    // Close" and KeepOpen, the client has to drop the connection itself, since the server leaves
    // it open.
    QTest::addColumn<ScriptedReply>("first");

    QTest::newRow("Connection: close")
        << ScriptedReply::ok("a", "Connection: Close\r\n", After::KeepOpen);
    QTest::newRow("HTTP/1.0") << ScriptedReply::raw(
        "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na");
    QTest::newRow("read until close")
        << ScriptedReply::raw("HTTP/1.1 200 OK\r\n\r\na", After::Close);
    QTest::newRow("server closes after the answer") << ScriptedReply::ok("a", {}, After::Close);
    // Bytes after the declared body mark the connection as unusable, so the client does not read
    // them as the next answer.
    QTest::newRow("bytes beyond the answer")
        << ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200 OK\r\n");
    QTest::newRow("failed answer")
        << ScriptedReply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

void TestHttpClient::connectionNotReused()
{
    QFETCH(ScriptedReply, first);
    LoopbackHttpServer server;
    server.enqueue(first);
    server.enqueue(ScriptedReply::ok("b"));
    HttpClient client;

    // Only the "failed answer" row throws; the 404 check runs in its place. Every row then has to
    // open a second connection for "b".
    try {
        QCOMPARE(client.get(server.baseUrl() + "/"), QByteArray("a"));
    } catch (const HttpError& error) {
        QCOMPARE(error.message(), QStringLiteral("HTTP/1.1 404 Not Found"));
    }
    QCOMPARE(client.get(server.baseUrl() + "/"), QByteArray("b"));
    QCOMPARE(server.acceptedConnections(), 2);
    QCOMPARE(server.requestCount(), 2);
}

void TestHttpClient::staleConnection_data()
{
    QTest::addColumn<QList<ScriptedReply>>("replies");
    QTest::addColumn<QString>("outcome"); // body, or the failure message
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("requests");

    // Row data: the second request meets a kept connection that the server closes without
    // answering. The server records that request too, which is why the retry row counts 3 requests
    // on 2 connections.
    QTest::newRow("retried once on a new connection")
        << QList<ScriptedReply>{ScriptedReply::ok("one"), ScriptedReply::closeWithoutAnswer(),
                                ScriptedReply::ok("two")}
        << QStringLiteral("two") << 2 << 3;
    // The retry also meets a silent close. The fetch then fails without a third connection, so at
    // most one retry is made.
    QTest::newRow("only once") << QList<ScriptedReply>{ScriptedReply::ok("one"),
                                                       ScriptedReply::closeWithoutAnswer(),
                                                       ScriptedReply::closeWithoutAnswer()}
                               << QStringLiteral("Connection Closed Gracefully.") << 2 << 3;
    // The status line arrived before the close, so the close is reported as a failure and no new
    // connection is opened.
    QTest::newRow("no retry once the answer began")
        << QList<ScriptedReply>{ScriptedReply::ok("one"),
                                ScriptedReply::raw("HTTP/1.1 200 OK\r\n", After::Close)}
        << QStringLiteral("Connection Closed Gracefully.") << 1 << 2;
}

void TestHttpClient::staleConnection()
{
    QFETCH(QList<ScriptedReply>, replies);
    QFETCH(QString, outcome);
    QFETCH(int, connections);
    QFETCH(int, requests);
    LoopbackHttpServer server;
    for (const ScriptedReply& reply : replies) {
        server.enqueue(reply);
    }
    HttpClient client;

    QCOMPARE(client.get(server.baseUrl() + "/p"), QByteArray("one"));
    QString result;
    try {
        result = QString::fromLatin1(client.get(server.baseUrl() + "/p"));
    } catch (const HttpError& error) {
        result = error.message();
    }
    QCOMPARE(result, outcome);
    QCOMPARE(server.acceptedConnections(), connections);
    QCOMPARE(server.requestCount(), requests);
    // Every recorded request, the retried one included, must equal the plain request, so a retry
    // sends exactly the same bytes.
    for (const QByteArray& request : server.requests()) {
        QCOMPARE(request, server.expectedRequest("/p"));
    }
}

void TestHttpClient::bodies_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("progress"); // see ProgressLog::mismatch

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // The body arrives in two writes 50 ms apart; progress may report 5 and then 10, but it must
    // end at 10 within a single begin/end pair.
    QTest::newRow("Content-Length in pieces")
        << ScriptedReply::raw(ok + "Content-Length: 10\r\n\r\n01234").then(50ms, "56789")
        << QByteArray("0123456789") << QStringLiteral("10:10");
    QTest::newRow("Content-Length, header in pieces") << ScriptedReply::raw("HTTP/1.1 2")
                                                             .then(30ms, "00 OK\r\nContent-")
                                                             .then(30ms, "Length: 3\r\n\r")
                                                             .then(30ms, "\nabc")
                                                      << QByteArray("abc") << QStringLiteral("3:3");
    // Each chunk gets its own begin/end pair with its size: 3, then 4 (its extension is ignored),
    // then hex "a", which is 10. The trailer line is accepted and left out of the body.
    QTest::newRow("chunked") << ScriptedReply::raw(ok + "Transfer-Encoding: chunked\r\n\r\n"
                                                        "3\r\nabc\r\n"
                                                        "4;ext=1\r\ndefg\r\n")
                                    .then(50ms, "a\r\n01234")
                                    .then(50ms, "56789\r\n0\r\nX-Trailer: t\r\n\r\n")
                             << QByteArray("abcdefg0123456789") << QStringLiteral("3:3,4:4,10:10");
    // The size line is split after "0"; joined, it reads "0c", which is 12, so the client must
    // buffer partial size lines.
    QTest::newRow("chunked, size line in pieces")
        << ScriptedReply::raw(ok + "Transfer-Encoding: chunked\r\n\r\n0")
               .then(30ms, "c\r\n")
               .then(30ms, "0123456789ab\r")
               .then(30ms, "\n0\r\n\r\n")
        << QByteArray("0123456789ab") << QStringLiteral("12:12");
    QTest::newRow("read until close")
        << ScriptedReply::raw(ok + "\r\nfirst ", After::Close).then(50ms, "second")
        << QByteArray("first second") << QStringLiteral("0:12");
    QTest::newRow("HTTP/1.0 until close")
        << ScriptedReply::raw("HTTP/1.0 200 OK\r\n\r\nold", After::Close) << QByteArray("old")
        << QStringLiteral("0:3");
    // A 204 and a zero Content-Length yield an empty body and no progress signals at all.
    QTest::newRow("204") << ScriptedReply::raw("HTTP/1.1 204 No Content\r\n\r\n") << QByteArray()
                         << QString();
    QTest::newRow("Content-Length 0")
        << ScriptedReply::raw(ok + "Content-Length: 0\r\n\r\n") << QByteArray() << QString();
    // Both 100 Continue interim answers, one of them with a header, are skipped before the 200 is
    // read.
    QTest::newRow("100 then 200") << ScriptedReply::raw("HTTP/1.1 100 Continue\r\n\r\n")
                                         .then(30ms, "HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n" +
                                                         ok + "Content-Length: 2\r\n\r\nhi")
                                  << QByteArray("hi") << QStringLiteral("2:2");
    QTest::newRow("LF line ends") << ScriptedReply::raw("HTTP/1.1 200 OK\nContent-Length: 3\n\nabc")
                                  << QByteArray("abc") << QStringLiteral("3:3");
    QTest::newRow("status without reason")
        << ScriptedReply::raw("HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nz") << QByteArray("z")
        << QStringLiteral("1:1");
    QTest::newRow("other 2xx")
        << ScriptedReply::raw("HTTP/1.1 203 Non-Authoritative\r\nContent-Length: 1\r\n\r\nz")
        << QByteArray("z") << QStringLiteral("1:1");
    // The explicit length 17 keeps the NUL. The body must come back byte for byte, with no
    // line-end or charset conversion despite the declared charset.
    const QByteArray binary("<b>\xb2\xe2</b>\r\n\0line\n\r", 17);
    QTest::newRow("bytes unchanged")
        << ScriptedReply::ok(binary, "Content-Type: text/html; charset=gb2312\r\n") << binary
        << QStringLiteral("17:17");
    // Lines with no colon, a space in the name, a control byte, or a folded continuation are
    // skipped without failing the fetch.
    QTest::newRow("odd header lines skipped")
        << ScriptedReply::raw(ok + "no colon here\r\n"
                                   "Bad Name: x\r\n"
                                   "X-Ctl: a\x01z\r\n"
                                   "X-Folded: a\r\n b\r\n"
                                   "Content-Length: 2\r\n\r\nok")
        << QByteArray("ok") << QStringLiteral("2:2");
    // "X-Long: " is 8 bytes, so the line is exactly 16384 bytes without its CR LF. That is
    // accepted, while 16385 bytes fails in failures_data.
    QTest::newRow("header line of 16384 bytes")
        << ScriptedReply::ok("long", "X-Long: " + QByteArray(16384 - 8, 'a') + "\r\n")
        << QByteArray("long") << QStringLiteral("4:4");
    // 2000 lines of 43 bytes each make 86000 bytes of header, which must still be accepted.
    QTest::newRow("many header lines")
        << ScriptedReply::ok(
               "many", QByteArray("X-Filler: 0123456789012345678901234567890\r\n").repeated(2000))
        << QByteArray("many") << QStringLiteral("4:4");
}

void TestHttpClient::bodies()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QByteArray, body);
    QFETCH(QString, progress);
    LoopbackHttpServer server;
    server.enqueue(reply);
    HttpClient client;
    // Declared after the client, so it is destroyed first, once the client has stopped emitting.
    const ProgressLog log(client);

    QCOMPARE(client.get(server.baseUrl() + "/p"), body);
    QCOMPARE(log.mismatch(progress), QString());
}

void TestHttpClient::failures_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("progress");

    const QString graceful = QStringLiteral("Connection Closed Gracefully.");
    const QString maxLine = QStringLiteral("Max line length exceeded.");

    // Any non-2xx status fails with the status line as the message, even after the body has been
    // read (progress "5:5").
    QTest::newRow("404 with body")
        << ScriptedReply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!")
        << QStringLiteral("HTTP/1.1 404 Not Found") << QStringLiteral("5:5");
    QTest::newRow("500 read until close")
        << ScriptedReply::raw("HTTP/1.0 500 Internal Server Error\r\n\r\noops", After::Close)
        << QStringLiteral("HTTP/1.0 500 Internal Server Error") << QStringLiteral("0:4");
    QTest::newRow("301 with Location")
        << ScriptedReply::raw("HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1/\r\n"
                              "Content-Length: 0\r\n\r\n")
        << QStringLiteral("HTTP/1.1 301 Moved Permanently") << QString();
    // A Location header makes even a 200 fail, though its body is still read.
    QTest::newRow("200 with Location")
        << ScriptedReply::raw(
               "HTTP/1.1 200 OK\r\nlocation: /elsewhere\r\nContent-Length: 2\r\n\r\nhi")
        << QStringLiteral("HTTP/1.1 200 OK") << QStringLiteral("2:2");
    QTest::newRow("304") << ScriptedReply::raw("HTTP/1.1 304 Not Modified\r\n\r\n")
                         << QStringLiteral("HTTP/1.1 304 Not Modified") << QString();
    QTest::newRow("401")
        << ScriptedReply::raw("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                              "Content-Length: 0\r\n\r\n")
        << QStringLiteral("HTTP/1.1 401 Unauthorized") << QString();
    QTest::newRow("101") << ScriptedReply::raw("HTTP/1.1 101 Switching Protocols\r\n\r\n")
                         << QStringLiteral("HTTP/1.1 101 Switching Protocols") << QString();
    // A status line that cannot be parsed becomes the message itself, and the body is still read.
    QTest::newRow("status line unreadable")
        << ScriptedReply::raw("ICY 200 OK\r\nContent-Length: 2\r\n\r\nhi")
        << QStringLiteral("ICY 200 OK") << QStringLiteral("2:2");
    QTest::newRow("status line with GBK reason")
        << ScriptedReply::raw("HTTP/1.1 404 \xce\xb4\xd5\xd2\xb5\xbd\r\nContent-Length: 0\r\n\r\n")
        << QStringLiteral("HTTP/1.1 404 未找到") << QString();
    QTest::newRow("closed before any byte")
        << ScriptedReply::closeWithoutAnswer() << graceful << QString();
    QTest::newRow("closed inside the status line")
        << ScriptedReply::raw("HTTP/1.1 20", After::Close) << graceful << QString();
    QTest::newRow("closed between header lines")
        << ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", After::Close) << graceful
        << QString();
    // A close inside a header line gives a different message for a 2xx ("Undefined situation")
    // than for a 404, which closes gracefully.
    QTest::newRow("closed inside a header line of a 2xx")
        << ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Len", After::Close)
        << QStringLiteral("Undefined situation") << QString();
    QTest::newRow("closed inside a header line of a 404")
        << ScriptedReply::raw("HTTP/1.1 404 Not Found\r\nContent-Len", After::Close) << graceful
        << QString();
    QTest::newRow("closed inside a Content-Length body")
        << ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", After::Close)
        << graceful << QStringLiteral("10:3");
    QTest::newRow("closed inside a chunk")
        << ScriptedReply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
                              After::Close)
        << graceful << QStringLiteral("5:2");
    // For a 404, a close inside the body still reports the status line and not the close; progress
    // stops at 3 of 10.
    QTest::newRow("closed inside the body of a 404")
        << ScriptedReply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nabc",
                              After::Close)
        << QStringLiteral("HTTP/1.1 404 Not Found") << QStringLiteral("10:3");
    // The server keeps the connection open but sends no more, so the fetch fails on the read time
    // limit.
    QTest::newRow("body of a 404 stalls")
        << ScriptedReply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nabc")
        << QStringLiteral("Read Timeout") << QStringLiteral("10:3");
    // "HTTP/1.1 200 " is 13 bytes, so 13 + 16372 = 16385 bytes: one past the line limit.
    QTest::newRow("status line over 16384 bytes")
        << ScriptedReply::raw("HTTP/1.1 200 " + QByteArray(16384 - 13 + 1, 'a') + "\r\n\r\n")
        << maxLine << QString();
    QTest::newRow("header line of 16385 bytes")
        << ScriptedReply::ok("x", "X-Long: " + QByteArray(16385 - 8, 'a') + "\r\n") << maxLine
        << QString();
    // No line end ever arrives while the connection stays open, so the fetch has to fail once the
    // length limit is passed, not wait for more.
    QTest::newRow("endless header line, connection open")
        << ScriptedReply::raw("HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(40000, 'a')) << maxLine
        << QString();
    // The line limit also applies to the headers of an interim 100 answer that would otherwise be
    // skipped.
    QTest::newRow("endless header line in a 100 Continue")
        << ScriptedReply::raw("HTTP/1.1 100 Continue\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n")
        << maxLine << QString();
}

void TestHttpClient::failures()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, message);
    QFETCH(QString, progress);
    LoopbackHttpServer server;
    server.enqueue(reply);
    HttpClient client;
    const ProgressLog log(client);

    QCOMPARE(failureOf(client, server.baseUrl() + "/p"), message);
    QCOMPARE(log.mismatch(progress), QString());

    // A failed fetch leaves the client fit for the next one, on a new connection.
    server.enqueue(ScriptedReply::ok("next"));
    QCOMPARE(client.get(server.baseUrl() + "/p"), QByteArray("next"));
    QCOMPARE(server.acceptedConnections(), 2);
}

void TestHttpClient::redirectNotFollowed()
{
    LoopbackHttpServer server;
    const QByteArray elsewhere = server.baseUrl() + "/elsewhere";
    server.enqueue(ScriptedReply::raw("HTTP/1.1 302 Found\r\nLocation: " + elsewhere +
                                      "\r\nContent-Length: 0\r\n\r\n"));
    server.enqueue(ScriptedReply::ok("must not be fetched"));
    HttpClient client;

    QCOMPARE(failureOf(client, server.baseUrl() + "/p"), QStringLiteral("HTTP/1.1 302 Found"));
    QCOMPARE(server.requestCount(), 1);
    // The second reply is still queued, showing that the client never requested the Location
    // target.
    QCOMPARE(server.pendingReplies(), 1);
}

void TestHttpClient::socketErrors_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("message");

    // A QVERIFY failure in a _data function fails the test before any row runs, so the
    // refused-port row always has a port behind it.
    QVERIFY(refusedPort() != 0);
    QTest::newRow("connection refused")
        << refusedBaseUrl() + "/p" << QStringLiteral("Socket Error # 10061\r\nConnection refused.");
    // The .invalid top-level name is reserved and never resolves, so the lookup fails without
    // depending on the network.
    QTest::newRow("host not found") << QByteArray("http://no-such-host.invalid/p")
                                    << QStringLiteral("Socket Error # 11001\r\nHost not found.");
}

void TestHttpClient::socketErrors()
{
    QFETCH(QByteArray, url);
    QFETCH(QString, message);
    HttpClient client;
    QSignalSpy begins(&client, &HttpClient::workBegin);
    QSignalSpy works(&client, &HttpClient::work);
    QSignalSpy ends(&client, &HttpClient::workEnd);

    QCOMPARE(failureOf(client, url), message);
    // A connection that never opens emits no progress signals at all, not even a begin/end pair.
    QCOMPARE(begins.count(), 0);
    QCOMPARE(works.count(), 0);
    QCOMPARE(ends.count(), 0);
}

void TestHttpClient::exitWhileWaitingIsSilent()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::neverAnswer());
    server.enqueue(ScriptedReply::ok("after"));
    HttpClient client;
    // Exits the application loop while get() waits on a server that never answers. The client then
    // throws SilentAbort instead of an HttpError.
    QTimer::singleShot(100ms, qApp, [] { QCoreApplication::exit(0); });

    QVERIFY_THROWS_EXCEPTION(SilentAbort, client.get(server.baseUrl() + "/p"));
    QVERIFY(server.waitForPeerClosed(1)); // the connection is dropped, not left hanging
    // Required before the next get(), whose loop would otherwise return at once because of the
    // earlier exit().
    clearApplicationExit();

    QCOMPARE(client.get(server.baseUrl() + "/p"), QByteArray("after"));
    QCOMPARE(server.acceptedConnections(), 2);
}

void TestHttpClient::destroyedWhileWaiting()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
    // Allocated on the heap because the slot below deletes it; nothing here touches client after
    // get() throws.
    auto* client = new HttpClient;
    // Destroyed from inside its own progress signal, in the middle of reading.
    QObject::connect(client, &HttpClient::work, client, [client] { delete client; });

    // The first work signal comes after 3 of 10 bytes. Deleting the client there must end get()
    // with SilentAbort and close the connection.
    QVERIFY_THROWS_EXCEPTION(SilentAbort, client->get(server.baseUrl() + "/p"));
    QVERIFY(server.waitForPeerClosed(1));
}

void TestHttpClient::timeoutOnSilentServer()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::neverAnswer());
    server.enqueue(ScriptedReply::ok("in time"));
    HttpClient client;
    // kListingLimits supplies the body bound. With these timing values, a server that sends
    // nothing ends the fetch with "Read Timeout", and the next fetch must still work.
    client.setLimits({kListingLimits.maxBodyBytes, 0ms, 300ms});

    QCOMPARE(failureOf(client, server.baseUrl() + "/p"), QStringLiteral("Read Timeout"));
    QVERIFY(server.waitForPeerClosed(1));
    QCOMPARE(client.get(server.baseUrl() + "/p"), QByteArray("in time"));
}

void TestHttpClient::handlerFailureReachesCaller()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("0123456789"));
    server.enqueue(ScriptedReply::ok("again"));
    HttpClient client;
    QSignalSpy ends(&client, &HttpClient::workEnd);
    bool thrown = false;
    // The flag makes only the first fetch throw, so the second get() below shows the client
    // recovers once a handler has thrown.
    QObject::connect(&client, &HttpClient::workBegin, &client, [&thrown] {
        if (!thrown) {
            thrown = true;
            throw HttpError(QStringLiteral("handler failed"));
        }
    });

    // The exception thrown inside the workBegin slot leaves get() as-is, with its own message.
    QCOMPARE(failureOf(client, server.baseUrl() + "/p"), QStringLiteral("handler failed"));
    QCOMPARE(ends.count(), 1); // the begin still gets its end
    QCOMPARE(client.get(server.baseUrl() + "/p"), QByteArray("again"));
}

void TestHttpClient::nestedGetRefused()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("outer"));
    HttpClient client;
    QString nested;
    // A get() started from inside workBegin fails at once with the message below, and sends
    // nothing, while the outer fetch completes.
    QObject::connect(&client, &HttpClient::workBegin, &client,
                     [&] { nested = failureOf(client, server.baseUrl() + "/inner"); });

    QCOMPARE(client.get(server.baseUrl() + "/outer"), QByteArray("outer"));
    QCOMPARE(nested, QStringLiteral("A request is already in progress."));
    // A count of 1 shows that the refused inner get() never sent "/inner".
    QCOMPARE(server.requestCount(), 1);
}

// The macro creates a QCoreApplication without a GUI, which qApp and QCoreApplication::exec() in
// clearApplicationExit rely on.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
