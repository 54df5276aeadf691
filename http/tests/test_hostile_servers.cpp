// The HTTP client against servers that never stop, never answer or flood it: each fetch ends with
// its message, within a bound on the client's peak memory and on its time, both measured here.
// The bounds are loose: they tell a bounded client from one that grows with what it is sent.

#include "http/http_client.h"
#include "http/limits.h"
#include "http/tests/loopback_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <malloc.h>
#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ScriptedReply)

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Small enough for a quick test; the listing's own limit is the same code with a larger number.
constexpr qint64 kTestBodyLimit = 16 * kMiB;
const FetchLimits kTestLimits{kTestBodyLimit, 500ms, 0ms};

// Peak resident memory of this process since reset(), from the kernel's high-water mark.
class PeakMemory final
{
public:
    // False where the mark cannot be reset.
    static bool reset()
    {
        malloc_trim(0); // freed memory still resident would hide what a fetch takes anew
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }
    static qint64 residentBytes() { return statusField("VmRSS:"); }
    static qint64 peakBytes() { return statusField("VmHWM:"); }

private:
    static qint64 statusField(const QByteArray& name)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(name))
                return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        return -1;
    }
};

// Repeats block for ever (count < 0) or count times, then sends tail.
std::function<QByteArray()> repeat(QByteArray block, qint64 count = -1, QByteArray tail = {})
{
    auto left = std::make_shared<qint64>(count);
    return [block = std::move(block), tail = std::move(tail), left] {
        if (*left == 0) {
            *left = -2;
            return tail;
        }
        if (*left == -2)
            return QByteArray();
        if (*left > 0)
            --*left;
        return block;
    };
}

struct Measured
{
    QString outcome; // the failure's message, empty on success
    qint64 received = -1;
    qint64 milliseconds = 0;
    qint64 growth = 0; // peak resident memory over what the process held before
};

// One get() with its time and peak memory. A fetch that runs past twice the time bound or grows
// past twice the memory bound is ended from outside, so that an unbounded client fails the test
// instead of hanging it or exhausting the machine.
Measured measureFetch(HttpClient& client, const QByteArray& url, qint64 maxMilliseconds,
                      qint64 maxGrowth)
{
    Measured m;
    if (!PeakMemory::reset())
        return {QStringLiteral("<peak memory not measurable>")};
    const qint64 before = PeakMemory::residentBytes();
    QElapsedTimer clock;
    clock.start();
    QString stopped;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (clock.elapsed() > 2 * maxMilliseconds)
            stopped = QStringLiteral("<still running after %1 ms>").arg(clock.elapsed());
        else if (PeakMemory::residentBytes() - before > 2 * maxGrowth)
            stopped = QStringLiteral("<grew past %1 MiB>").arg(2 * maxGrowth / kMiB);
        if (!stopped.isEmpty()) {
            watchdog.stop();
            QCoreApplication::exit(1);
        }
    });
    watchdog.start(20);
    try {
        m.received = client.get(url).size();
    } catch (const HttpError& error) {
        m.outcome = error.message();
    } catch (const SilentAbort&) {
        m.outcome = stopped;
        // Later event loops would return at once after exit(); one run of the application's
        // loop clears that.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    m.milliseconds = clock.elapsed();
    m.growth = PeakMemory::peakBytes() - before;
    qInfo("%lld ms, peak memory %+lld MiB", m.milliseconds, m.growth / kMiB);
    return m;
}

// Bytes sent as they are, then the feed.
ScriptedReply fed(const QByteArray& head, std::function<QByteArray()> feed)
{
    ScriptedReply reply = ScriptedReply::raw(head);
    reply.feed = std::move(feed);
    return reply;
}

QByteArray setCookieLines(int first, int count)
{
    QByteArray lines;
    for (int i = first; i < first + count; ++i)
        lines += "Set-Cookie: c" + QByteArray::number(i) + "=v" + QByteArray::number(i) + "\r\n";
    return lines;
}

// The Cookie header of a request, empty when it has none.
QByteArray cookieHeader(const QByteArray& request)
{
    const qsizetype start = request.indexOf("\r\nCookie: ");
    if (start < 0)
        return {};
    const qsizetype from = start + 10;
    return request.mid(from, request.indexOf("\r\n", from) - from);
}

} // namespace

