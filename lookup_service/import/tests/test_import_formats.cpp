/*
 * Qt data-driven tests for the import parsers: the JSON object scanner, format detection over a
 * file's first lines, the zone-file line parser, and the forward- and passive-DNS JSON line
 * parsers, including their time fields. parseText feeds text to a LineParser from makeLineParser
 * one line at a time, then calls finish(). It turns each LineOutcome into a short word, so a row
 * can list its expected outcomes in order. Records reach the test through the shared out vector,
 * which is cleared after every outcome. If any other kind of outcome leaves records behind, an
 * extra entry is added so the comparison fails.
 */
#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/import_formats.h"
#include "lookup_service/import/json_scan.h"

#include <QTest>

namespace {

// Runs a parser over text line by line, then its finish(); each line's outcome as a word:
// "+name ip" per record, "other", "-reason" ("-reason again" when the record's later lines are
// to be read anew), "..." for a record that goes on, "include FILE", or "." for nothing.
QStringList parseText(lookup::InputFormat format, const QByteArray& text)
{
    // Only format is set; the other DetectedFormat fields keep their defaults.
    lookup::DetectedFormat detected;
    detected.format = format;
    const std::unique_ptr<lookup::LineParser> parser = lookup::makeLineParser(detected);
    std::vector<lookup::ImportRecord> out;
    QStringList outcomes;
    // describe reads the records that the parse call just made put into out, then empties out so
    // each outcome reports only its own records.
    const auto describe = [&](const lookup::LineOutcome& outcome) {
        using Kind = lookup::LineOutcome::Kind;
        switch (outcome.kind) {
        case Kind::Records:
            for (const lookup::ImportRecord& record : out)
                outcomes << QString::fromStdString("+" + record.name + " " +
                                                   lookup::formatIpv4(record.ip));
            break;
        case Kind::OtherType:
            outcomes << "other";
            break;
        case Kind::Nothing:
            outcomes << ".";
            break;
        case Kind::Rejected:
            // reason and detail are joined with no separator added, so any separator between them
            // must already be in the strings themselves.
            outcomes << "-" + QString::fromUtf8(outcome.reason.data(), outcome.reason.size()) +
                            QString::fromUtf8(outcome.detail.data(), outcome.detail.size()) +
                            (outcome.again ? " again" : "");
            break;
        case Kind::Pending:
            outcomes << "...";
            break;
        case Kind::Include:
            outcomes << "include " + QString::fromUtf8(outcome.text.data(), outcome.text.size());
            break;
        }
        // If another kind of outcome leaves records in out, this adds an entry that no row
        // expects.
        if (outcome.kind != Kind::Records && !out.empty())
            outcomes << "records without a Records outcome";
        out.clear();
    };
    // split('\n') gives a final empty piece when text ends in a newline, and that piece is parsed
    // too. For example, "comments and blanks" has three newlines, so four lines plus finish() give
    // five dots.
    for (const QByteArray& line : text.split('\n'))
        describe(parser->parse(std::string_view(line.data(), std::size_t(line.size())), out));
    // finish() runs once after the last line, so a record still open inside parentheses gets its
    // own outcome.
    describe(parser->finish());
    return outcomes;
}

} // namespace

class TestImportFormats : public QObject
{
    Q_OBJECT

private slots:
    void jsonScanner_data();
    void jsonScanner();
    void detection_data();
    void detection();
    void zoneFile_data();
    void zoneFile();
    void jsonLines_data();
    void jsonLines();
    void jsonTimes_data();
    void jsonTimes();
};

