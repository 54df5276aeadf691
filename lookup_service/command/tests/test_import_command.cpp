// quorvel-service import as operators run it: stopped by a signal whatever its input does, and
// sharing its database with serve, resolve and a second import while it runs.

#include "lookup_service/command/tests/service_runs.h"
#include "lookup_service/resolve/tests/loopback_dns_server.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using dns_test::DnsReply;
using dns_test::LoopbackDnsServer;

namespace {

std::int64_t namesOn(const QString& db, std::uint32_t ip)
{
    return lookup::openStore(db.toStdString())->reader()->page(ip, 1).total;
}

// The write end of a FIFO, opened once the reader has opened it.
class FifoWriter final
{
public:
    explicit FifoWriter(const QString& path) : m_path(QFile::encodeName(path))
    {
        ::mkfifo(m_path.constData(), 0600);
    }
    ~FifoWriter() { close(); }
    // Fails until the reader has the FIFO open; then true, also when asked again.
    bool open()
    {
        if (m_fd < 0)
            m_fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return m_fd >= 0;
    }
    bool write(const QByteArray& data)
    {
        return ::write(m_fd, data.constData(), std::size_t(data.size())) == data.size();
    }
    // Bytes written and not yet read by the other end.
    int unread() const
    {
        int bytes = -1;
        ::ioctl(m_fd, FIONREAD, &bytes);
        return bytes;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QByteArray m_path;
    int m_fd = -1;
};

QByteArray csvLines(int from, int to)
{
    QByteArray lines;
    for (int i = from; i < to; ++i)
        lines += "host" + QByteArray::number(i) + ".example.com,192.0.2." +
                 QByteArray::number(i % 4 + 1) + "\n";
    return lines;
}

bool opened(qint64 pid, const QString& file)
{
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget() == file)
            return true;
    }
    return false;
}

} // namespace

class TestImportCommand final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // The store holds exactly the first `rows` lines of csvLines(0, ...): every address lists
    // its names once each, in order, over pages that agree with its count, and the sources
    // count what was committed.
    static void checkHolds(const QString& db, int rows)
    {
        auto store = lookup::openStore(db.toStdString());
        auto reader = store->reader();
        std::int64_t listed = 0;
        for (std::uint32_t address = 1; address <= 4; ++address) {
            std::vector<std::string> expected;
            for (int i = 0; i < rows; ++i) {
                if (std::uint32_t(i % 4 + 1) == address)
                    expected.push_back("host" + std::to_string(i) + ".example.com");
            }
            std::sort(expected.begin(), expected.end());
            const lookup::ListingPage first = reader->page(0xC0000200 + address, 1);
            QCOMPARE(first.total, std::int64_t(expected.size()));
            std::vector<std::string> names;
            for (std::int64_t page = 1; page <= first.pageCount; ++page) {
                for (const lookup::ListedName& name :
                     reader->page(0xC0000200 + address, page).names)
                    names.push_back(name.name);
            }
            QCOMPARE(names, expected);
            listed += first.total;
        }
        const lookup::StoreSummary summary = reader->summary();
        QCOMPARE(summary.rows, listed);
        std::int64_t read = 0, added = 0;
        for (const lookup::SourceInfo& source : summary.sources) {
            read += source.rowsRead;
            added += source.rowsAdded;
        }
        QCOMPARE(added, std::int64_t(rows));
        QVERIFY(read >= added);
    }

    void startImport(QProcess& process, const QStringList& args)
    {
        process.start(QUORVEL_SERVICE_BINARY, QStringList{"import"} + args);
        QVERIFY(process.waitForStarted());
    }

