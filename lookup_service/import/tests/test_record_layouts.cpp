// Records as real files lay them out: CSV records across lines, the separator by majority, zone
// origins, names and includes, a parenthesis never closed, standard input.

#include "lookup_service/import/tests/import_test_support.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

using namespace import_test;

// Qt runs each slot once per row of its _data slot, and QFETCH pulls that row's columns.
class TestRecordLayouts : public QObject
{
    Q_OBJECT

private slots:
    void delimitedRecords_data();
    void delimitedRecords();
    void zoneRecords_data();
    void zoneRecords();
    void zoneIncludes_data();
    void zoneIncludes();
    void standardInput();

private:
    // Shared by the slots; writeFile names each file after the data tag, so rows do not overwrite
    // one another.
    QTemporaryDir m_dir;
};

void TestRecordLayouts::delimitedRecords_data()
{
    // records are the expected "name address" strings; lines counts physical lines;
    // firstRejectedLine is where the rejected record began.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<int>("firstRejectedLine");
    QTest::addColumn<QString>("firstRejectedText");

    const QStringList ab{"a.example 192.0.2.1", "b.example 192.0.2.2"};
    QTest::newRow("line break in a later quoted field makes no pair")
        << QByteArray("a.example,192.0.2.1,\"note\nevil.example,192.0.2.66\n\"\n"
                      "b.example,192.0.2.2\n")
        << "CSV" << ab << 4 << 0 << 0 << "";
    QTest::newRow("doubled quotes across lines")
        << QByteArray("a.example,192.0.2.1,\"say \"\"hi\n\"\"\"\nb.example,192.0.2.2\n") << "CSV"
        << ab << 3 << 0 << 0 << "";
    QTest::newRow("tsv quoted field across lines")
        << QByteArray("a.example\t192.0.2.1\t\"x\ny\"\nb.example\t192.0.2.2\n") << "TSV" << ab << 3
        << 0 << 0 << "";
    QTest::newRow("line break in a name: rejected where it began")
        << QByteArray("a.example,192.0.2.1\n\"c\nd.example\",192.0.2.3\nb.example,192.0.2.2\n")
        << "CSV" << ab << 4 << 2 << 2 << "\"c";
    QTest::newRow("quote never closed: the lines after it read anew")
        << QByteArray("\"a.example,192.0.2.9\na.example,192.0.2.1\nb.example,192.0.2.2\n") << "CSV"
        << ab << 3 << 1 << 1 << "\"a.example,192.0.2.9";
    // Two comma lines outvote one tab line, so the format is CSV and the tab line is rejected.
    QTest::newRow("tab in the first line, commas after")
        << QByteArray("x.example\t192.0.2.9\na.example,192.0.2.1\nb.example,192.0.2.2\n") << "CSV"
        << ab << 3 << 1 << 1 << "x.example\t192.0.2.9";
    QTest::newRow("bad lines at the top")
        << QByteArray(QByteArray("junk; not a row\n").repeated(30) +
                      "a.example,192.0.2.1\nb.example,192.0.2.2\n")
        << "CSV" << ab << 32 << 30 << 1 << "junk; not a row";
    // Bare CR ends lines; the name,ip header is skipped and the quoted address is unquoted.
    QTest::newRow("bare CR line ends")
        << QByteArray("name,ip\ra.example,192.0.2.1\rb.example,\"192.0.2.2\"\r") << "CSV" << ab << 3
        << 0 << 0 << "";
    // A bare CR inside quotes is field text, not a line end, so only the two CR LF ends count.
    QTest::newRow("bare CR inside a quoted field, CR LF line ends")
        << QByteArray("a.example,192.0.2.1,\"x\ry\"\r\nb.example,192.0.2.2\r\n") << "CSV" << ab << 2
        << 0 << 0 << "";
}