void TestImportFormats::jsonScanner_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("members"); // "key=value"; arrays as key=[a|b]
    QTest::addColumn<bool>("ok");

    QTest::newRow("empty object") << QByteArray("{}") << QStringList{} << true;
    QTest::newRow("spaces") << QByteArray(" { \"a\" :\t\"b\" , \"c\":1 } ")
                            << QStringList{"a=b", "c=1"} << true;
    QTest::newRow("escapes") << QByteArray(R"({"k\"ey":"a\\b\/c\n\t"})")
                             << QStringList{"k\"ey=a\\b/c\n\t"} << true;
    // The surrogate pair must join into one code point and be handed out as UTF-8, next to the
    // one-, two- and three-byte characters before it.
    QTest::newRow("unicode escapes") << QByteArray(R"({"n":"\u0041\u00fc\u4f8b\ud83d\ude00"})")
                                     << QStringList{QString::fromUtf8("n=Aü例😀")} << true;
    QTest::newRow("numbers and literals")
        << QByteArray(R"({"a":-0.5e+3,"b":0,"c":true,"d":false,"e":null,"f":12})")
        << QStringList{"a=-0.5e+3", "b=0", "c=true", "d=false", "e=null", "f=12"} << true;
    // String arrays are reported as Type::StringArray, and their decoded elements come from
    // scanner.elements(), not from value.text.
    QTest::newRow("array of strings")
        << QByteArray(R"({"r":["x","y\u0021"],"s":[]})") << QStringList{"r=[x|y!]", "s=[]"} << true;
    // Values the importers do not read are checked and handed out as written.
    QTest::newRow("nested object")
        << QByteArray(R"({"a":{"b":[1,{"c":null}],"d":"ü"},"e":"f"})")
        << QStringList{R"(a={"b":[1,{"c":null}],"d":"ü"})", "e=f"} << true;
    QTest::newRow("array of numbers") << QByteArray(R"({"a":[1, "x", true],"b":["y"]})")
                                      << QStringList{R"(a=[1, "x", true])", "b=[y]"} << true;
    QTest::newRow("empty nested values")
        << QByteArray(R"({"a":{},"b":[[]]})") << QStringList{"a={}", "b=[[]]"} << true;
    // A failing nested value hands out no members at all, not even partial ones.
    QTest::newRow("bad nested value") << QByteArray(R"({"a":{"b"}})") << QStringList{} << false;
    QTest::newRow("unclosed nested array") << QByteArray(R"({"a":[1,2})") << QStringList{} << false;
    // 200 levels of nested arrays are rejected, so the nesting limit is below 200.
    QTest::newRow("nested too deep")
        << QByteArray("{\"a\":" + QByteArray(200, '[') + QByteArray(200, ']') + "}")
        << QStringList{} << false;
    // Members read before an error are still handed out. That is why these three rows list a=b and
    // still end with ok() false.
    QTest::newRow("unclosed") << QByteArray(R"({"a":"b")") << QStringList{"a=b"} << false;
    QTest::newRow("trailing text") << QByteArray(R"({"a":"b"} x)") << QStringList{"a=b"} << false;
    QTest::newRow("trailing comma") << QByteArray(R"({"a":"b",})") << QStringList{"a=b"} << false;
    QTest::newRow("lone low surrogate")
        << QByteArray(R"({"a":"\udc00"})") << QStringList{} << false;
    QTest::newRow("high surrogate alone")
        << QByteArray(R"({"a":"\ud800x"})") << QStringList{} << false;
    QTest::newRow("bad escape") << QByteArray(R"({"a":"\x"})") << QStringList{} << false;
    QTest::newRow("short unicode escape")
        << QByteArray(R"({"a":"\u12"})") << QStringList{} << false;
    // A raw tab inside a string is a control character that JSON requires to be escaped.
    QTest::newRow("raw control character")
        << QByteArray("{\"a\":\"b\tc\"}") << QStringList{} << false;
    // JSON numbers may not have leading zeros, so 01 fails instead of being read as 1.
    QTest::newRow("leading zero") << QByteArray(R"({"a":01})") << QStringList{} << false;
    QTest::newRow("bare word") << QByteArray(R"({"a":nul})") << QStringList{} << false;
    QTest::newRow("single quotes") << QByteArray("{'a':'b'}") << QStringList{} << false;
    QTest::newRow("not an object") << QByteArray(R"(["a"])") << QStringList{} << false;
}

void TestImportFormats::jsonScanner()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, members);
    QFETCH(bool, ok);

    std::string scratch;
    lookup::JsonObjectScanner scanner(std::string_view(text.data(), std::size_t(text.size())),
                                      scratch);
    std::string_view key;
    lookup::JsonValue value;
    QStringList seen;
    const auto str = [](std::string_view v) { return QString::fromUtf8(v.data(), v.size()); };
    // next() returns false both at the end and on an error; only ok() tells the two apart.
    while (scanner.next(key, value)) {
        QString shown = str(value.text);
        if (value.type == lookup::JsonValue::Type::StringArray) {
            QStringList elements;
            for (std::string_view element : scanner.elements())
                elements << str(element);
            shown = '[' + elements.join('|') + ']';
        }
        seen << str(key) + '=' + shown;
    }
    QCOMPARE(scanner.ok(), ok);
    QCOMPARE(seen, members);
}

