// quorvel-service discover as a user runs it: a small range of loopback TLS servers and PTR
// records, targets from a file with lines that are not targets, ranges over the maximum, and
// Ctrl-C, which keeps what was confirmed.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/command/tests/service_runs.h"
#include "lookup_service/discover/tests/discovery_scene.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using tls_test::DiscoveryScene;

namespace {

// "name from source" for each name stored on the address.
QStringList namesOn(const QString& db, const char* address)
{
    QStringList names;
    // The store is opened anew on each call, so it sees what the separate process wrote. Only page
    // 1 is read, which holds the few names each address has here.
    const lookup::ListingPage page =
        lookup::openStore(db.toStdString())->reader()->page(*lookup::parseIpv4(address), 1);
    for (const lookup::ListedName& name : page.names)
        names << QString::fromStdString(name.name + " from " + name.source);
    return names;
}

} // namespace

class TestDiscoverCommand final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    DiscoveryScene m_scene;

    QStringList common(const QString& db, int timeoutMs)
    {
        // Every run uses the scene's DNS server and ports with a single try; callers append limits
        // and targets.
        return {"discover",
                "--db",
                db,
                "--dns-server",
                QString::fromStdString(m_scene.dnsServer()),
                "--ports",
                QString::fromStdString(m_scene.ports()),
                "--timeout",
                QString::number(timeoutMs),
                "--tries",
                "1"};
    }

    QString writeFile(const QString& name, const QByteArray& text)
    {
        QFile file(m_dir.filePath(name));
        // qFatal ends the whole run when the file cannot be fully written, since every later step
        // relies on it.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

private slots:
    void discoversARange()
    {
        const QString db = m_dir.filePath("range.sqlite");
        QProcess process;
        // The 500 ms timeout is short enough for the silent server to count as timed out without
        // slowing the test.
        process.start(QUORVEL_SERVICE_BINARY, common(db, 500) << DiscoveryScene::kRange);
        QVERIFY(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitCode(), 0);
        // Only the start is compared, since the summary line goes on past the part given here.
        QVERIFY2(out.startsWith("8 addresses: 4 with TLS, 9 candidates (1 wildcard), 6 confirmed; "
                                "11 refused, 1 timed out, 0 handshakes failed, 5 without PTR; 6 "
                                "pairs added, 0 seen before; 1 name not a host name, 0 over the "
                                "limits; "),
                 qPrintable(out));
        const QString tls = "tls:" + QString::number(m_scene.tlsPort());
        QCOMPARE(namesOn(db, "127.0.0.8"),
                 QStringList({"a.test from " + tls, "b.test from " + tls, "ptr8.test from ptr"}));
        QCOMPARE(namesOn(db, "127.0.0.9"), QStringList());
        QCOMPARE(namesOn(db, "127.0.0.10"), QStringList({"wild.test from " + tls}));
        QCOMPARE(namesOn(db, "127.0.0.11"), QStringList({"cn.test from " + tls}));
        QCOMPARE(namesOn(db, "127.0.0.13"), QStringList());
        QCOMPARE(namesOn(db, "127.0.0.14"), QStringList({"host14.test from ptr"}));
        QCOMPARE(rowsIn(db), 6);
        // The silent server must have seen at least one connection that it never answered.
        QVERIFY(m_scene.tls().silentConnections() >= 1);

        // Again: the same pairs, seen again.
        QProcess again;
        // A second run on the same database finds every pair already present, so the row count
        // stays at 6.
        again.start(QUORVEL_SERVICE_BINARY, common(db, 500) << DiscoveryScene::kRange);
        QVERIFY(again.waitForFinished(30000));
        QVERIFY(again.readAllStandardOutput().contains("; 0 pairs added, 6 seen before; "));
        QCOMPARE(rowsIn(db), 6);
    }

    void targetsThatAreNot_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("bad lines are counted and skipped")
            << QByteArray("# hosts\n127.0.0.14\nbogus\n\n127.0.0.0/24\n127.0.0.256\n")
            << QStringList{"--max-addresses", "4"} << 0
            << "1 address: 0 with TLS, 1 candidate (0 wildcards), 1 confirmed; 2 refused, 0 "
               "timed out, 0 handshakes failed, 0 without PTR; 1 pair added, 0 seen before; 3 "
               "lines skipped (first: FILE line 3: not an address or range: \"bogus\"); ";
        // A range over the maximum given on the command line fails the whole run: /29 holds 8
        // addresses against the 4 allowed, and the run exits with 1 and writes to standard error.
        QTest::newRow("a range over the maximum on the command line")
            << QByteArray("127.0.0.14\n") << QStringList{"--max-addresses", "4", "127.0.0.0/29"}
            << 1
            << "quorvel-service: 127.0.0.0/29 holds 8 addresses, more than the 4 allowed "
               "(--max-addresses)\n";
    }

    void targetsThatAreNot()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        const QString db = m_dir.filePath("bad-targets.sqlite");
        const QString path = writeFile("targets.txt", file);
        QProcess process;
        process.start(QUORVEL_SERVICE_BINARY, common(db, 500) << arguments << path);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), exitCode);
        // On success the summary is on standard output; on failure the message is on standard
        // error.
        const QString out = QString::fromUtf8(exitCode == 0 ? process.readAllStandardOutput()
                                                            : process.readAllStandardError());
        // FILE stands for the temporary path, which is known only once the file is written.
        output.replace("FILE", path);
        // A successful run's summary is matched as a prefix; the error message must match exactly.
        QVERIFY2(exitCode == 0 ? out.startsWith(output) : out == output, qPrintable(out));
    }

    // The silent server holds its address until the time-out, ten minutes away; what was confirmed
    // before Ctrl-C is written.
    void ctrlCKeepsWhatWasConfirmed()
    {
        const QString db = m_dir.filePath("interrupted.sqlite");
        QProcess process;
        // The 600000 ms timeout is the ten minutes that keep the silent address in flight until
        // the signal.
        process.start(QUORVEL_SERVICE_BINARY, common(db, 600000) << "127.0.0.8"
                                                                 << "127.0.0.12");
        QVERIFY(process.waitForStarted());
        // Pairs are written every 2 s while addresses are in flight.
        QTRY_COMPARE_WITH_TIMEOUT(rowsIn(db), 3, 15000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // 130 is 128 plus SIGINT's number 2.
        QCOMPARE(process.exitCode(), 130);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.startsWith("1 address: 1 with TLS, 3 candidates") &&
                     out.trimmed().endsWith("(interrupted)"),
                 qPrintable(out));
        QCOMPARE(rowsIn(db), 3);
    }
};

QTEST_GUILESS_MAIN(TestDiscoverCommand)
#include "test_discover_command.moc"
