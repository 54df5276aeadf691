/*
 * Checks queryLocation against a scripted loopback HTTP server, and locationBoxText directly. The
 * query tests cover the body returned as is, the IP text appended and escaped, no cookies carried
 * over, failures giving nothing, and SilentAbort passing through a wait. The box-text tests use
 * the real byte and line limits.
 */
#include "common/app_error.h"
#include "common/gbk.h"
#include "host_tools/location_query.h"
#include "http/tests/loopback_http_server.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;
using After = ScriptedReply::After;

// Needed so ScriptedReply can serve as a QTest data column in failuresGiveNothing_data.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// The query path that the IP text is appended to in every request target below.
const QByteArray kPath = "/doorway/cgi-bin/getclientip.asp?IP=";

} // namespace

class TestLocationQuery : public QObject
{
    Q_OBJECT

private slots:
    void answerShownAsIs_data();
    void answerShownAsIs();
    void ipTextAppended_data();
    void ipTextAppended();
    void noCookiesBetweenQueries();
    void failuresGiveNothing_data();
    void failuresGiveNothing();
    void unreachableServers();
    void exitWhileWaitingPassesOn();
    void boxTextIsBounded_data();
    void boxTextIsBounded();
    void longAnswersThroughTheClient_data();
    void longAnswersThroughTheClient();
};

void TestLocationQuery::answerShownAsIs_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("plain text") << QByteArray("\xb1\xb1\xbe\xa9\xca\xd0 \xb5\xe7\xd0\xc5");
    QTest::newRow("markup kept") << QByteArray("<html><body><b>&lt;x&gt;</b></body></html>");
    QTest::newRow("line breaks kept") << QByteArray("line one\r\nline two\nline three\r\n");
    QTest::newRow("blanks kept") << QByteArray("  padded  \t");
    // An empty body is still an answer: the result has a value and compares equal to an empty
    // array.
    QTest::newRow("empty") << QByteArray();
}

void TestLocationQuery::answerShownAsIs()
{
    QFETCH(QByteArray, body);
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok(body, "Content-Type: text/html; charset=gb2312\r\n"));

    const std::optional<QByteArray> answer = queryLocation(server.baseUrl() + kPath, "1.2.3.4");
    QVERIFY(answer.has_value());
    QCOMPARE(*answer, body);
    // The client is released with its connection.
    QVERIFY(server.waitForPeerClosed(1));
}

void TestLocationQuery::ipTextAppended_data()
{
    QTest::addColumn<QByteArray>("ipText");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("address") << QByteArray("202.96.128.86") << kPath + "202.96.128.86";
    QTest::newRow("letters as typed") << QByteArray("abc.DEF") << kPath + "abc.DEF";
    // An empty IP text leaves the target as kPath alone.
    QTest::newRow("empty") << QByteArray() << kPath;
    // Blanks and line breaks could end the request line: they go out escaped.
    QTest::newRow("blank") << QByteArray("1.2.3.4 x") << kPath + "1.2.3.4%20x";
    QTest::newRow("CR LF") << QByteArray("1.2.3.4\r\nCookie: a=b")
                           << kPath + "1.2.3.4%0D%0ACookie:%20a=b";
}

void TestLocationQuery::ipTextAppended()
{
    QFETCH(QByteArray, ipText);
    QFETCH(QByteArray, target);
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("here"));

    QCOMPARE(queryLocation(server.baseUrl() + kPath, ipText), std::optional<QByteArray>("here"));
    QCOMPARE(server.requestCount(), 1);
    // The whole request is compared, so the escaping shown in target is checked byte for byte.
    QCOMPARE(server.request(0), server.expectedRequest(target));
}

void TestLocationQuery::noCookiesBetweenQueries()
{
    LoopbackHttpServer server;
    // The first answer sets a cookie. The second request must equal the plain expected request,
    // that is, carry no Cookie header.
    server.enqueue(ScriptedReply::ok("first", "Set-Cookie: sid=1; Path=/\r\n"));
    server.enqueue(ScriptedReply::ok("second"));

    QCOMPARE(queryLocation(server.baseUrl() + kPath, "1.1.1.1"),
             std::optional<QByteArray>("first"));
    QCOMPARE(queryLocation(server.baseUrl() + kPath, "1.1.1.1"),
             std::optional<QByteArray>("second"));
    QCOMPARE(server.request(1), server.expectedRequest(kPath + "1.1.1.1"));
    // Two accepted connections show that each query opened its own connection rather than reusing
    // one.
    QCOMPARE(server.acceptedConnections(), 2);
}