void TestImportFormats::detection_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("format"); // "" for none
    QTest::addColumn<bool>("addressFirst");
    QTest::addColumn<bool>("header");

    // addressFirst says whether the address column comes before the name; header says whether a
    // header line was recognised.
    QTest::newRow("csv") << QByteArray("a.example,192.0.2.1") << "CSV" << false << false;
    QTest::newRow("csv ipv6 first")
        << QByteArray("2001:db8::1,a.example\n192.0.2.1,b.example") << "CSV" << true << false;
    QTest::newRow("tsv with header")
        << QByteArray("# x\nip\tname\n192.0.2.1\ta.example") << "TSV" << true << true;
    // A comma header does not fit tab-separated data. TSV is chosen from the data line, and no
    // header is reported.
    QTest::newRow("header of the other separator")
        << QByteArray("ip,name\n192.0.2.1\ta.example") << "TSV" << true << false;
    QTest::newRow("forward json") << QByteArray(
                                         R"({"name":"a.example","type":"a","value":"192.0.2.1"})")
                                  << "forward-DNS JSON" << false << false;
    QTest::newRow("passive json") << QByteArray(R"({"rrtype":"A","rrname":"a.example."})")
                                  << "passive-DNS JSON" << false << false;
    QTest::newRow("zone with tabs")
        << QByteArray("www.example.com.\t3600\tIN\tA\t192.0.2.1") << "zone file" << false << false;
    // Comment lines are skipped during detection, and a $ directive is enough to choose the zone
    // format.
    QTest::newRow("zone directive")
        << QByteArray("; c\n$ORIGIN example.com.") << "zone file" << false << false;
    // Leading blanks mean the owner is taken from the record before, which only the zone format
    // allows.
    QTest::newRow("zone blank owner")
        << QByteArray("  IN MX 10 mail") << "zone file" << false << false;
    // A line that fits no format does not end detection; the CSV line after it decides.
    QTest::newRow("junk line then csv")
        << QByteArray("garbage here\na.example,192.0.2.1") << "CSV" << false << false;
    QTest::newRow("nothing known") << QByteArray("hello\nworld 1 2") << "" << false << false;
    // Incomplete JSON is not taken as JSON, and nothing else matches, so no format is returned.
    QTest::newRow("broken json only") << QByteArray("{\"name\":") << "" << false << false;
}

void TestImportFormats::detection()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, format);
    QFETCH(bool, addressFirst);
    QFETCH(bool, header);

    // The views point into the QByteArrays in lines, which must stay alive while detectFormat
    // reads them.
    const QList<QByteArray> lines = text.split('\n');
    std::vector<std::string_view> views;
    for (const QByteArray& line : lines)
        views.emplace_back(line.data(), std::size_t(line.size()));
    const std::optional<lookup::DetectedFormat> detected = lookup::detectFormat(views);
    if (format.isEmpty()) {
        QVERIFY(!detected);
        return;
    }
    QVERIFY(detected);
    QCOMPARE(QString::fromUtf8(lookup::formatName(detected->format)), format);
    QCOMPARE(detected->addressFirst, addressFirst);
    QCOMPARE(detected->header, header);
}

