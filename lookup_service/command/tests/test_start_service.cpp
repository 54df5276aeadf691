// The start script as the run command uses it: starts the service in the background, waits
// until it answers, and leaves an address that already answers alone.

#include "lookup_service/command/tests/service_runs.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestStartService final : public QObject
{
    Q_OBJECT

    QProcess* startScript(const QStringList& arguments, const QString& log)
    {
        auto* script = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVEL_SERVICE_LOG", log);
        script->setProcessEnvironment(environment);
        script->start(QUORVEL_START_SCRIPT, arguments);
        return script;
    }

private slots:
    void startsAnswersAndStops()
    {
        QTemporaryDir dir;
        const quint16 port = freePort();
        const QString listen = QString("127.0.0.1:%1").arg(port);
        const QStringList arguments{QUORVEL_SERVICE_BINARY, listen, "--db",
                                    dir.filePath("hosts.sqlite")};
        QProcess* script = startScript(arguments, dir.filePath("service.log"));
        QVERIFY(script->waitForFinished(60000));
        QCOMPARE(script->exitCode(), 0);
        const pid_t pid = script->readAllStandardOutput().trimmed().toInt();
        QVERIFY(pid > 0);
        const auto stop = qScopeGuard([pid] { ::kill(pid, SIGTERM); });

        // The empty database was filled with the sample at start.
        const QByteArray listing = httpGet(port, "/203.0.113.7");
        QVERIFY2(listing.startsWith("HTTP/1.1 200"), listing.left(200).constData());
        QVERIFY(listing.contains("IP hosts <b>120</b> Total"));
        QVERIFY(httpGet(port, "/192.0.2.99").contains("IP Details - N/A"));
        // The index page says that the sample is all there is, and its example has names.
        const QByteArray index = httpGet(port, "/");
        QVERIFY(index.contains("Only the sample data is loaded"));
        QVERIFY(index.contains("e.g. <a href=\"/203.0.113.7\">"));

        // A second start finds the address served and starts nothing.
        QProcess* again = startScript(arguments, dir.filePath("second.log"));
        QVERIFY(again->waitForFinished(60000));
        QCOMPARE(again->exitCode(), 0);
        QCOMPARE(again->readAllStandardOutput(), QByteArray());

        QCOMPARE(::kill(pid, SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
        QVERIFY(httpGet(port, "/").isEmpty());
    }

    void reportsAServiceThatCannotStart()
    {
        QTemporaryDir dir;
        const QString notADatabase = dir.filePath("text.sqlite");
        QFile file(notADatabase);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
        file.close();
        QProcess* script = startScript(
            {QUORVEL_SERVICE_BINARY, QString("127.0.0.1:%1").arg(freePort()), "--db", notADatabase},
            dir.filePath("service.log"));
        QVERIFY(script->waitForFinished(60000));
        QCOMPARE(script->exitCode(), 1);
        QVERIFY(script->readAllStandardError().contains("not an SQLite database"));
    }
};

QTEST_GUILESS_MAIN(TestStartService)
#include "test_start_service.moc"
