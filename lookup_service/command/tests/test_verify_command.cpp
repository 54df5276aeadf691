// quorvel-service verify as a user runs it: stored names asked again through a loopback DNS
// responder, where one name still points at its address, some moved or vanished, and some get
// no clear answer; and Ctrl-C, which keeps what was verified.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/resolve/tests/loopback_dns_server.h"
#include "lookup_service/store/host_key.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <map>

using dns_test::DnsReply;
using dns_test::LoopbackDnsServer;

namespace {

constexpr std::int64_t kImported = 1700000000; // 2023-11-14

// Stored on 127.0.0.20 (and moved.test also on .21), all seen at kImported from "old.csv".
const char* const kNames[] = {"broken.test", "gone.test", "moved.test", "slow.test", "still.test"};

DnsReply answer(const std::string& name)
{
    static const std::map<std::string, DnsReply> replies = {
        {"still.test", {DnsReply::Kind::Answer, {"127.0.0.20", "127.0.0.30"}}},
        {"moved.test", {DnsReply::Kind::Answer, {"127.0.0.21"}}},
        {"gone.test", {DnsReply::Kind::NxDomain}},
        {"broken.test", {DnsReply::Kind::ServFail}},
        {"slow.test", {DnsReply::Kind::Silent}},
    };
    const auto found = replies.find(name);
    return found != replies.end() ? found->second : DnsReply{DnsReply::Kind::NxDomain};
}

std::uint32_t ip(const char* text)
{
    return *lookup::parseIpv4(text);
}

// "name: source, gone day" for each name stored on the address.
QStringList namesOn(const QString& db, const char* address)
{
    QStringList names;
    const lookup::ListingPage page =
        lookup::openStore(db.toStdString())->reader()->page(ip(address), 1);
    for (const lookup::ListedName& name : page.names) {
        names << QString::fromStdString(name.name + ": " + name.source +
                                        (name.gone > 0 ? ", gone" : ""));
    }
    return names;
}

void fill(const QString& db)
{
    auto store = lookup::openStore(db.toStdString());
    auto writer = store->writer();
    writer->beginSource("old.csv", "file");
    std::vector<lookup::HostRow> rows;
    for (const char* name : kNames)
        rows.push_back({ip("127.0.0.20"), lookup::makeHostKey(name, name), kImported});
    rows.push_back({ip("127.0.0.21"), lookup::makeHostKey("moved.test", "moved.test"), kImported});
    writer->addBatch(rows);
}

} // namespace

class TestVerifyCommand final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    LoopbackDnsServer m_dns{answer};

    void start(QProcess& process, const QString& db, int timeoutMs, const QStringList& targets)
    {
        process.start(QUORVEL_SERVICE_BINARY,
                      QStringList{"verify", "--db", db, "--dns-server",
                                  QString::fromStdString(m_dns.address()), "--timeout",
                                  QString::number(timeoutMs), "--tries", "1"} +
                          targets);
        QVERIFY(process.waitForStarted());
    }

private slots:
    // One address first: its moved and vanished names are marked gone, the one still there is
    // seen again by verify, the unanswered ones are left as they were, and the other address
    // is not asked about. Then every address: the moved name is still there on its new one.
    void namesThatMoved()
    {
        const QString db = m_dir.filePath("moved.sqlite");
        fill(db);
        QProcess process;
        start(process, db, 300, {"127.0.0.20"});
        QVERIFY(process.waitForFinished(20000));
        QString out = QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.startsWith("5 names on 1 address: 1 still there, 2 gone (2 newly); "
                                "unchanged: 1 SERVFAIL, 1 timed out, 0 other failures; "),
                 qPrintable(out));
        QCOMPARE(
            namesOn(db, "127.0.0.20"),
            QStringList({"broken.test: old.csv", "gone.test: old.csv, gone",
                         "moved.test: old.csv, gone", "slow.test: old.csv", "still.test: verify"}));
        QCOMPARE(namesOn(db, "127.0.0.21"), QStringList({"moved.test: old.csv"}));
        const lookup::StoreSummary summary =
            lookup::openStore(db.toStdString())->reader()->summary();
        QCOMPARE(summary.gone, 2);
        QCOMPARE(summary.rows, 6);

        QProcess all;
        start(all, db, 300, {});
        QVERIFY(all.waitForFinished(20000));
        out = QString::fromUtf8(all.readAllStandardOutput());
        QCOMPARE(all.exitCode(), 0);
        QVERIFY2(out.startsWith("6 names on 2 addresses: 2 still there, 2 gone (0 newly); "),
                 qPrintable(out));
        QCOMPARE(namesOn(db, "127.0.0.21"), QStringList({"moved.test: verify"}));
        QCOMPARE(namesOn(db, "127.0.0.20")[2], QString("moved.test: old.csv, gone"));
    }

    // A name never answered holds the run until its time-out, ten minutes away; Ctrl-C ends it
    // and what was verified before is kept.
    void ctrlCKeepsWhatWasVerified()
    {
        const QString db = m_dir.filePath("interrupted.sqlite");
        fill(db);
        QProcess process;
        start(process, db, 600000, {"127.0.0.20"});
        // Verified pairs are written every 2 s while names are in flight.
        QTRY_COMPARE_WITH_TIMEOUT(namesOn(db, "127.0.0.20").last(), QString("still.test: verify"),
                                  15000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.startsWith("4 names on 1 address: 1 still there, 2 gone") &&
                     out.trimmed().endsWith("(interrupted)"),
                 qPrintable(out));
        QCOMPARE(lookup::openStore(db.toStdString())->reader()->summary().gone, 2);
    }
};

QTEST_GUILESS_MAIN(TestVerifyCommand)
#include "test_verify_command.moc"