void TestLocationQuery::failuresGiveNothing_data()
{
    QTest::addColumn<ScriptedReply>("reply");

    QTest::newRow("404") << ScriptedReply::raw(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    QTest::newRow("redirect") << ScriptedReply::raw(
        "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("closed without answer") << ScriptedReply::closeWithoutAnswer();
    QTest::newRow("malformed") << ScriptedReply::raw("garbage\r\n\r\n", After::Close);
    QTest::newRow("never answers") << ScriptedReply::neverAnswer();
}

void TestLocationQuery::failuresGiveNothing()
{
    QFETCH(ScriptedReply, reply);
    LoopbackHttpServer server;
    server.enqueue(reply);
    // Queued so that a followed redirect would show up as a second request; requestCount of 1
    // proves it was not followed.
    server.enqueue(ScriptedReply::ok("a redirect must not be followed"));

    // The 500 ms bound keeps the never-answering row short instead of waiting for the default
    // bound.
    QCOMPARE(queryLocation(server.baseUrl() + kPath, "1.2.3.4", 500ms), std::nullopt);
    QCOMPARE(server.requestCount(), 1);
}

void TestLocationQuery::unreachableServers()
{
    // A refused port, an unresolvable reserved domain and an https URL all end in nothing rather
    // than an exception.
    QCOMPARE(queryLocation(refusedBaseUrl() + kPath, "1.2.3.4"), std::nullopt);
    QCOMPARE(queryLocation("http://no-such-host.invalid" + kPath, "1.2.3.4"), std::nullopt);
    QCOMPARE(queryLocation("https://127.0.0.1" + kPath, "1.2.3.4"), std::nullopt);
}

void TestLocationQuery::exitWhileWaitingPassesOn()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::neverAnswer());
    // While the query waits on a server that never answers, the application loop is told to exit
    // after 100 ms; the query must throw SilentAbort.
    QTimer::singleShot(100ms, qApp, [] { QCoreApplication::exit(0); });

    QVERIFY_THROWS_EXCEPTION(SilentAbort, queryLocation(server.baseUrl() + kPath, "1.2.3.4"));
    QVERIFY(server.waitForPeerClosed(1));

    // Later event loops would return at once after exit(); running the application loop once
    // clears that.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // The queued quit runs as soon as the loop starts, so this exec returns at once.
    QCoreApplication::exec();
}

void TestLocationQuery::boxTextIsBounded_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("shown");

    const QByteArray line = "\xb1\xb1\xbe\xa9\xca\xd0 \xb5\xe7\xd0\xc5 AS4134 203.0.113.0/24\r\n";
    QTest::newRow("short answer unchanged") << line << line;
    // 4096 bytes exactly: kept whole. One byte more is cut back to these 4096.
    const QByteArray atLimit(kLocationShownBytes, 'a');
    QTest::newRow("exactly at the byte limit") << atLimit << atLimit;
    QTest::newRow("one line over the byte limit")
        << QByteArray(kLocationShownBytes + 1, 'a') << atLimit;
    // 80 lines of 35 bytes are 2800 bytes, under the byte limit, so the line limit cuts them to 50
    // lines (1750 bytes).
    QTest::newRow("lines over the line limit")
        << line.repeated(kLocationShownLines + 30) << line.repeated(kLocationShownLines);
    QTest::newRow("exactly the line limit")
        << line.repeated(kLocationShownLines) << line.repeated(kLocationShownLines);
    // Two-byte characters from the first byte: the limit falls inside one.
    const QByteArray odd = "x" + QByteArray("\xd6\xd0").repeated(kLocationShownBytes);
    QTest::newRow("cut inside a GBK character") << odd << odd.left(kLocationShownBytes);
}

// What reaches the box: a bounded text, whose last character, if cut in two, is dropped by the
// conversion rather than shown as a stray byte.
void TestLocationQuery::boxTextIsBounded()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, shown);
    const QByteArray text = locationBoxText(answer);
    QCOMPARE(text, shown);
    // The half character left by the byte cut must vanish in the conversion, not show as a
    // replacement character.
    QVERIFY(!fromGbk(text).contains(QChar::ReplacementCharacter));
}

void TestLocationQuery::longAnswersThroughTheClient_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("shown");
    QTest::newRow("100 KiB: its start is shown") << qsizetype(100 * 1024) << true;
    QTest::newRow("1 MiB: the most the query reads") << qsizetype(1024 * 1024) << true;
    // 10 MB is over the fetch limit, so the query gives nothing instead of a cut answer.
    QTest::newRow("10 MB: fails silently") << qsizetype(10 * 1000 * 1000) << false;
}

void TestLocationQuery::longAnswersThroughTheClient()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, shown);
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok(QByteArray(size, 'z')));

    const std::optional<QByteArray> answer = queryLocation(server.baseUrl() + kPath, "1.2.3.4");
    QCOMPARE(answer.has_value(), shown);
    if (shown)
        QCOMPARE(*answer, QByteArray(kLocationShownBytes, 'z'));
}

QTEST_GUILESS_MAIN(TestLocationQuery)
#include "test_location_query.moc"