// RFC 4180 records: quoted fields across lines, the separator by the majority of the lines, bad
// lines anywhere counted at the line their record began.
void TestRecordLayouts::delimitedRecords()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, format);
    QFETCH(QStringList, records);
    QFETCH(int, lines);
    QFETCH(int, rejected);
    QFETCH(int, firstRejectedLine);
    QFETCH(QString, firstRejectedText);

    // Read with 1 as the batch argument, as smallBatches does, so records spanning lines must
    // still come out whole.
    const ReadResult result = readAll(writeFile(m_dir, QTest::currentDataTag(), content), 1);
    QCOMPARE(result.format, format);
    QCOMPARE(result.records, records);
    QCOMPARE(result.stats.lines, lines);
    QCOMPARE(result.stats.rejected, rejected);
    QCOMPARE(result.stats.firstRejectedLine, firstRejectedLine);
    QCOMPARE(QString::fromStdString(result.stats.firstRejectedText), firstRejectedText);
}

void TestRecordLayouts::zoneRecords_data()
{
    // An empty origin means none is given in ReadOptions.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<int>("firstRejectedLine");
    QTest::addColumn<QString>("firstRejectedText");
    QTest::addColumn<QString>("firstRejectedReason");

    QTest::newRow("stray parenthesis loses no later record")
        << QByteArray("$ORIGIN example.\na A ( 192.0.2.9\nb A 192.0.2.2\n"
                      "@ SOA ns h ( 1 2 3 4 5 )\nc A 192.0.2.3\n")
        << "" << QStringList{"b.example 192.0.2.2", "c.example 192.0.2.3"} << 1 << 2
        << "a A ( 192.0.2.9"
        << "'(' not closed";
    QTest::newRow("origin given") << QByteArray("@ A 192.0.2.1\nwww A 192.0.2.1\n")
                                  << "Example.COM."
                                  << QStringList{"example.com 192.0.2.1",
                                                 "www.example.com 192.0.2.1"}
                                  << 0 << 0 << ""
                                  << "";
    // With no $ORIGIN, the owner of the first SOA, which follows $TTL, becomes the origin; the SOA
    // itself yields no pair.
    QTest::newRow("origin from a leading SOA")
        << QByteArray("$TTL 1h\nexample.com. SOA ns h 1 2 3 4 5\nwww A 192.0.2.1\n") << ""
        << QStringList{"www.example.com 192.0.2.1"} << 0 << 0 << ""
        << "";
    QTest::newRow("no origin")
        << QByteArray("@ SOA ns h 1 2 3 4 5\nwww A 192.0.2.1\nx.example. A 192.0.2.2\n") << ""
        << QStringList{"x.example 192.0.2.2"} << 2 << 1 << "@ SOA ns h 1 2 3 4 5"
        << "relative name and no origin (the file has no $ORIGIN: give --origin NAME)";
    QTest::newRow("escapes and generic syntax")
        << QByteArray("$ORIGIN example.\n\\065bc A 192.0.2.1\nb\\195\\188cher CLASS1 TYPE1 \\# 4 "
                      "C00002 02\nd\\.t A 192.0.2.3\n")
        << "" << QStringList{"abc.example 192.0.2.1", "xn--bcher-kva.example 192.0.2.2"} << 1 << 4
        << "d\\.t A 192.0.2.3"
        << "bad name: a dot inside a label";
    // The unknown mnemonic FOO is rejected; with only 1 rejection, the numbered TYPE65280 line in
    // generic form is not rejected.
    QTest::newRow("unknown type") << QByteArray("a.example. FOO 1\na.example. TYPE65280 \\# 0\n")
                                  << "" << QStringList{} << 1 << 1 << "a.example. FOO 1"
                                  << "unknown record type";
}

// Zone files through the reader: the origin, names, and a '(' that never closes.
void TestRecordLayouts::zoneRecords()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, origin);
    QFETCH(QStringList, records);
    QFETCH(int, rejected);
    QFETCH(int, firstRejectedLine);
    QFETCH(QString, firstRejectedText);
    QFETCH(QString, firstRejectedReason);

    lookup::ReadOptions options;
    // The data row's origin goes into ReadOptions; 1000 is the batch argument.
    options.origin = origin.toStdString();
    const ReadResult result =
        readAll(writeFile(m_dir, QTest::currentDataTag(), content), 1000, options);
    QCOMPARE(result.format, QString("zone file"));
    QCOMPARE(result.records, records);
    QCOMPARE(result.stats.rejected, rejected);
    QCOMPARE(result.stats.firstRejectedLine, firstRejectedLine);
    QCOMPARE(QString::fromStdString(result.stats.firstRejectedText), firstRejectedText);
    QCOMPARE(QString::fromStdString(result.stats.firstRejectedReason), firstRejectedReason);
}

