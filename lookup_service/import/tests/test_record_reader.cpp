/*
 * Tests RecordReader and InputLines directly: each format's fixtures read plain and gzipped,
 * header and column-order detection, line endings, gzip streams that are multi-member, cut or
 * corrupt, files the reader refuses at construction, overlong lines, small batches, and line
 * splitting at a tiny limit. readAll from the shared support returns the records as "name address"
 * strings together with the stats, format name, compression flag and byte counts, and each test
 * compares these with a data row. Files are written into the member temporary directory under the
 * data tag's name.
 */
#include "lookup_service/import/tests/import_test_support.h"

#include "lookup_service/import/import_input.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

using namespace import_test;

class TestRecordReader : public QObject
{
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void columnOrderAndHeader_data();
    void columnOrderAndHeader();
    void lineEndings_data();
    void lineEndings();
    void multiMemberGzip();
    void truncatedGzip_data();
    void truncatedGzip();
    void corruptGzip();
    void unreadableFiles_data();
    void unreadableFiles();
    void overlongLine_data();
    void overlongLine();
    void smallBatches();
    void lineSplitting_data();
    void lineSplitting();

private:
    QTemporaryDir m_dir;
};

// Each row names a fixture file with its expected format name, pairs, line count, otherTypes,
// rejections, and the first rejection's line, text and reason.
void TestRecordReader::fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("otherTypes");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<int>("firstRejectedLine");
    QTest::addColumn<QString>("firstRejectedText");
    QTest::addColumn<QString>("firstRejectedReason");

    QTest::newRow("csv, name first, header")
        << "hosts.csv"
        << "CSV"
        << QStringList{"www.example.com 192.0.2.1", "mail.example.com 192.0.2.2",
                       "ftp.example.net 198.51.100.7", "xn--bcher-kva.example 203.0.113.5",
                       "extra.example.com 203.0.113.9"}
        << 12 << 1 << 3 << 7 << "bad name.example.org,192.0.2.3"
        << "bad name: invalid character";
    QTest::newRow("tsv, address first")
        << "hosts_reversed.tsv"
        << "TSV"
        << QStringList{"www.example.test 192.0.2.10", "api.example.test 198.51.100.20",
                       "db.example.test 203.0.113.31"}
        << 7 << 1 << 2 << 4 << "not-an-ip\tfoo.example.test"
        << "bad IPv4 address";
    // A line that is not a complete JSON object is rejected with its raw text.
    QTest::newRow("forward DNS") << "forward_dns.json"
                                 << "forward-DNS JSON"
                                 << QStringList{"www.example.com 192.0.2.1",
                                                "mail.example.com 192.0.2.2",
                                                "xn--bcher-kva.example 203.0.113.7",
                                                "nested.example.net 192.0.2.5",
                                                "xn--j50i.example 192.0.2.6"}
                                 << 12 << 3 << 3 << 5
                                 << R"({"name":"broken.example.com","type":"a","value":"192.0.2.3")"
                                 << "not a JSON object";
    QTest::newRow("passive DNS")
        << "passive_dns.json"
        << "passive-DNS JSON"
        << QStringList{"www.example.com 192.0.2.1", "multi.example.net 198.51.100.1",
                       "multi.example.net 198.51.100.2", "www.example.org 203.0.113.9"}
        << 8 << 2 << 3 << 4
        << R"({"rrname":"bad.example.com.","rrtype":"A","rdata":["192.0.2.5","not-an-ip"]})"
        << "bad IPv4 address";
    // An A record whose address has an octet above 255 is rejected as bad record data.
    QTest::newRow("zone file") << "zone.db"
                               << "zone file" << QStringList{"example.com 192.0.2.1",
                                                             "www.example.com 192.0.2.2",
                                                             "www.example.com 192.0.2.3",
                                                             "mail.example.com 198.51.100.4",
                                                             "ftp.example.net 203.0.113.5",
                                                             "multi.example.com 203.0.113.10",
                                                             "host.sub.example.com 192.0.2.9"}
                               << 23 << 4 << 4 << 15 << "bad     IN  A    192.0.2.300"
                               << "bad A record data";
}