void TestImportFormats::zoneFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("outcomes"); // one a line, then the end's

    // The rejection text for a relative owner name when no $ORIGIN has been seen yet.
    const QString noOrigin =
        "-relative name and no origin (the file has no $ORIGIN: give --origin NAME)";
    QTest::newRow("relative name without origin")
        << QByteArray("www IN A 192.0.2.1\n  IN A 192.0.2.2\nwww.example.com. A 192.0.2.3")
        << QStringList{noOrigin, "-no previous owner name", "+www.example.com 192.0.2.3", "."};
    QTest::newRow("@ without origin")
        << QByteArray("@ IN A 192.0.2.1") << QStringList{noOrigin, "."};
    QTest::newRow("blank owner first")
        << QByteArray("\tA 192.0.2.1") << QStringList{"-no previous owner name", "."};
    QTest::newRow("relative origins")
        << QByteArray("$ORIGIN example.\n$ORIGIN sub\nwww A 192.0.2.1\n$ORIGIN .\nx.example A "
                      "192.0.2.2\n$ORIGIN rel")
        << QStringList{".", ".", "+www.sub.example 192.0.2.1", ".", "+x.example 192.0.2.2",
                       ".", "."};
    QTest::newRow("relative origin first")
        << QByteArray("$ORIGIN sub") << QStringList{"-relative $ORIGIN without an origin", "."};
    // TTLs take unit suffixes such as 1h30m and 2W, and the class and TTL may come in either order
    // and in any case.
    QTest::newRow("ttl units and class order")
        << QByteArray("a.example. 1h30m IN A 192.0.2.1\nb.example. in 2W a 192.0.2.2")
        << QStringList{"+a.example 192.0.2.1", "+b.example 192.0.2.2", "."};
    // An A record outside class IN, and an unknown TYPEnnn record with generic \# data, are both
    // reported as other types.
    QTest::newRow("other class A is other data")
        << QByteArray("a.example. CH A 192.0.2.1\na.example. TYPE65534 \\# 0")
        << QStringList{"other", "other", "."};
    // Inside quotes, a semicolon or parenthesis is plain text. After the closing quote, "; c)" is
    // a comment, so its parenthesis does not count.
    QTest::newRow("quoted specials")
        << QByteArray("t.example. TXT \"a ; (b\" ; c)\nt.example. TXT \"open")
        << QStringList{"other", "-unterminated quoted string", "."};
    // An open parenthesis continues the record across lines. Every line before the closing one is
    // Pending, and the record comes out on the closing line.
    QTest::newRow("parenthesised A")
        << QByteArray("a.example. IN A (\n ; note\n 192.0.2.1\n )")
        << QStringList{"...", "...", "...", "+a.example 192.0.2.1", "."};
    // When the file ends inside parentheses, finish() rejects with again set, so the lines held
    // for the record can be read anew.
    QTest::newRow("unterminated parentheses at the end")
        << QByteArray("example. SOA ns. host. ( 1 2\n 3 4")
        << QStringList{"...", "...", "-'(' not closed again"};
    QTest::newRow("stray closing parenthesis")
        << QByteArray("a.example. A 192.0.2.1 )") << QStringList{"-unbalanced parentheses", "."};
    // Five lines plus finish() give six outcomes, but seven entries are expected, because the one
    // $GENERATE outcome carries two records. The valid $TTL gives nothing, and $INCLUDE gives an
    // Include outcome with the file name.
    QTest::newRow("directives")
        << QByteArray("$TTL 1d\n$TTL x\n$INCLUDE a.zone\n$GENERATE 1-2 h$.example. A 192.0.2.$\n"
                      "$ORIGIN")
        << QStringList{".",
                       "-bad $TTL",
                       "include a.zone",
                       "+h1.example 192.0.2.1",
                       "+h2.example 192.0.2.2",
                       "-$ORIGIN needs one name",
                       "."};
    // 8-12/2 steps by 2. ${0,2,x} writes the counter as two hex digits, giving h08, h0a and h0c,
    // and ${-8} subtracts 8, giving 0, 2 and 4. 250-260 makes an address octet above 255. 1-70000
    // and 2-1 are rejected ranges, and q is an unknown base. Seven lines plus finish() give eight
    // outcomes, which become ten entries.
    QTest::newRow("$GENERATE forms")
        << QByteArray("$ORIGIN example.\n"
                      "$GENERATE 8-12/2 h${0,2,x} 60 IN A 10.0.0.${-8} ; comment\n"
                      "$GENERATE 1-2 \\$a$ TXT x\n"
                      "$GENERATE 250-260 h$ A 10.0.0.$\n"
                      "$GENERATE 1-70000 h$ A 10.0.0.1\n"
                      "$GENERATE 1-2 h${0,1,q} A 10.0.0.$\n"
                      "$GENERATE 2-1 h$ A 10.0.0.$")
        << QStringList{".",
                       "+h08.example 10.0.0.0",
                       "+h0a.example 10.0.0.2",
                       "+h0c.example 10.0.0.4",
                       "other",
                       "-$GENERATE: bad A record data",
                       "-bad $GENERATE range",
                       "-$GENERATE: bad $GENERATE modifier",
                       "-bad $GENERATE range",
                       "."};
    // An A with no data, with an extra token, or with an IPv6 address is bad data. An owner name
    // alone has no record type.
    QTest::newRow("bad A data")
        << QByteArray(
               "a.example. A\na.example. A 192.0.2.1 x\na.example. A 2001:db8::1\na.example.")
        << QStringList{"-bad A record data", "-bad A record data", "-bad A record data",
                       "-no record type", "."};
    // As the expected reason says, the escape puts a dot inside the label, which the name check
    // rejects.
    QTest::newRow("bad owner name")
        << QByteArray("*.example. A 192.0.2.1\nbad_\\046.example. A 192.0.2.1")
        << QStringList{"-bad name: wildcard label", "-bad name: a dot inside a label", "."};
    QTest::newRow("comments and blanks")
        << QByteArray("; only a comment\n\n   \n") << QStringList{".", ".", ".", ".", "."};
}

