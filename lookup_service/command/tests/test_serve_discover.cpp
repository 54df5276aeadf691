// quorvel-service serve --discover as a user runs it: the first listing query for an address
// without names answers with the names discovered on it, read by the desktop program's rules;
// special-purpose addresses are left alone unless allowed, and each client has a rate.

#include "lookup_service/discover/tests/discovery_scene.h"
#include "lookup_service/serve/tests/marker_reader.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using tls_test::DiscoveryScene;

namespace {

QByteArray get(quint16 port, const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(10000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

// The names the desktop program reads from the page of an answer.
std::vector<std::string> namesRead(const QByteArray& reply)
{
    const qsizetype body = reply.indexOf("\r\n\r\n");
    return marker_reader::read(reply.mid(body + 4).toStdString()).names;
}

} // namespace

class TestServeDiscover final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    DiscoveryScene m_scene;
    int m_count = 0;

    // A service on a port of the system's choice; its port.
    quint16 serve(QProcess& process, const QStringList& more)
    {
        const QString db = m_dir.filePath(QString("serve%1.sqlite").arg(++m_count));
        process.start(QUORVEL_SERVICE_BINARY,
                      QStringList{"serve", "--db", db, "--no-sample", "--listen", "127.0.0.1:0",
                                  "--discover", "--dns-server",
                                  QString::fromStdString(m_scene.dnsServer()), "--discover-ports",
                                  QString::fromStdString(m_scene.ports())} +
                          more);
        QByteArray out;
        const QRegularExpression serving("on http://127\\.0\\.0\\.1:(\\d+)/");
        while (process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(out));
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        return 0;
    }

private slots:
    // The first query finds the names; the second reads them from the store, unchanged.
    void firstQueryAnswersWithConfirmedNames()
    {
        QProcess process;
        const quint16 port = serve(process, {"--discover-allow", "127.0.0.0/8"});
        QVERIFY(port != 0);
        QElapsedTimer timer;
        timer.start();
        const QByteArray first = get(port, "/127.0.0.8");
        qInfo("first listing query through discovery: %lld ms", qint64(timer.elapsed()));
        const std::vector<std::string> expected{"a.test", "b.test", "ptr8.test"};
        QCOMPARE(namesRead(first), expected);
        QVERIFY(first.contains("from tls:" + QByteArray::number(m_scene.tlsPort())));
        QCOMPARE(namesRead(get(port, "/127.0.0.8")), expected);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

    // Loopback is a special-purpose range: without --discover-allow nothing is contacted.
    void specialRangesRefused()
    {
        QProcess process;
        const quint16 port = serve(process, {});
        QVERIFY(port != 0);
        const std::int64_t handshakes = m_scene.tls().handshakes();
        const QByteArray reply = get(port, "/127.0.0.11");
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
        QCOMPARE(namesRead(reply), std::vector<std::string>());
        QCOMPARE(m_scene.tls().handshakes(), handshakes);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

    // One discovery a minute for this client: the second address is answered as it is.
    void rateLimitPerClient()
    {
        QProcess process;
        const quint16 port =
            serve(process, {"--discover-allow", "127.0.0.8/29", "--discover-rate", "1"});
        QVERIFY(port != 0);
        QCOMPARE(namesRead(get(port, "/127.0.0.11")), std::vector<std::string>{"cn.test"});
        QCOMPARE(namesRead(get(port, "/127.0.0.10")), std::vector<std::string>());
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestServeDiscover)
#include "test_serve_discover.moc"