// Every format with its bad lines; the same file gzipped reads the same.
void TestRecordReader::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(QStringList, records);
    QFETCH(int, lines);
    QFETCH(int, otherTypes);
    QFETCH(int, rejected);
    QFETCH(int, firstRejectedLine);
    QFETCH(QString, firstRejectedText);
    QFETCH(QString, firstRejectedReason);

    // FIXTURE_DIR is a string literal joined with "/" at compile time.
    const QString plainPath = QStringLiteral(FIXTURE_DIR "/") + file;
    const ReadResult plain = readAll(plainPath);
    QCOMPARE(plain.format, format);
    QVERIFY(!plain.compressed);
    QCOMPARE(plain.records, records);
    QCOMPARE(plain.stats.records, records.size());
    QCOMPARE(plain.stats.lines, lines);
    QCOMPARE(plain.stats.otherTypes, otherTypes);
    QCOMPARE(plain.stats.rejected, rejected);
    QCOMPARE(plain.stats.firstRejectedLine, firstRejectedLine);
    QCOMPARE(QString::fromStdString(plain.stats.firstRejectedText), firstRejectedText);
    QCOMPARE(QString::fromStdString(plain.stats.firstRejectedReason), firstRejectedReason);
    QCOMPARE(QString::fromStdString(plain.stats.inputError), QString());
    // bytesConsumed equal to fileSize, and fileSize equal to the size on disk, show that the plain
    // file was read to its end.
    QCOMPARE(plain.bytesConsumed, plain.fileSize);
    QCOMPARE(plain.fileSize, std::uint64_t(QFileInfo(plainPath).size()));

    // Named without .gz: the content tells.
    const QString packedPath = writeFile(m_dir, file + ".packed", gzip(readFile(plainPath)));
    const ReadResult packed = readAll(packedPath);
    QVERIFY(packed.compressed);
    QCOMPARE(packed.format, format);
    QCOMPARE(packed.records, records);
    QCOMPARE(packed.stats.lines, lines);
    QCOMPARE(packed.stats.otherTypes, otherTypes);
    QCOMPARE(packed.stats.rejected, rejected);
    QCOMPARE(packed.stats.firstRejectedLine, firstRejectedLine);
    QCOMPARE(QString::fromStdString(packed.stats.inputError), QString());
    // Consumed bytes reach the reported size for the gzip copy too.
    QCOMPARE(packed.bytesConsumed, packed.fileSize);
}

void TestRecordReader::columnOrderAndHeader_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("rejected");

    const QStringList both{"a.example 192.0.2.1", "b.example 192.0.2.2"};
    // A name,ip header is recognised and skipped rather than rejected.
    QTest::newRow("csv name,ip header")
        << QByteArray("name,ip\na.example,192.0.2.1\nb.example,192.0.2.2\n") << "CSV" << both << 0;
    // The header alone puts the address first here.
    QTest::newRow("csv ip,domain header")
        << QByteArray("ip,domain\n192.0.2.1,a.example\n192.0.2.2,b.example\n") << "CSV" << both
        << 0;
    // No header: the data itself shows that the address comes first.
    QTest::newRow("csv ip,name no header")
        << QByteArray("192.0.2.1,a.example\n192.0.2.2,b.example\n") << "CSV" << both << 0;
    // Comment and blank lines before the header are skipped.
    QTest::newRow("tsv header after comments")
        << QByteArray("# export\n\nhostname\taddress\na.example\t192.0.2.1\nb.example\t192.0.2.2\n")
        << "TSV" << both << 0;
    // The majority of the first lines decides; a line the other way round is then bad.
    QTest::newRow("csv majority address first")
        << QByteArray("a.example,192.0.2.9\n192.0.2.1,a.example\n192.0.2.2,b.example\n") << "CSV"
        << both << 1;
    // A header-like line after data is an ordinary row and is rejected.
    QTest::newRow("csv header-like line later is data")
        << QByteArray("a.example,192.0.2.1\nname,ip\nb.example,192.0.2.2\n") << "CSV" << both << 1;
    // Quotes and blanks around fields are trimmed.
    QTest::newRow("csv quoted with blanks")
        << QByteArray("\"a.example\" , \"192.0.2.1\"\n  b.example ,192.0.2.2  \n") << "CSV" << both
        << 0;
    QTest::newRow("csv unbalanced quote")
        << QByteArray("a.example,192.0.2.1\n\"b.example,192.0.2.3\nb.example,192.0.2.2\n") << "CSV"
        << both << 1;
}