void TestImportFormats::zoneFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, outcomes);
    QCOMPARE(parseText(lookup::InputFormat::ZoneFile, text), outcomes);
}

void TestImportFormats::jsonLines_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("outcomes");

    const int forward = int(lookup::InputFormat::ForwardDnsJson);
    const int passive = int(lookup::InputFormat::PassiveDnsJson);
    // The name is lowercased, and the type is matched whatever its case.
    QTest::newRow("forward, type in capitals")
        << forward << QByteArray(R"({"name":"A.Example","type":"A","value":"192.0.2.1"})")
        << QStringList{"+a.example 192.0.2.1", "."};
    QTest::newRow("forward, no value for an A")
        << forward << QByteArray(R"({"name":"a.example","type":"a"})")
        << QStringList{"-missing value", "."};
    QTest::newRow("forward, name is a number")
        << forward << QByteArray(R"({"name":1,"type":"a","value":"192.0.2.1"})")
        << QStringList{"-name, type or value is not a string", "."};
    QTest::newRow("forward, no type") << forward << QByteArray(R"({"name":"a.example"})")
                                      << QStringList{"-missing name or type", "."};
    QTest::newRow("forward, leading zero in address")
        << forward << QByteArray(R"({"name":"a.example","type":"a","value":"192.0.2.01"})")
        << QStringList{"-bad IPv4 address", "."};
    // One bad element rejects the whole record; the good address before it is not emitted either.
    QTest::newRow("passive, array with one bad address")
        << passive << QByteArray(R"({"rrname":"a.example","rrtype":"A","rdata":["192.0.2.1",""]})")
        << QStringList{"-bad IPv4 address", "."};
    // The rdata array read before another string array must still give its address, so scanning
    // the later tags array must not lose its elements. Member order does not matter.
    QTest::newRow("passive, rdata before a later array")
        << passive
        << QByteArray(R"({"rdata":["192.0.2.1"],"rrtype":"A","tags":["x"],"rrname":"a.example"})")
        << QStringList{"+a.example 192.0.2.1", "."};
    // For an A, an rdata that is neither a string nor an array counts as a bad address, not as
    // missing rdata.
    QTest::newRow("passive, rdata a number")
        << passive << QByteArray(R"({"rrname":"a.example","rrtype":"A","rdata":1})")
        << QStringList{"-bad IPv4 address", "."};
    QTest::newRow("passive, no rdata")
        << passive << QByteArray(R"({"rrname":"a.example","rrtype":"A"})")
        << QStringList{"-missing rdata", "."};
    QTest::newRow("passive, bad name")
        << passive << QByteArray(R"({"rrname":"a b","rrtype":"A","rdata":"192.0.2.1"})")
        << QStringList{"-bad name: invalid character", "."};
    // For any type other than A, rdata is not checked, so even a number gives other.
    QTest::newRow("passive, other type with odd rdata")
        << passive << QByteArray(R"({"rrname":"a.example","rrtype":"MX","rdata":5})")
        << QStringList{"other", "."};
}

void TestImportFormats::jsonLines()
{
    QFETCH(int, format);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, outcomes);
    QCOMPARE(parseText(lookup::InputFormat(format), line), outcomes);
}