class TestHostileServers final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boundedFetch_data();
    void boundedFetch();
    void cookieFloodIsCheap();
    void cookiesStayWithinLimitsAcrossAnswers();
};

void TestHostileServers::initTestCase()
{
    if (!PeakMemory::reset() || PeakMemory::peakBytes() < 0)
        QSKIP("the peak memory of this process cannot be measured here (no /proc/self/clear_refs)");
}

void TestHostileServers::boundedFetch_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("message"); // empty: the fetch succeeds
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<qint64>("maxGrowthMiB");
    QTest::addColumn<qint64>("maxMilliseconds");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray block(64 * 1024, 'a');
    const QString tooLarge = QStringLiteral("Response too large: the body exceeds 16 MiB.");
    const QString maxLine = QStringLiteral("Max line length exceeded.");
    const QString headerTooLarge = QStringLiteral("Header too large.");
    const QString timeout = QStringLiteral("Read Timeout");

    // A body within the limit needs up to twice its size while it grows; more is a leak.
    const qint64 bodyBound = 3 * kTestBodyLimit / kMiB + 16;
    QTest::newRow("endless body without a length")
        << fed(ok + "\r\n", repeat(block)) << tooLarge << qint64(0) << bodyBound << qint64(10000);
    QTest::newRow("endless chunk") << fed(chunked + "7fffffff\r\n", repeat(block)) << tooLarge
                                   << qint64(0) << qint64(16) << qint64(10000);
    QTest::newRow("endless chunks") << fed(chunked, repeat("10000\r\n" + block + "\r\n"))
                                    << tooLarge << qint64(0) << bodyBound << qint64(10000);
    QTest::newRow("endless 404 body")
        << fed("HTTP/1.1 404 Not Found\r\n\r\n", repeat(block))
        << QStringLiteral("HTTP/1.1 404 Not Found") << qint64(0) << bodyBound << qint64(10000);
    QTest::newRow("Content-Length over the limit")
        << fed(ok + "Content-Length: 1099511627776\r\n\r\n", repeat(block)) << tooLarge << qint64(0)
        << qint64(16) << qint64(5000);
    QTest::newRow("endless chunk-size line") << fed(chunked + "0", repeat(QByteArray(4096, '0')))
                                             << maxLine << qint64(0) << qint64(16) << qint64(5000);
    QTest::newRow("endless chunk extension")
        << fed(chunked + "5;name=", repeat(QByteArray(4096, 'x'))) << maxLine << qint64(0)
        << qint64(16) << qint64(5000);
    QTest::newRow("endless trailer line")
        << fed(chunked + "3\r\nabc\r\n0\r\nX-Trailer: ", repeat(QByteArray(4096, 't'))) << maxLine
        << qint64(0) << qint64(16) << qint64(5000);
    QTest::newRow("endless trailer lines")
        << fed(chunked + "3\r\nabc\r\n0\r\n", repeat(QByteArray("X-T: 1\r\n").repeated(512)))
        << headerTooLarge << qint64(0) << qint64(32) << qint64(5000);
    // Whole lines over the limit fail alike, however they arrive.
    QTest::newRow("chunk extension over the limit, sent whole")
        << ScriptedReply::raw(chunked + "5;" + QByteArray(20000, 'x') + "\r\nabcde\r\n0\r\n\r\n")
        << maxLine << qint64(0) << qint64(16) << qint64(5000);
    QTest::newRow("trailer line over the limit, sent whole")
        << ScriptedReply::raw(chunked + "0\r\nX-T: " + QByteArray(20000, 't') + "\r\n\r\n")
        << maxLine << qint64(0) << qint64(16) << qint64(5000);
    QTest::newRow("endless header lines")
        << fed(ok, repeat(QByteArray("X-H: 1\r\n").repeated(512))) << headerTooLarge << qint64(0)
        << qint64(32) << qint64(5000);

    // 8 MiB in chunks of one byte: 48 MiB on the wire, 8 MiB of body.
    const qint64 tinyChunks = 8 * kMiB;
    QTest::newRow("1-byte chunks")
        << fed(chunked,
               repeat(QByteArray("1\r\nb\r\n").repeated(8192), tinyChunks / 8192, "0\r\n\r\n"))
        << QString() << tinyChunks << qint64(3 * 8 + 16) << qint64(20000);
    QTest::newRow("silence") << ScriptedReply::neverAnswer() << timeout << qint64(0) << qint64(16)
                             << qint64(5000);
    // A byte every 300 ms keeps the silence bound away; the 2 s for a failing body are in all.
    ScriptedReply trickle =
        ScriptedReply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n");
    for (int i = 0; i < 20; ++i)
        trickle.then(300ms, "x");
    QTest::newRow("404 body trickling in")
        << trickle << timeout << qint64(0) << qint64(16) << qint64(4000);
}