void TestRecordReader::columnOrderAndHeader()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, format);
    QFETCH(QStringList, records);
    QFETCH(int, rejected);

    const ReadResult result = readAll(writeFile(m_dir, QTest::currentDataTag(), content));
    QCOMPARE(result.format, format);
    QCOMPARE(result.records, records);
    QCOMPARE(result.stats.rejected, rejected);
}

void TestRecordReader::lineEndings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("lines");

    // lines counts physical lines, blank ones included.
    QTest::newRow("crlf") << QByteArray("a.example,192.0.2.1\r\nb.example,192.0.2.2\r\n") << 2;
    QTest::newRow("no final newline")
        << QByteArray("a.example,192.0.2.1\nb.example,192.0.2.2") << 2;
    // A final bare CR ends the last line just as CR LF would.
    QTest::newRow("crlf, no final newline")
        << QByteArray("a.example,192.0.2.1\r\nb.example,192.0.2.2\r") << 2;
    // A leading UTF-8 byte order mark is dropped before the first field.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "a.example,192.0.2.1\nb.example,192.0.2.2\n")
                                     << 2;
    // 7 lines: two leading blanks, a, two blanks, b, and the final blank; the last newline starts
    // no extra line.
    QTest::newRow("blank lines around")
        << QByteArray("\n\na.example,192.0.2.1\n\n\nb.example,192.0.2.2\n\n") << 7;
}

void TestRecordReader::lineEndings()
{
    QFETCH(QByteArray, content);
    QFETCH(int, lines);

    // Each row is read plain and gzipped; the file name carries the packed flag, so the two copies
    // get different paths.
    for (bool packed : {false, true}) {
        const QString name = QStringLiteral("%1-%2").arg(QTest::currentDataTag()).arg(packed);
        const ReadResult result = readAll(writeFile(m_dir, name, packed ? gzip(content) : content));
        QCOMPARE(result.records, (QStringList{"a.example 192.0.2.1", "b.example 192.0.2.2"}));
        QCOMPARE(result.stats.lines, lines);
        QCOMPARE(result.stats.rejected, 0);
    }
}

// As `cat a.gz b.gz` makes it, with a line cut in two across the members.
void TestRecordReader::multiMemberGzip()
{
    QStringList expected;
    // numberedCsv fills expected with the pairs it wrote.
    const QByteArray text = numberedCsv(3000, &expected);
    // A third of the way in plus 7 bytes; the check below makes sure the cut splits a line between
    // the first two members.
    const int cut = text.size() / 3 + 7;
    QVERIFY(text[cut - 1] != '\n');
    // A third, empty member follows, and it must neither add records nor raise an error.
    const QByteArray members = gzip(text.left(cut)) + gzip(text.mid(cut)) + gzip(QByteArray());
    const ReadResult result = readAll(writeFile(m_dir, "members.csv.gz", members));
    QCOMPARE(result.records, expected);
    QCOMPARE(result.stats.rejected, 0);
    QCOMPARE(QString::fromStdString(result.stats.inputError), QString());
}

void TestRecordReader::truncatedGzip_data()
{
    QTest::addColumn<double>("keep"); // share of the compressed file kept
    QTest::newRow("cut in the middle") << 0.5;
    QTest::newRow("cut early") << 0.1;
}

// Everything before the cut is handed out; the line the data broke in is not.
void TestRecordReader::truncatedGzip()
{
    QFETCH(double, keep);
    QStringList expected;
    // 40,000 rows, so even a 10% cut keeps some complete rows.
    const QByteArray packed = gzip(numberedCsv(40000, &expected));
    // Keeps only the row's share of the compressed bytes.
    const QString path =
        writeFile(m_dir, QTest::currentDataTag(), packed.left(int(packed.size() * keep)));
    const ReadResult result = readAll(path);
    QVERIFY(result.records.size() > 0);
    QVERIFY(result.records.size() < expected.size());
    // What came is an in-order prefix of the full list.
    QCOMPARE(result.records, expected.mid(0, result.records.size()));
    QCOMPARE(result.stats.rejected, 0);
    QCOMPARE(QString::fromStdString(result.stats.inputError), QString("gzip data truncated"));
    QCOMPARE(result.stats.lines, result.records.size());
    QCOMPARE(result.stats.inputErrorLine, result.stats.lines + 1);

    // Cut inside the trailer: all the text came, yet the member did not end.
    const ReadResult trailer =
        readAll(writeFile(m_dir, "trailer-cut", packed.left(packed.size() - 3)));
    // Dropping the last 3 bytes cuts only into the 8-byte gzip trailer (CRC-32 and length), so
    // every record arrives and the error is still reported.
    QCOMPARE(trailer.records, expected);
    QCOMPARE(QString::fromStdString(trailer.stats.inputError), QString("gzip data truncated"));
}

