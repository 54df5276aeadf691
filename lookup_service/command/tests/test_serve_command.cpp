// quorvel-service serve on what operators give it: a database it may only read, and a
// PostgreSQL URI with secrets in it, which no output shows.

#include "lookup_service/command/tests/service_runs.h"
#include "lookup_service/import/import_job.h"
#include "lookup_service/store/store_factory.h"
#include "lookup_service/store/tests/pg_cluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A password and a key password that appear nowhere else, so finding either one in any output
// means a secret was shown.
constexpr const char* kPassword = "S3cretPW-9f2k";
constexpr const char* kKeyPassword = "K3yPass-7q1x";

// Both are checked, so hiding only one of password= or sslpassword= still fails.
bool showsSecret(const QByteArray& text)
{
    return text.contains(kPassword) || text.contains(kKeyPassword);
}

void importCsv(const std::string& location, const std::string& csv)
{
    std::ofstream(csv) << "www.example.com,192.0.2.1\nmail.example.com,192.0.2.1\n";
    auto store = lookup::openStore(location);
    lookup::importFile(*store->writer(), csv);
}

} // namespace

class TestServeCommand final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Serves, and leaves the folder as it was: no -wal, -shm or anything else made. As root,
    // which may write anything, the service runs as nobody.
    void readOnlyDatabase_data()
    {
        // Modes are octal: a read-only file in a writable folder, where the service could still
        // create side files, and a writable file in a folder where no new entry can be made.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::newRow("read-only file") << 0777 << 0444;
        QTest::newRow("read-only folder") << 0555 << 0666;
    }
    void readOnlyDatabase()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        // Opening the temporary folder lets the service reach the subfolder when, under root, it
        // runs as nobody.
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        // The octal mode names the folder, 0555 giving "ro-555", so each row works in its own
        // folder.
        const QString folder = m_dir.filePath(QString("ro-%1").arg(folderMode, 0, 8));
        QVERIFY(QDir().mkpath(folder));
        const std::string db = (folder + "/hosts.sqlite").toStdString();
        importCsv(db, (folder + "/hosts.csv").toStdString());
        // The import's leftovers go before the listing is taken, so only what serve creates would
        // show.
        QFile::remove(folder + "/hosts.csv");
        QFile::remove(QString::fromStdString(db) + "-import.lock");
        QVERIFY(::chmod(db.c_str(), mode_t(fileMode)) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
        // Hidden entries are listed too, since the side files looked for may start with a dot.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden);

        QStringList command{QUORVEL_SERVICE_BINARY, "serve", "--db", QString::fromStdString(db)};
        // As root, setpriv starts the binary as nobody and nogroup with no extra groups, because
        // root could write to any folder; otherwise the binary is taken off the front of the list
        // as the program.
        if (::geteuid() == 0)
            command = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
        const QString program = ::geteuid() == 0 ? "setpriv" : command.takeFirst();
        QProcess serve;
        QString line;
        // A port of zero means no serving line was read; line then holds what was, for the failure
        // message.
        const quint16 port = startServe(serve, program, command, &line);
        QVERIFY2(port != 0, qPrintable(line + serve.readAllStandardError()));
        const QByteArray page = httpGet(port, "/192.0.2.1");
        QVERIFY2(page.startsWith("HTTP/1.1 200") && page.contains("mail.example.com"),
                 page.left(300).constData());
        QVERIFY(httpGet(port, "/").startsWith("HTTP/1.1 200"));
        ::kill(pid_t(serve.processId()), SIGTERM);
        QVERIFY(serve.waitForFinished(10000));
        QCOMPARE(serve.exitCode(), 0);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden), before);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    // The start-up line, the index page, a 503 page and an error: none shows a password.
    void secretsNeverShown()
    {
        PgCluster cluster;
        const std::string uri = cluster.createDatabase("secrets");
        // The secrets are joined with "&", so the URI given by createDatabase is taken to carry a
        // query already.
        const QString secretUri =
            QString::fromStdString(uri) + "&password=" + kPassword + "&sslpassword=" + kKeyPassword;
        importCsv(uri, m_dir.filePath("pairs.csv").toStdString());

        QProcess serve;
        QString line;
        const quint16 port =
            startServe(serve, QUORVEL_SERVICE_BINARY, {"serve", "--db", secretUri}, &line);
        // Stops the service even when a check below ends the test early.
        const auto stop = qScopeGuard([&serve] {
            serve.kill();
            serve.waitForFinished();
        });
        QVERIFY2(port != 0, qPrintable(line));
        // The start-up line keeps the sslpassword parameter but shows it only as stars.
        QVERIFY2(!showsSecret(line.toUtf8()) && line.contains("sslpassword=***"), qPrintable(line));
        const QByteArray index = httpGet(port, "/");
        QVERIFY(index.startsWith("HTTP/1.1 200"));
        QVERIFY(!showsSecret(index));
        // Dropping a table under the running service makes the next listing fail, giving a 503
        // page whose message carries the masked URI.
        PgCluster::execute(uri, "DROP TABLE address_counts");
        const QByteArray unavailable = httpGet(port, "/192.0.2.1");
        QVERIFY2(unavailable.startsWith("HTTP/1.1 503") && unavailable.contains("password=***"),
                 unavailable.constData());
        QVERIFY2(!showsSecret(unavailable), unavailable.constData());

        QProcess import;
        import.start(QUORVEL_SERVICE_BINARY,
                     {"import", "--db", QString(secretUri).replace("secrets", "missing"),
                      m_dir.filePath("pairs.csv")});
        QVERIFY(import.waitForFinished(20000));
        QCOMPARE(import.exitCode(), 1);
        const QByteArray error = import.readAllStandardError();
        QVERIFY2(error.contains("password=***") && !showsSecret(error), error.constData());
        // The service is stopped before its output is read, so everything it wrote is included.
        serve.kill();
        serve.waitForFinished();
        QVERIFY(!showsSecret(serve.readAllStandardOutput() + serve.readAllStandardError()));
    }
};

QTEST_GUILESS_MAIN(TestServeCommand)
#include "test_serve_command.moc"