void TestRecordLayouts::zoneIncludes_data()
{
    // anywhere sets includesAnywhere, which decides whether an $INCLUDE may leave the zone file's
    // folder.
    QTest::addColumn<bool>("anywhere");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("rejected");

    const QStringList inside{"www.sub.example 192.0.2.1", "after.example 192.0.2.2"};
    // Refusing the outside file adds one rejection: 5 against 4.
    QTest::newRow("inside the folder only") << false << inside << 5;
    QTest::newRow("anywhere") << true << inside + QStringList{"outside.example 192.0.2.3"} << 4;
}

// $INCLUDE: read where it stands with its own origin; not outside the zone file's folder unless
// allowed, never a file being read, never deeper than the limit.
void TestRecordLayouts::zoneIncludes()
{
    QFETCH(bool, anywhere);
    QFETCH(QStringList, records);
    QFETCH(int, rejected);

    // A fresh directory per row, so each row builds the same tree from nothing.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("zones/deep"));
    writeFile(dir, "outside.zone", "outside.example. A 192.0.2.3\n");
    // sub.zone's second line has a three-part address and gives the first rejection.
    writeFile(dir, "zones/sub.zone", "www A 192.0.2.1\nbad A 192.0.2\n");
    // A chain of includes one deeper than allowed.
    for (std::size_t i = 0; i <= lookup::kMaxIncludeDepth; ++i)
        writeFile(dir, QStringLiteral("zones/deep/%1.zone").arg(i),
                  QStringLiteral("$INCLUDE %1.zone\n").arg(i + 1).toUtf8());
    // main.zone, in order: an include with its own origin, a record after it, a path into the
    // parent folder, main.zone itself, a file that does not exist, and the top of the deep chain.
    const QString path = writeFile(dir, "zones/main.zone",
                                   "$ORIGIN example.\n"
                                   "$INCLUDE sub.zone sub.example.\n"
                                   "after A 192.0.2.2\n"
                                   "$INCLUDE ../outside.zone\n"
                                   "$INCLUDE main.zone\n"
                                   "$INCLUDE missing.zone\n"
                                   "$INCLUDE deep/0.zone\n");
    lookup::ReadOptions options;
    options.includesAnywhere = anywhere;
    const ReadResult result = readAll(path, 1000, options);
    QCOMPARE(result.records, records);
    // sub.zone's bad line, main.zone's cycle, the missing file, the chain where it goes too deep,
    // and the file outside when not allowed.
    QCOMPARE(result.stats.rejected, rejected);
    QCOMPARE(result.stats.firstRejectedLine, 2);
    QCOMPARE(QString::fromStdString(result.stats.firstRejectedFile), QString("sub.zone"));
    QCOMPARE(QString::fromStdString(result.stats.firstRejectedText), QString("bad A 192.0.2"));
}

// "-" reads what comes on standard input.
void TestRecordLayouts::standardInput()
{
    const QString path = writeFile(m_dir, "stdin.csv", "a.example,192.0.2.1\n");
    // Saves the real standard input, then points descriptor 0 at the file; the extra descriptor
    // can be closed once dup2 has copied it.
    const int saved = ::dup(STDIN_FILENO);
    const int file = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    QVERIFY(saved >= 0 && file >= 0);
    ::dup2(file, STDIN_FILENO);
    ::close(file);
    ReadResult result;
    // Standard input is restored before rethrowing, so a failure does not leave later code reading
    // the file.
    try {
        result = readAll("-");
    } catch (...) {
        ::dup2(saved, STDIN_FILENO);
        throw;
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    QCOMPARE(result.records, QStringList{"a.example 192.0.2.1"});
}

// QTEST_APPLESS_MAIN builds main without any application object, since these slots need none.
QTEST_APPLESS_MAIN(TestRecordLayouts)
#include "test_record_layouts.moc"