void TestImportFormats::jsonTimes_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("time"); // the member's value as written
    QTest::addColumn<qint64>("seen");     // 0: not said

    const int forward = int(lookup::InputFormat::ForwardDnsJson);
    const int passive = int(lookup::InputFormat::PassiveDnsJson);
    // The time may be a JSON number or a string that holds one.
    QTest::newRow("forward, string")
        << forward << QByteArray("\"1614556804\"") << qint64(1614556804);
    QTest::newRow("forward, number") << forward << QByteArray("1614556804") << qint64(1614556804);
    QTest::newRow("passive, number") << passive << QByteArray("1600000000") << qint64(1600000000);
    // Fractions are cut off, so .75 still gives 1600000000.
    QTest::newRow("passive, fraction")
        << passive << QByteArray("1600000000.75") << qint64(1600000000);
    // 4294967295 is the largest value that fits in 32 unsigned bits, and it is kept; one more
    // gives 0 in the row below.
    QTest::newRow("last 32-bit second")
        << passive << QByteArray("4294967295") << qint64(4294967295);
    QTest::newRow("exponent") << passive << QByteArray("1.6e9") << qint64(1600000000);
    QTest::newRow("exponent, all digits")
        << forward << QByteArray("1.614556807e9") << qint64(1614556807);
    // 16145568071E-1 is 1614556807.1, which is cut down to 1614556807.
    QTest::newRow("exponent, fraction left")
        << passive << QByteArray("16145568071E-1") << qint64(1614556807);
    QTest::newRow("exponent in a string")
        << forward << QByteArray("\"1.6E+9\"") << qint64(1600000000);
    // Milliseconds, dates and other things are not a time the import can keep.
    QTest::newRow("milliseconds") << forward << QByteArray("1614556804000") << qint64(0);
    QTest::newRow("past 2106") << passive << QByteArray("4294967296") << qint64(0);
    QTest::newRow("exponent past 2106") << passive << QByteArray("4.3e9") << qint64(0);
    // 0.5 cuts down to 0, which reads the same as a time that is not given.
    QTest::newRow("under a second") << passive << QByteArray("5e-1") << qint64(0);
    QTest::newRow("huge exponent") << passive << QByteArray("1e999") << qint64(0);
    QTest::newRow("negative") << passive << QByteArray("-5") << qint64(0);
    QTest::newRow("date text") << forward << QByteArray("\"2021-03-01\"") << qint64(0);
    QTest::newRow("null") << forward << QByteArray("null") << qint64(0);
    QTest::newRow("empty string") << forward << QByteArray("\"\"") << qint64(0);
}

// The time a record carries (forward-DNS "timestamp", passive-DNS "time_last") goes with each
// of its pairs; a time that cannot be read leaves the pair's time to the import.
void TestImportFormats::jsonTimes()
{
    QFETCH(int, format);
    QFETCH(QByteArray, time);
    QFETCH(qint64, seen);
    // Passive lines carry two addresses, so the time is checked on every pair. time_first is 1 and
    // sits before time_last, so a parser that used time_first would fail.
    const QByteArray line =
        format == int(lookup::InputFormat::ForwardDnsJson)
            ? R"({"timestamp":)" + time + R"(,"name":"a.example","type":"a","value":"192.0.2.1"})"
            : R"({"rrname":"a.example","rrtype":"A","rdata":["192.0.2.1","192.0.2.2"],)"
              R"("time_first":1,"time_last":)" +
                  time + "}";
    lookup::DetectedFormat detected;
    detected.format = lookup::InputFormat(format);
    std::vector<lookup::ImportRecord> out;
    // The parser is a temporary that lives to the end of this full expression, and the records it
    // adds stay in out.
    const auto outcome = lookup::makeLineParser(detected)->parse(
        std::string_view(line.data(), std::size_t(line.size())), out);
    // Every row must still give records: a time that cannot be read never rejects the line.
    QCOMPARE(int(outcome.kind), int(lookup::LineOutcome::Kind::Records));
    QVERIFY(!out.empty());
    // Each pair must carry the record's time_last, or 0 when it could not be read.
    for (const lookup::ImportRecord& record : out)
        QCOMPARE(record.seen, seen);
}

// No application object is needed, so an appless main runs the slots.
QTEST_APPLESS_MAIN(TestImportFormats)
#include "test_import_formats.moc"
