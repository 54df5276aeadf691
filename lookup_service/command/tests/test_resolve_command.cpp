// quorvel-service resolve as a user runs it: a list on standard input, and Ctrl-C in the middle
// of a list, which ends the command at once and keeps what was answered.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/command/tests/service_runs.h"
#include "lookup_service/resolve/tests/loopback_dns_server.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using dns_test::DnsReply;
using dns_test::LoopbackDnsServer;

namespace {

// n0.example ... : the first `answered` get 192.0.2.(n+1), the rest are never answered.
DnsReply firstAnswered(const std::string& name, int answered)
{
    DnsReply reply;
    const int n = std::atoi(name.c_str() + 1);
    if (n >= answered)
        reply.kind = DnsReply::Kind::Silent;
    else
        reply.addresses = {"192.0.2." + std::to_string(n + 1)};
    return reply;
}

} // namespace

class TestResolveCommand final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    void start(QProcess& process, const QString& db, const LoopbackDnsServer& server,
               const QStringList& more)
    {
        process.start(QUORVEL_SERVICE_BINARY,
                      QStringList{"resolve", "--db", db, "--dns-server",
                                  QString::fromStdString(server.address())} +
                          more);
        QVERIFY(process.waitForStarted());
    }

private slots:
    void listOnStandardInput()
    {
        LoopbackDnsServer server([](const std::string& name) { return firstAnswered(name, 2); });
        const QString db = m_dir.filePath("stdin.sqlite");
        QProcess process;
        start(process, db, server, {"--timeout", "300", "--tries", "2", "-"});
        process.write("# from a pipe\nn0.example\nn1.example\nn2.example\nbad name\n");
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(20000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.startsWith("3 names: 2 answered (2 addresses), 0 without an address, 0 "
                                "NXDOMAIN, 0 SERVFAIL, 1 timed out, 0 other failures; 2 pairs "
                                "added, 0 seen before; 1 line not a host name (first: standard "
                                "input line 5: "),
                 qPrintable(out));
        QCOMPARE(rowsIn(db), 2);
    }

    void ctrlCStopsAndKeepsTheAnswers()
    {
        LoopbackDnsServer server([](const std::string& name) { return firstAnswered(name, 5); });
        const QString db = m_dir.filePath("interrupted.sqlite");
        QByteArray names;
        for (int i = 0; i < 100; ++i)
            names += "n" + QByteArray::number(i) + ".example\n";
        QFile list(m_dir.filePath("names.txt"));
        QVERIFY(list.open(QIODevice::WriteOnly) && list.write(names) == names.size());
        list.close();

        QProcess process;
        start(process, db, server,
              {"--concurrency", "4", "--timeout", "60000", "--tries", "1", list.fileName()});
        // With 4 in flight, the 9th query goes out only after the 5th answer was taken in.
        QTRY_VERIFY_WITH_TIMEOUT(server.udpQueries() >= 9, 10000);
        ::kill(pid_t(process.processId()), SIGINT);
        // Far sooner than the queries in flight would time out.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.startsWith("5 names: 5 answered") && out.trimmed().endsWith("(interrupted)"),
                 qPrintable(out));
        QCOMPARE(rowsIn(db), 5);
    }

    // A producer that keeps its pipe open: each name is asked as its line comes, its answer is
    // taken in while the list waits for more, and Ctrl-C ends the wait.
    void pipeLeftOpen()
    {
        LoopbackDnsServer server([](const std::string& name) { return firstAnswered(name, 5); });
        const QString db = m_dir.filePath("open-pipe.sqlite");
        QProcess process;
        start(process, db, server, {"--timeout", "60000", "--tries", "1", "-"});
        process.write("n0.example\nn1.example\n");
        QTRY_VERIFY_WITH_TIMEOUT(server.udpQueries() >= 2, 10000);
        process.write("n2.example\n");
        QTRY_VERIFY_WITH_TIMEOUT(server.udpQueries() >= 3, 10000);
        // The answers are written every 2 s while the list is still open.
        QTRY_COMPARE_WITH_TIMEOUT(rowsIn(db), 3, 10000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 130);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.startsWith("3 names: 3 answered") && out.trimmed().endsWith("(interrupted)"),
                 qPrintable(out));
        QCOMPARE(rowsIn(db), 3);
    }

    void unknownDnsServer()
    {
        QProcess process;
        process.start(QUORVEL_SERVICE_BINARY, {"resolve", "--db", m_dir.filePath("x.sqlite"),
                                               "--dns-server", "nowhere", "-"});
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 "quorvel-service: DNS server 'nowhere' not understood (ADDRESS:PORT)\n");
    }
};

QTEST_GUILESS_MAIN(TestResolveCommand)
#include "test_resolve_command.moc"