private slots:
    // A read that waits on a pipe, or a line that never ends: the signal ends the import, the
    // complete lines read before it are committed, and a line the signal cut is not.
    void signalStopsAnyInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT, pipe waiting") << "fifo" << SIGINT;
        QTest::newRow("SIGTERM, pipe waiting") << "fifo" << SIGTERM;
        QTest::newRow("SIGTERM, endless line") << "/dev/zero" << SIGTERM;
    }
    void signalStopsAnyInput()
    {
        QFETCH(QString, input);
        QFETCH(int, signal);
        const QString db =
            m_dir.filePath(QString("stopped-%1.sqlite").arg(QTest::currentDataTag()));
        const QString fifoPath = m_dir.filePath("input-" + QString::number(signal));
        FifoWriter fifo(fifoPath);
        QProcess process;
        startImport(process, {"--db", db, input == "fifo" ? fifoPath : input});
        if (input == "fifo") {
            QTRY_VERIFY_WITH_TIMEOUT(fifo.open(), 10000);
            QVERIFY(fifo.write("name,ip\na.example.com,192.0.2.1\nb.example.com,192.0.2.2\n"
                               "c.example.com,192.0.2.22"));
            QTRY_COMPARE_WITH_TIMEOUT(fifo.unread(), 0, 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(opened(process.processId(), input), 10000);
        }
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        if (input == "fifo") {
            const QString out = QString::fromUtf8(process.readAllStandardOutput());
            QVERIFY2(out.contains("2 rows read, 2 added") &&
                         out.contains("interrupted at line 4, everything before it was imported"),
                     qPrintable(out));
            QCOMPARE(rowsIn(db), 2);
            QCOMPARE(namesOn(db, 0xC0000216), 0); // 192.0.2.22: the cut line
        } else {
            const QString error = QString::fromUtf8(process.readAllStandardError());
            QVERIFY2(error.contains("/dev/zero: interrupted"), qPrintable(error));
        }
    }

    // A kill -9 after a random number of batches loses the batch in progress only: the pages,
    // counts and the source's rows are those of the batches committed, and importing the whole
    // file again completes it.
    void killedBetweenBatches()
    {
        const int seed = int(QRandomGenerator::global()->bounded(1000000));
        qInfo("seed %d", seed);
        QRandomGenerator random{quint32(seed)};
        const int batches = int(random.bounded(1, 9));
        const QString db = m_dir.filePath("killed.sqlite");
        FifoWriter fifo(m_dir.filePath("killed-input"));
        QProcess import;
        startImport(import, {"--db", db, "--batch-rows", "100", m_dir.filePath("killed-input")});
        QTRY_VERIFY_WITH_TIMEOUT(fifo.open(), 10000);
        QVERIFY(fifo.write("name,ip\n" + csvLines(0, batches * 100 + 50)));
        QTRY_COMPARE_WITH_TIMEOUT(rowsIn(db), batches * 100, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(fifo.unread(), 0, 10000);
        ::kill(pid_t(import.processId()), SIGKILL);
        QVERIFY(import.waitForFinished(10000));
        fifo.close();
        checkHolds(db, batches * 100);

        QFile whole(m_dir.filePath("whole.csv"));
        QVERIFY(whole.open(QIODevice::WriteOnly));
        whole.write("name,ip\n" + csvLines(0, 2000));
        whole.close();
        QProcess again;
        startImport(again, {"--db", db, "--batch-rows", "100", whole.fileName()});
        QVERIFY(again.waitForFinished(20000));
        QCOMPARE(again.exitCode(), 0);
        checkHolds(db, 2000);
    }

    // A producer that pauses after a few lines: the format is known from them, and their batch
    // is committed while the pipe stays open.
    void pausedPipeIsImportedAsItComes()
    {
        const QString db = m_dir.filePath("paused.sqlite");
        FifoWriter fifo(m_dir.filePath("paused-producer"));
        QProcess import;
        startImport(import, {"--db", db, "--batch-rows", "30", m_dir.filePath("paused-producer")});
        QTRY_VERIFY_WITH_TIMEOUT(fifo.open(), 10000);
        QVERIFY(fifo.write("name,ip\n" + csvLines(0, 40)));
        QTRY_COMPARE_WITH_TIMEOUT(rowsIn(db), 30, 20000);
        fifo.close();
        QVERIFY(import.waitForFinished(10000));
        QCOMPARE(import.exitCode(), 0);
        checkHolds(db, 40);
    }

    // While an import's input stays open between its batches: its batches are committed, serve
    // starts and answers from them, resolve writes its answers, and a second import waits for
    // the first and then runs whole.
    void othersWorkDuringAnImport()
    {
        const QString db = m_dir.filePath("shared.sqlite");
        FifoWriter fifo(m_dir.filePath("slow-producer"));
        QProcess import;
        startImport(import, {"--db", db, "--batch-rows", "100", m_dir.filePath("slow-producer")});
        QTRY_VERIFY_WITH_TIMEOUT(fifo.open(), 10000);
        QVERIFY(fifo.write("name,ip\n" + csvLines(0, 1000)));
        QTRY_VERIFY_WITH_TIMEOUT(rowsIn(db) >= 900, 20000);

        QProcess serve;
        const quint16 port =
            startServe(serve, QUORVEL_SERVICE_BINARY, {"serve", "--db", db, "--no-sample"});
        QVERIFY(port != 0);
        const auto stopServe = qScopeGuard([&serve] {
            serve.kill();
            serve.waitForFinished();
        });
        const QByteArray page = httpGet(port, "/192.0.2.1");
        QVERIFY2(page.startsWith("HTTP/1.1 200") && page.contains("host0.example.com"),
                 page.left(300).constData());

        LoopbackDnsServer dns([](const std::string&) {
            DnsReply reply;
            reply.addresses = {"192.0.2.9"};
            return reply;
        });
        QProcess resolve;
        resolve.start(QUORVEL_SERVICE_BINARY, {"resolve", "--db", db, "--dns-server",
                                               QString::fromStdString(dns.address()), "-"});
        resolve.write("n0.example\nn1.example\n");
        resolve.closeWriteChannel();
        QVERIFY(resolve.waitForFinished(20000));
        QCOMPARE(resolve.exitCode(), 0);
        QCOMPARE(namesOn(db, 0xC0000209), 2);

        QFile late(m_dir.filePath("late.csv"));
        QVERIFY(late.open(QIODevice::WriteOnly));
        late.write("late.example.com,192.0.2.77\n");
        late.close();
        QProcess second;
        startImport(second, {"--db", db, late.fileName()});
        QByteArray waiting;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (waiting += second.readAllStandardError()).contains("waiting for it to finish"),
            waiting + second.readAllStandardOutput(), 10000);
        QCOMPARE(second.state(), QProcess::Running);

        QVERIFY(fifo.write(csvLines(1000, 2000)));
        fifo.close();
        QVERIFY(import.waitForFinished(20000));
        QCOMPARE(import.exitCode(), 0);
        QVERIFY(import.readAllStandardOutput().contains("2,000 rows read, 2,000 added"));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardOutput().contains("1 row read, 1 added"));

        QCOMPARE(rowsIn(db), 2003);
        QCOMPARE(namesOn(db, 0xC0000201), 500);
        QVERIFY(httpGet(port, "/192.0.2.77").contains("late.example.com"));
        QCOMPARE(serve.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestImportCommand)
#include "test_import_command.moc"