void TestRecordReader::corruptGzip()
{
    QStringList expected;
    QByteArray packed = gzip(numberedCsv(20000, &expected));

    // A wrong checksum is only known at the end: every line came first.
    QByteArray badCrc = packed;
    // size - 8 is the first byte of the trailer's CRC-32; XOR with a nonzero mask changes it while
    // the deflate data stays intact.
    badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 0x5A);
    const ReadResult crc = readAll(writeFile(m_dir, "bad-crc.gz", badCrc));
    QCOMPARE(crc.records, expected);
    QCOMPARE(QString::fromStdString(crc.stats.inputError),
             QString("gzip data corrupt: incorrect data check"));
    // The error line is one past the last data line: 20,000 records put it at 20,001.
    QCOMPARE(crc.stats.inputErrorLine, expected.size() + 1);

    QByteArray garbage = packed;
    // 256 bytes of 0xFF in the middle break the deflate data, so fewer records arrive before the
    // error.
    std::memset(garbage.data() + garbage.size() / 2, 0xFF, 256);
    const ReadResult broken = readAll(writeFile(m_dir, "garbage.gz", garbage));
    QVERIFY2(broken.stats.inputError.starts_with("gzip data corrupt: "),
             broken.stats.inputError.c_str());
    QVERIFY(broken.records.size() < expected.size());
    QCOMPARE(broken.stats.inputErrorLine, broken.stats.lines + 1);

    // Trailing bytes that start no member.
    const ReadResult trailing = readAll(writeFile(m_dir, "trailing.gz", packed + "junk"));
    QCOMPARE(trailing.records, expected);
    QVERIFY(trailing.stats.inputError.starts_with("gzip data corrupt: "));
}

void TestRecordReader::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no such file; "<dir>": a directory
    QTest::addColumn<QString>("message");

    // Each message follows the path directly in the error text.
    QTest::newRow("missing") << QByteArray("<none>") << ": No such file or directory";
    QTest::newRow("directory") << QByteArray("<dir>") << ": Is a directory";
    QTest::newRow("empty") << QByteArray() << ": the file is empty";
    // A gzip file that holds no text counts as empty, like a zero-byte file.
    QTest::newRow("empty gzip") << gzip(QByteArray()) << ": the file is empty";
    // Comments and blank lines alone give no data lines.
    QTest::newRow("only comments")
        << QByteArray("# nothing\n\n; here\n") << ": the file has no data lines";
    QTest::newRow("prose") << QByteArray("hello world\nthis is not a host list\n")
                           << ": unrecognised format";
    QTest::newRow("corrupt gzip from the start")
        << QByteArray("\x1F\x8B\x08\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 13)
        << ": gzip data corrupt: ";
}

void TestRecordReader::unreadableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    QString path = m_dir.filePath(QStringLiteral("unreadable-%1").arg(QTest::currentDataTag()));
    // The sentinels choose between creating a directory, writing the content, or leaving nothing
    // at the path.
    if (content == "<dir>")
        QVERIFY(QDir().mkpath(path));
    else if (content != "<none>")
        writeFile(m_dir, QFileInfo(path).fileName(), content);
    try {
        // The constructor itself must throw; reaching QFAIL means it accepted the file.
        lookup::RecordReader reader(path.toStdString());
        QFAIL("no ImportError");
    } catch (const lookup::ImportError& error) {
        const QString text = QString::fromUtf8(error.what());
        // The message starts with the path, then the row's text, all on a single line.
        QVERIFY2(text.startsWith(path + message), qPrintable(text));
        QVERIFY(!text.contains('\n'));
    }
}