void TestHostileServers::boundedFetch()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, message);
    QFETCH(qint64, bodySize);
    QFETCH(qint64, maxGrowthMiB);
    QFETCH(qint64, maxMilliseconds);
    LoopbackHttpServer server;
    server.enqueue(reply);
    HttpClient client;
    client.setLimits(kTestLimits);

    const Measured m =
        measureFetch(client, server.baseUrl() + "/p", maxMilliseconds, maxGrowthMiB * kMiB);
    QCOMPARE(m.outcome, message);
    if (message.isEmpty())
        QCOMPARE(m.received, bodySize);
    QVERIFY2(m.growth <= maxGrowthMiB * kMiB,
             qPrintable(QStringLiteral("%1 MiB").arg(m.growth / kMiB)));
    QVERIFY2(m.milliseconds <= maxMilliseconds,
             qPrintable(QStringLiteral("%1 ms").arg(m.milliseconds)));
    if (!message.isEmpty())
        QVERIFY(server.waitForPeerClosed(1)); // the connection is given up, not left reading
}

// 120,000 cookies in one answer's header (3.6 MB, under the header limit) cost little and leave
// at most the per-domain limit in the store.
void TestHostileServers::cookieFloodIsCheap()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedReply::ok("flood", setCookieLines(0, 120000)));
    server.enqueue(ScriptedReply::ok("next"));
    HttpClient client;
    client.setLimits(kTestLimits);

    const Measured m = measureFetch(client, server.baseUrl() + "/a", 3000, 64 * kMiB);
    QCOMPARE(m.outcome, QString());
    QCOMPARE(m.received, qint64(5));
    QVERIFY2(m.milliseconds < 3000, qPrintable(QStringLiteral("%1 ms").arg(m.milliseconds)));
    QVERIFY2(m.growth < 64 * kMiB, qPrintable(QStringLiteral("%1 MiB").arg(m.growth / kMiB)));
    QCOMPARE(client.cookieCount(), qsizetype(http_limits::kCookiesPerDomain));

    // The newest ones stay.
    QCOMPARE(client.get(server.baseUrl() + "/a"), QByteArray("next"));
    QList<QByteArray> sent = cookieHeader(server.request(1)).split(';');
    for (QByteArray& cookie : sent)
        cookie = cookie.trimmed();
    QCOMPARE(sent.size(), http_limits::kCookiesPerDomain);
    QVERIFY(sent.contains("c119999=v119999"));
    QVERIFY(!sent.contains("c0=v0"));
}

// 5,000 new cookies per answer: every later request carries at most the per-domain limit.
void TestHostileServers::cookiesStayWithinLimitsAcrossAnswers()
{
    LoopbackHttpServer server;
    constexpr int kAnswers = 8;
    for (int i = 0; i < kAnswers; ++i)
        server.enqueue(ScriptedReply::ok("page", setCookieLines(i * 5000, 5000)));
    HttpClient client;
    client.setLimits(kTestLimits);

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kAnswers; ++i)
        QCOMPARE(client.get(server.baseUrl() + "/p"), QByteArray("page"));
    const qint64 elapsed = clock.elapsed();
    qInfo("%d answers in %lld ms", kAnswers, elapsed);
    QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    for (int i = 1; i < kAnswers; ++i) {
        const QByteArray cookies = cookieHeader(server.request(i));
        QCOMPARE(cookies.count('='), http_limits::kCookiesPerDomain);
        QVERIFY2(cookies.size() < 2048, cookies.left(200).constData());
    }
}

QTEST_GUILESS_MAIN(TestHostileServers)
#include "test_hostile_servers.moc"
