// The command's terminal side: its arguments, the progress lines and the resolve summary.

#include "lookup_service/command/command_line.h"
#include "lookup_service/import/import_job.h"
#include "lookup_service/job/progress_bar.h"
#include "lookup_service/resolve/resolve_job.h"

#include <QTest>

using namespace lookup;

namespace {

// Checks that parseCommandLine turns argument lists into the right Command alternative, or a
// CommandError with an exact message, and that the progress, redraw and summary functions produce
// exact strings. Each slot ending in _data declares columns and rows; Qt Test then runs the slot
// of the same name once per row, where QFETCH must name each column with the same type it was
// added with. split stands in for the shell: every test line goes through it before parsing. The
// tests read a parse result with std::get_if on the variant, so a wrong alternative fails the
// QVERIFY that follows.
std::vector<std::string> split(const QString& line)
{
    std::vector<std::string> args;
    // SkipEmptyParts turns an empty line into no arguments at all and keeps doubled spaces from
    // making empty ones; there is no quoting, so no argument here can hold a space.
    for (const QString& arg : line.split(' ', Qt::SkipEmptyParts))
        args.push_back(arg.toStdString());
    return args;
}

} // namespace

class TestCommandLine final : public QObject
{
    Q_OBJECT
private slots:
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
        // Options alone, without any verb, still make a ServeCommand.
        QTest::newRow("options without the verb") << "--db /tmp/h.sqlite --listen 0.0.0.0:9000"
                                                  << "/tmp/h.sqlite"
                                                  << "0.0.0.0" << 9000;
        // Port 0 is accepted here, unlike 65536 in mistakes_data.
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
        const auto* serve = std::get_if<ServeCommand>(&command);
        QVERIFY(serve);
        QCOMPARE(QString::fromStdString(serve->db), db);
        QCOMPARE(QString::fromStdString(serve->address), address);
        // The column is an int, so the port is cast for QCOMPARE to compare like types.
        QCOMPARE(int(serve->port), port);
    }

    void importFiles()
    {
        // Options and files can mix; without --origin the origin stays empty and includesAnywhere
        // stays false.
        const Command command = parseCommandLine(split("import --db x.sqlite a.csv b.json.gz"));
        const auto* import = std::get_if<ImportCommand>(&command);
        QVERIFY(import);
        QCOMPARE(import->db, std::string("x.sqlite"));
        QCOMPARE(import->files, (std::vector<std::string>{"a.csv", "b.json.gz"}));
        QCOMPARE(import->origin, std::string());
        QVERIFY(!import->includesAnywhere);

        // "-" counts as a file and keeps its place in the order given.
        const Command zone = parseCommandLine(
            split("import - --origin example.com --follow-includes-anywhere db.zone"));
        const auto* zoneImport = std::get_if<ImportCommand>(&zone);
        QVERIFY(zoneImport);
        QCOMPARE(zoneImport->files, (std::vector<std::string>{"-", "db.zone"}));
        QCOMPARE(zoneImport->origin, std::string("example.com"));
        QVERIFY(zoneImport->includesAnywhere);
    }

    void serveHostsAndLocation()
    {
        // The empty piece between the two commas is dropped, so three pieces give two hosts.
        const Command command = parseCommandLine(
            split("serve --allowed-hosts lookup.example.net,,192.0.2.1 --location-db /tmp/l.db"));
        const auto* serve = std::get_if<ServeCommand>(&command);
        QVERIFY(serve);
        QCOMPARE(serve->allowedHosts,
                 (std::vector<std::string>{"lookup.example.net", "192.0.2.1"}));
        QCOMPARE(serve->locationDb, std::string("/tmp/l.db"));
        // An option at the end with no value is a CommandError even with no verb given.
        QVERIFY(std::holds_alternative<CommandError>(parseCommandLine(split("--allowed-hosts"))));
    }

    void resolveOptions()
    {
        // Defaults when only a file is given: concurrency 256, timeout 2000 ms, two tries, no DNS
        // server.
        const Command defaults = parseCommandLine(split("resolve names.txt"));
        const auto* plain = std::get_if<ResolveCommand>(&defaults);
        QVERIFY(plain);
        QCOMPARE(plain->files, std::vector<std::string>{"names.txt"});
        QCOMPARE(plain->concurrency, 256);
        QCOMPARE(plain->dnsServers, std::string());
        QCOMPARE(plain->timeoutMs, 2000);
        QCOMPARE(plain->tries, 2);

        // Files come before, between and after options, and all three are kept in order.
        const Command command = parseCommandLine(
            split("resolve --db x.sqlite a.txt --concurrency 8 - --dns-server 127.0.0.1:5353 "
                  "--timeout 150 --tries 1 b.txt"));
        const auto* resolve = std::get_if<ResolveCommand>(&command);
        QVERIFY(resolve);
        QCOMPARE(resolve->db, std::string("x.sqlite"));
        QCOMPARE(resolve->files, (std::vector<std::string>{"a.txt", "-", "b.txt"}));
        QCOMPARE(resolve->concurrency, 8);
        QCOMPARE(resolve->dnsServers, std::string("127.0.0.1:5353"));
        QCOMPARE(resolve->timeoutMs, 150);
        QCOMPARE(resolve->tries, 1);
    }

    // Discovery while serving is off unless asked for; its ranges add up over repeats.
    void serveDiscoverOptions()
    {
        const Command defaults = parseCommandLine(split("serve"));
        // std::get, unlike get_if, throws std::bad_variant_access when the parse gave some other
        // alternative.
        QVERIFY(!std::get<ServeCommand>(defaults).discover);

        // The two --discover-allow options append, so two CIDRs plus one address give three
        // entries; --discover-rate fills discoverPerMinute.
        const Command command = parseCommandLine(
            split("serve --discover --discover-after 7 --discover-timeout 800 --discover-rate 3 "
                  "--discover-allow 127.0.0.0/8,10.0.0.0/8 --discover-allow 192.0.2.1 "
                  "--discover-ports 443,8443 --dns-server 127.0.0.1:5353"));
        const auto* serve = std::get_if<ServeCommand>(&command);
        QVERIFY(serve);
        QVERIFY(serve->discover);
        QCOMPARE(serve->discoverAfterDays, 7);
        QCOMPARE(serve->discoverTimeoutMs, 800);
        QCOMPARE(serve->discoverPerMinute, 3);
        QCOMPARE(serve->discoverAllow,
                 (std::vector<std::string>{"127.0.0.0/8", "10.0.0.0/8", "192.0.2.1"}));
        QCOMPARE(serve->discoverPorts, (std::vector<unsigned short>{443, 8443}));
        QCOMPARE(serve->dnsServers, std::string("127.0.0.1:5353"));
    }

    void verifyOptions()
    {
        // verify with no targets leaves the list empty.
        const Command all = parseCommandLine(split("verify --db x.sqlite"));
        const auto* every = std::get_if<VerifyCommand>(&all);
        QVERIFY(every);
        QVERIFY(every->targets.empty());
        QCOMPARE(every->db, std::string("x.sqlite"));

        const Command command = parseCommandLine(
            split("verify 192.0.2.0/24 --concurrency 4 - --timeout 100 --max-addresses 300"));
        const auto* verify = std::get_if<VerifyCommand>(&command);
        QVERIFY(verify);
        QCOMPARE(verify->targets, (std::vector<std::string>{"192.0.2.0/24", "-"}));
        QCOMPARE(verify->concurrency, 4);
        QCOMPARE(verify->timeoutMs, 100);
        QCOMPARE(verify->maxAddresses, 300);
    }

    // Each message is compared whole, so any change of wording breaks its row. The rows pin the
    // ranges: --workers 1 to 64, --concurrency 1 to 10000, --timeout 1 to 600000,
    // --discover-timeout 1 to 60000.
    void mistakes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown verb") << "lookup"
                                      << "unknown command 'lookup'";
        QTest::newRow("import without files")
            << "import --db x"
            << "import needs at least one file (\"-\" for standard input)";
        QTest::newRow("origin last") << "import a.zone --origin"
                                     << "--origin needs a domain name";
        QTest::newRow("db without path") << "serve --db"
                                         << "--db needs a path";
        // The message quotes the value as given; 65536 overflows a 16-bit port and gets the same
        // message.
        QTest::newRow("listen without port") << "--listen 127.0.0.1"
                                             << "--listen needs ADDRESS:PORT, got '127.0.0.1'";
        QTest::newRow("port too big") << "--listen 127.0.0.1:65536"
                                      << "--listen needs ADDRESS:PORT, got '127.0.0.1:65536'";
        // Each verb rejects another verb's options by name rather than ignoring them.
        QTest::newRow("serve option on import") << "import --listen x:1 a.csv"
                                                << "unknown option '--listen'";
        QTest::newRow("zero workers") << "--workers 0"
                                      << "--workers needs a number from 1 to 64";
        QTest::newRow("resolve without files")
            << "resolve --concurrency 4"
            << "resolve needs at least one file (\"-\" for standard input)";
        QTest::newRow("no concurrency") << "resolve --concurrency 0 a.txt"
                                        << "--concurrency needs a number from 1 to 10000";
        // A word where a number belongs gets the same message as a number out of range.
        QTest::newRow("concurrency not a number") << "resolve --concurrency many a.txt"
                                                  << "--concurrency needs a number from 1 to 10000";
        QTest::newRow("timeout last") << "resolve a.txt --timeout"
                                      << "--timeout needs a number from 1 to 600000";
        QTest::newRow("dns server last") << "resolve a.txt --dns-server"
                                         << "--dns-server needs ADDRESS:PORT";
        QTest::newRow("resolve option on import") << "import --tries 3 a.csv"
                                                  << "unknown option '--tries'";
        QTest::newRow("serve option on resolve") << "resolve --workers 2 a.txt"
                                                 << "unknown option '--workers'";
        QTest::newRow("ports on verify") << "verify --ports 443"
                                         << "unknown option '--ports'";
        // "--discovery" is not taken as "--discover": options match whole.
        QTest::newRow("unknown serve option") << "serve --discovery"
                                              << "unknown option '--discovery'";
        QTest::newRow("discover-allow last") << "serve --discover --discover-allow"
                                             << "--discover-allow needs CIDR[,CIDR...]";
        QTest::newRow("discover timeout zero")
            << "serve --discover-timeout 0"
            << "--discover-timeout needs a number from 1 to 60000";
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

    // With a bar of ten cells, 500 of 1000 fills five. The rate is rows over seconds: 4,812,000 /
    // 12 = 401,000. ETA scales elapsed time by what is left: half done in 12 s leaves 0:12, and 1%
    // in 100 s leaves 9,900 s, shown as 2:45:00.
    void progressLine_data()
    {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("line");
        // Nothing done gives no ETA.
        QTest::newRow("start") << qint64(0) << quint64(0) << quint64(1000) << 0.0
                               << "[..........]   0%  0 rows  0 rows/s  ETA --:--";
        QTest::newRow("half way") << qint64(4812000) << quint64(500) << quint64(1000) << 12.0
                                  << "[#####.....]  50%  4,812,000 rows  401,000 rows/s  ETA 0:12";
        QTest::newRow("long import")
            << qint64(1000000) << quint64(10) << quint64(1000) << 100.0
            << "[..........]   1%  1,000,000 rows  10,000 rows/s  ETA 2:45:00";
        // The writing flag replaces the ETA with "writing".
        QTest::newRow("writing") << qint64(10) << quint64(0) << quint64(0) << 1.0
                                 << "[..........]   0%  10 rows  10 rows/s  writing";
        // A total of 0 gives 0% and no ETA, whatever is done.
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
        // writing is not a column; it comes from how the expected line ends.
        const bool writing = line.endsWith("writing");
        // The braces fill the progress fields in order: rows, done, total, seconds, writing; with
        // 10, the bar has ten cells.
        QCOMPARE(QString::fromStdString(renderProgress({rows, done, total, seconds, writing}, 10)),
                 line);
    }

    void resolveProgressLine_data()
    {
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QString>("line");
        // 12,345 names over 10 s shows as 1,234/s, the fraction dropped; half read in 10 s leaves
        // 0:10.
        QTest::newRow("a file half read")
            << quint64(500) << quint64(1000)
            << "[#####.....]  50%  12,345 names  1,234/s  ETA 0:10\n"
               "answered 11,000  no A 45  NXDOMAIN 1,000  SERVFAIL 200  timeout 97  other 3";
        // A total of 0 drops the bar, share and ETA, leaving counts and rate.
        QTest::newRow("standard input: no share, no time left")
            << quint64(500) << quint64(0)
            << "12,345 names  1,234/s\n"
               "answered 11,000  no A 45  NXDOMAIN 1,000  SERVFAIL 200  timeout 97  other 3";
    }
    void resolveProgressLine()
    {
        QFETCH(quint64, done);
        QFETCH(quint64, total);
        QFETCH(QString, line);
        ResolveProgress progress;
        // Field order, as the expected lines show: names, answered, addresses, no A, NXDOMAIN,
        // SERVFAIL, timeout, other; 11,000 + 45 + 1,000 + 200 + 97 + 3 = 12,345.
        progress.counts = {12345, 11000, 15432, 45, 1000, 200, 97, 3};
        progress.bytesDone = done;
        progress.bytesTotal = total;
        progress.seconds = 10.0;
        QCOMPARE(QString::fromStdString(renderResolveProgress(progress, 10)), line);
    }

    // Lines cut short of the width never wrap, so the cursor goes back to the block's start.
    void progressRedrawnInPlace_data()
    {
        QTest::addColumn<QString>("block");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("drawn");
        // "\r\033[J" returns to column one and clears to the end of the screen before the block is
        // drawn.
        QTest::newRow("one line") << "0123456789" << 80 << "\r\033[J0123456789";
        // At 8 columns a line keeps at most 7 characters, and after two lines the cursor goes up
        // one ("\033[1A") to the block's first line.
        QTest::newRow("two lines, one cut")
            << "0123\n0123456789" << 8 << "\r\033[J0123\n0123456\033[1A";
        // A line of exactly the width is cut too, to width minus one.
        QTest::newRow("a line of exactly the width") << "01234567" << 8 << "\r\033[J0123456";
        // Width 0 cuts nothing but still moves up one line per newline.
        QTest::newRow("width unknown") << "0123456789\nab" << 0 << "\r\033[J0123456789\nab\033[1A";
    }
    void progressRedrawnInPlace()
    {
        QFETCH(QString, block);
        QFETCH(int, columns);
        QFETCH(QString, drawn);
        QCOMPARE(QString::fromStdString(redrawInPlace(block.toStdString(), columns)), drawn);
    }

    void resolveSummary_data()
    {
        QTest::addColumn<bool>("withRejected");
        QTest::addColumn<QString>("line");
        // The rate is 12,345 / 8.0 = 1,543.125, shown as 1,543; seconds show one decimal.
        QTest::newRow("all kinds")
            << false
            << "12,345 names: 11,000 answered (15,432 addresses), 45 without an address, 1,000 "
               "NXDOMAIN, 200 SERVFAIL, 97 timed out, 3 other failures; 15,000 pairs added, 432 "
               "seen before; 8.0 s, 1,543 names/s";
        // The rejected clause comes before the timing, with a count and the first rejected line.
        QTest::newRow("rejected lines")
            << true
            << "12,345 names: 11,000 answered (15,432 addresses), 45 without an address, 1,000 "
               "NXDOMAIN, 200 SERVFAIL, 97 timed out, 3 other failures; 15,000 pairs added, 432 "
               "seen before; 2 lines not a host name (first: names.txt line 4: not a host name: "
               "\"a b\"); 8.0 s, 1,543 names/s";
    }
    void resolveSummary()
    {
        QFETCH(bool, withRejected);
        QFETCH(QString, line);
        ResolveOutcome outcome;
        outcome.counts = {12345, 11000, 15432, 45, 1000, 200, 97, 3};
        outcome.added = 15000;
        outcome.seenAgain = 432;
        outcome.seconds = 8.0;
        // Without this the rejected count stays zero and the clause is left out.
        if (withRejected) {
            outcome.list.rejected = 2;
            outcome.list.firstRejected = "names.txt line 4: not a host name: \"a b\"";
        }
        QCOMPARE(QString::fromStdString(summaryLine(outcome)), line);
    }

    void resolveSummaryOfOne()
    {
        ResolveOutcome outcome;
        outcome.counts = {1, 1, 1, 0, 0, 0, 0, 1};
        outcome.added = 1;
        outcome.seconds = 0.5;
        // Counts of one take the singular (name, address, failure, pair); 1 name in 0.5 s shows as
        // 2 names/s.
        QCOMPARE(QString::fromStdString(summaryLine(outcome)),
                 "1 name: 1 answered (1 address), 0 without an address, 0 NXDOMAIN, 0 SERVFAIL, "
                 "0 timed out, 1 other failure; 1 pair added, 0 seen before; 0.5 s, 2 names/s");
    }

    void thousands()
    {
        QCOMPARE(withThousands(0), std::string("0"));
        QCOMPARE(withThousands(999), std::string("999"));
        QCOMPARE(withThousands(1000), std::string("1,000"));
        QCOMPARE(withThousands(-1234567), std::string("-1,234,567"));
        // The smallest int64 has no positive counterpart, so its digits must come out without
        // negating the value first.
        QCOMPARE(withThousands(std::numeric_limits<std::int64_t>::min()),
                 std::string("-9,223,372,036,854,775,808"));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
