// The command's terminal side: its arguments and the import's progress line.

#include "lookup_service/command_line.h"
#include "lookup_service/progress_bar.h"

#include <QTest>

using namespace lookup;

namespace {

// Splits on single spaces with empty parts dropped, so an empty line gives no arguments at all, as
// a bare invocation would.
std::vector<std::string> split(const QString& line)
{
    std::vector<std::string> args;
    for (const QString& arg : line.split(' ', Qt::SkipEmptyParts))
        args.push_back(arg.toStdString());
    return args;
}

} // namespace

class TestCommandLine final : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a command line and the serve settings expected from it; an empty db column
    // means no database path was set.
    void serveOptions_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("db");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("nothing: serve on the default address") << ""
                                                               << ""
                                                               << "127.0.0.1" << 8470;
        QTest::newRow("serve named") << "serve"
                                     << ""
                                     << "127.0.0.1" << 8470;
        // Options alone, without a verb, still parse as a serve command.
        QTest::newRow("options without the verb") << "--db /tmp/h.sqlite --listen 0.0.0.0:9000"
                                                  << "/tmp/h.sqlite"
                                                  << "0.0.0.0" << 9000;
        // Port 0 is accepted rather than refused as out of range.
        QTest::newRow("port chosen by the system") << "serve --listen 127.0.0.1:0"
                                                   << ""
                                                   << "127.0.0.1" << 0;
    }
    void serveOptions()
    {
        QFETCH(QString, line);
        QFETCH(QString, db);
        QFETCH(QString, address);
        QFETCH(int, port);
        const Command command = parseCommandLine(split(line));
        // get_if yields null when parsing produced another alternative, such as a CommandError,
        // and QVERIFY then fails.
        const auto* serve = std::get_if<ServeCommand>(&command);
        QVERIFY(serve);
        QCOMPARE(QString::fromStdString(serve->db), db);
        QCOMPARE(QString::fromStdString(serve->address), address);
        QCOMPARE(int(serve->port), port);
    }

    void importFiles()
    {
        const Command command = parseCommandLine(split("import --db x.sqlite a.csv b.json.gz"));
        const auto* import = std::get_if<ImportCommand>(&command);
        QVERIFY(import);
        QCOMPARE(import->db, std::string("x.sqlite"));
        QCOMPARE(import->files, (std::vector<std::string>{"a.csv", "b.json.gz"}));
    }

    // Each row is a line that must be refused, paired with the exact message it must give.
    void mistakes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown verb") << "lookup"
                                      << "unknown command 'lookup'";
        QTest::newRow("import without files") << "import --db x"
                                              << "import needs at least one file";
        QTest::newRow("db without path") << "serve --db"
                                         << "--db needs a path";
        QTest::newRow("listen without port") << "--listen 127.0.0.1"
                                             << "--listen needs ADDRESS:PORT, got '127.0.0.1'";
        // 65536 is one past the largest port, and the message quotes the whole argument as it was
        // given.
        QTest::newRow("port too big") << "--listen 127.0.0.1:65536"
                                      << "--listen needs ADDRESS:PORT, got '127.0.0.1:65536'";
        // --listen belongs to serve only; on import it is an unknown option even with a file after
        // it.
        QTest::newRow("serve option on import") << "import --listen x:1 a.csv"
                                                << "unknown option '--listen'";
        QTest::newRow("zero workers") << "--workers 0"
                                      << "--workers needs a number from 1 to 64";
    }
    void mistakes()
    {
        QFETCH(QString, line);
        QFETCH(QString, message);
        const Command command = parseCommandLine(split(line));
        const auto* error = std::get_if<CommandError>(&command);
        QVERIFY(error);
        QCOMPARE(QString::fromStdString(error->message), message);
    }

    // Rows feed renderProgress the rows seen, the units done and their total, the elapsed seconds,
    // and a bar 10 characters wide.
    void progressLine_data()
    {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("line");
        // At zero seconds the rate is 0 and no estimate is shown.
        QTest::newRow("start") << qint64(0) << quint64(0) << quint64(1000) << 0.0
                               << "[..........]   0%  0 rows  0 rows/s  ETA --:--";
        // 500 of 1000 is 50%, five of ten marks. 4,812,000 rows over 12 s is 401,000 rows/s. The
        // remaining 500 units at that pace take another 12 s, shown as 0:12.
        QTest::newRow("half way") << qint64(4812000) << quint64(500) << quint64(1000) << 12.0
                                  << "[#####.....]  50%  4,812,000 rows  401,000 rows/s  ETA 0:12";
        // 10 of 1000 is 1%, too little for a mark. 1,000,000 rows over 100 s is 10,000 rows/s. The
        // 990 units left, at 10 per 100 s, take 9,900 s, shown as 2:45:00 once past an hour.
        QTest::newRow("long import")
            << qint64(1000000) << quint64(10) << quint64(1000) << 100.0
            << "[..........]   1%  1,000,000 rows  10,000 rows/s  ETA 2:45:00";
        // With a total of 0 and the writing flag set, the word writing takes the place of the ETA.
        QTest::newRow("writing") << qint64(10) << quint64(0) << quint64(0) << 1.0
                                 << "[..........]   0%  10 rows  10 rows/s  writing";
        // A total of 0 without the flag shows 0% and no estimate, even though some units are done.
        QTest::newRow("unknown size") << qint64(10) << quint64(10) << quint64(0) << 1.0
                                      << "[..........]   0%  10 rows  10 rows/s  ETA --:--";
    }
    void progressLine()
    {
        QFETCH(qint64, rows);
        QFETCH(quint64, done);
        QFETCH(quint64, total);
        QFETCH(double, seconds);
        QFETCH(QString, line);
        // The writing flag is derived from the expected line rather than kept as a column of its
        // own.
        const bool writing = line.endsWith("writing");
        QCOMPARE(QString::fromStdString(renderProgress({rows, done, total, seconds, writing}, 10)),
                 line);
    }

    void thousands()
    {
        QCOMPARE(withThousands(0), std::string("0"));
        QCOMPARE(withThousands(999), std::string("999"));
        QCOMPARE(withThousands(1000), std::string("1,000"));
        QCOMPARE(withThousands(-1234567), std::string("-1,234,567"));
        // The most negative int64 has no positive counterpart in int64, and this row checks that
        // its digits are still grouped correctly.
        QCOMPARE(withThousands(std::numeric_limits<std::int64_t>::min()),
                 std::string("-9,223,372,036,854,775,808"));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