void TestRecordReader::overlongLine_data()
{
    QTest::addColumn<bool>("packed");
    QTest::newRow("plain") << false;
    QTest::newRow("gzip") << true;
}

// Rejected and cut for the report; the lines after it read as usual.
void TestRecordReader::overlongLine()
{
    QFETCH(bool, packed);
    // kMaxLineLength letters plus the tail make a line past the limit; the text holds two such
    // lines, the second with no final newline.
    const QByteArray huge = QByteArray(int(lookup::kMaxLineLength), 'a') + ".example,192.0.2.9";
    const QByteArray text = "a.example,192.0.2.1\n" + huge + "\nb.example,192.0.2.2\n" + huge;
    const QString name = QStringLiteral("long-%1").arg(packed);
    const ReadResult result = readAll(writeFile(m_dir, name, packed ? gzip(text) : text));
    QCOMPARE(result.records, (QStringList{"a.example 192.0.2.1", "b.example 192.0.2.2"}));
    // 4 lines with both long ones rejected; the report keeps only the first 200 characters of the
    // first.
    QCOMPARE(result.stats.lines, 4);
    QCOMPARE(result.stats.rejected, 2);
    QCOMPARE(result.stats.firstRejectedLine, 2);
    QCOMPARE(QString::fromStdString(result.stats.firstRejectedReason),
             QString("line longer than 1 MiB"));
    QCOMPARE(result.stats.firstRejectedText, std::string(200, 'a'));
}

// A line with more records than the batch has room for: the rest comes with the next call.
void TestRecordReader::smallBatches()
{
    // passive_dns.json has a line with two addresses, so a batch of 1 must split it across calls
    // and still match the 1000-record read.
    const QString path = QStringLiteral(FIXTURE_DIR "/passive_dns.json");
    const ReadResult whole = readAll(path, 1000);
    const ReadResult single = readAll(path, 1);
    QCOMPARE(single.records, whole.records);
    QCOMPARE(single.stats.records, whole.stats.records);
    QCOMPARE(single.stats.rejected, whole.stats.rejected);
}

void TestRecordReader::lineSplitting_data()
{
    QTest::addColumn<bool>("packed");
    QTest::newRow("plain") << false;
    QTest::newRow("gzip") << true;
}

// Lines of every length around the limit and the buffer size, read with a tiny buffer.
void TestRecordReader::lineSplitting()
{
    QFETCH(bool, packed);
    // A 24-byte limit with a buffer argument of 1 forces lines to be split and reassembled.
    constexpr std::size_t maxLine = 24;
    QByteArray text;
    QList<QByteArray> expected;
    QList<bool> cut;
    for (int i = 0; i < 400; ++i) {
        // rightJustified pads with x to width (i * 7) % 80 and never shortens, so line i is that
        // width or its digit count, whichever is larger: i = 4 gives 28 bytes, cut to 24 with
        // truncated() true; i = 3 gives 21, kept whole.
        const QByteArray line = QByteArray::number(i).rightJustified((i * 7) % 80, 'x');
        // Every fifth line ends in CR LF, which must be stripped just like LF.
        text += line + (i % 5 == 0 ? "\r\n" : "\n");
        expected << line.left(int(maxLine));
        cut << (std::size_t(line.size()) > maxLine);
    }
    const QString path =
        writeFile(m_dir, QStringLiteral("split-%1").arg(packed), packed ? gzip(text) : text);
    lookup::InputLines input(path.toStdString(), maxLine, 1);
    std::string_view line;
    // Each next() gives the line without its ending, at most maxLine bytes, together with
    // truncated() and a 1-based lineNumber.
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY(input.next(line));
        QCOMPARE(QByteArray(line.data(), qsizetype(line.size())), expected[i]);
        QCOMPARE(input.truncated(), cut[i]);
        QCOMPARE(input.lineNumber(), i + 1);
    }
    // After the last line next() returns false, all bytes are consumed, and no error is set.
    QVERIFY(!input.next(line));
    QCOMPARE(input.bytesConsumed(), input.fileSize());
    QCOMPARE(QString::fromStdString(input.error()), QString());
}

// Builds main without an application object.
QTEST_APPLESS_MAIN(TestRecordReader)
#include "test_record_reader.moc"
