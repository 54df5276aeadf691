/*
 * Checks the HTML that lookup::listingPage, lookup::indexPage and lookup::errorPage write, and the
 * shown form that lookup::displayName gives a stored name. Helpers build ListingPage values from
 * made-up name lists and slice them by lookup::kPageSize. Each listing is then read back with
 * marker_reader::read, so a test checks two things: the text a browser sees, and the names and
 * total that a marker-based reader pulls out. Data-driven slots pair an X_data method, which adds
 * rows, with X, which QFETCHes one row per run. No state is shared between slots.
 */
#include "lookup_service/serve/idn_display.h"
#include "lookup_service/serve/page_writer.h"
#include "lookup_service/serve/tests/marker_reader.h"

#include <QTest>

#include <string>
#include <vector>

using lookup::ListedName;
using lookup::ListingPage;
using Names = std::vector<std::string>;

// Registers Names with Qt's metatype system so that markerContract_data can use it as a QTest
// column type through addColumn<Names>.
Q_DECLARE_METATYPE(Names)

namespace {

constexpr std::uint32_t kIp = 0xC0000207; // 192.0.2.7
// Passed to listingPage as the address text. pagerHref writes the same address into its expected
// links, so the two must change together.
constexpr std::string_view kIpText = "192.0.2.7";

// The default seen time of listed; the seenTitle rows are offsets from it.
constexpr std::int64_t kSeen = 1764547200; // 2025-12-01T00:00:00Z

// Copies by explicit size rather than as a C string, so non-ASCII bytes and any zero byte reach
// the comparison unchanged.
std::string bytes(const QByteArray& b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

// Gives every name the same seen time and source, in input order. The braces fill ListedName's
// leading members in declaration order; gone is set separately by the tests that need it.
std::vector<ListedName> listed(const Names& names, std::int64_t seen = kSeen,
                               const std::string& source = "hosts.csv")
{
    std::vector<ListedName> out;
    for (const std::string& name : names)
        out.push_back({name, seen, source});
    return out;
}

// The reverse of listed for comparisons: keeps only the name strings, in order, and drops seen and
// source.
Names namesOf(const std::vector<ListedName>& names)
{
    Names out;
    for (const ListedName& name : names)
        out.push_back(name.name);
    return out;
}

// Names of a 120-name address in listing order.
Names addressNames()
{
    Names names;
    // Names run from host1001 to host1120, so every number has four digits. With the 50-per-page
    // split the rows expect, this gives pages of 50, 50 and 20.
    for (int i = 1; i <= 120; ++i)
        names.push_back("host" + std::to_string(1000 + i) + ".example.com");
    return names;
}

// Fakes what a store would return for one page of all. The precondition is pageNumber >= 1 and
// (pageNumber - 1) * kPageSize <= all.size(); otherwise the iterators run past the end.
ListingPage pageOf(const Names& all, std::int64_t pageNumber)
{
    ListingPage page;
    page.ip = kIp;
    page.total = std::int64_t(all.size());
    // Ceiling division. For 120 names and a page size of 50: (120 + 49) / 50 = 3 pages. An empty
    // list gives 0.
    page.pageCount = (page.total + lookup::kPageSize - 1) / lookup::kPageSize;
    page.page = pageNumber;
    // Page numbers start at 1. For page 3 of 120: first = 100, last = min(120, 150) = 120, so 20
    // names.
    const std::size_t first = std::size_t(pageNumber - 1) * lookup::kPageSize;
    const std::size_t last = std::min(all.size(), first + lookup::kPageSize);
    page.names =
        listed(Names(all.begin() + std::ptrdiff_t(first), all.begin() + std::ptrdiff_t(last)));
    return page;
}

// Restarts each search one byte after the last hit rather than after its end, so overlapping
// matches are counted too.
std::size_t occurrences(std::string_view text, std::string_view what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1))
        ++count;
    return count;
}

// The exact pager link the listing must write for a page of kIpText, with its separators escaped
// as &amp; and the fixed ob=SLD and oo=ASC.
std::string pagerHref(int page)
{
    return "href=\"/192.0.2.7?pi=" + std::to_string(page) + "&amp;ob=SLD&amp;oo=ASC\"";
}

} // namespace

// 2024-03-05T00:00:00Z, the "now" of the index pages.
constexpr std::int64_t kMarch2024 = 1709596800;

// Each private slot is one test. QtTest runs every slot that has a matching _data slot once per
// row of that slot.
class TestPageWriter final : public QObject
{
    Q_OBJECT

private slots:
    void listingPage_data();
    void listingPage();
    void noNamesPage();
    void singlePage();
    void displayName_data();
    void displayName();
    void markerContract_data();
    void markerContract();
    void seenTitle_data();
    void seenTitle();
    void indexPage();
    void indexPageNotices_data();
    void indexPageNotices();
    void errorPage();
};

// linkedPages must appear as pager links. unlinkedPages holds the current page, which the pager
// must show without a link to itself.
void TestPageWriter::listingPage_data()
{
    QTest::addColumn<int>("pageNumber");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QList<int>>("linkedPages");
    QTest::addColumn<QList<int>>("unlinkedPages");

    QTest::newRow("first") << 1 << 50 << "1 - 50 of 120" << QList<int>{2, 3} << QList<int>{1};
    QTest::newRow("middle") << 2 << 50 << "51 - 100 of 120" << QList<int>{1, 3} << QList<int>{2};
    QTest::newRow("last") << 3 << 20 << "101 - 120 of 120" << QList<int>{1, 2} << QList<int>{3};
}

void TestPageWriter::listingPage()
{
    QFETCH(int, pageNumber);
    QFETCH(int, shown);
    QFETCH(QString, range);
    QFETCH(QList<int>, linkedPages);
    QFETCH(QList<int>, unlinkedPages);

    const Names all = addressNames();
    const ListingPage page = pageOf(all, pageNumber);
    // The address text is passed alongside page.ip; all page contents come from pageOf, so the
    // expected names are just page.names.
    const std::string html = lookup::listingPage(page, kIpText);

    const marker_reader::Reading reading = marker_reader::read(html);
    // The kind is cast to int on both sides so QCOMPARE compares plain numbers.
    QCOMPARE(int(reading.kind), int(marker_reader::Kind::Listing));
    QCOMPARE(reading.total, std::string("120"));
    QCOMPARE(reading.names, namesOf(page.names));
    QCOMPARE(int(reading.names.size()), shown);

    // Each marker must appear exactly once; a second copy could start or end the list in the wrong
    // place for the reader.
    QCOMPARE(occurrences(html, "IP hosts <b>"), std::size_t(1));
    QCOMPARE(occurrences(html, "</b> Total"), std::size_t(1));
    QVERIFY(html.find(range.toStdString()) != std::string::npos);
    QVERIFY(html.find("<title>") != std::string::npos);
    QVERIFY(html.find("<style>") != std::string::npos);
    // Checks the order a forward-scanning reader meets things in: the address, then the total
    // marker, then the first name link.
    QVERIFY(html.find("192.0.2.7") < html.find("IP hosts <b>"));
    QVERIFY(html.find("IP hosts <b>") < html.find("<a href=\"http://"));
    // QVERIFY2 adds the missing page number to the failure message.
    for (int linked : linkedPages)
        QVERIFY2(html.find(pagerHref(linked)) != std::string::npos,
                 qPrintable(QString::number(linked)));
    for (int unlinked : unlinkedPages)
        QVERIFY(html.find(pagerHref(unlinked)) == std::string::npos);
    // Each shown name links to itself, with the closing dot the reader cuts at.
    const std::string& front = page.names.front().name;
    QVERIFY(html.find("<a href=\"http://" + front + ".\">" + front + ".</a>") != std::string::npos);
}

// Only ip is set, so every other field keeps ListingPage's defaults. The result must read as
// NoNames, still name the address, and contain no closing '.</a>' of a name link.
void TestPageWriter::noNamesPage()
{
    ListingPage page;
    page.ip = kIp;
    const std::string html = lookup::listingPage(page, kIpText);
    QCOMPARE(int(marker_reader::read(html).kind), int(marker_reader::Kind::NoNames));
    QVERIFY(html.find("192.0.2.7") != std::string::npos);
    QVERIFY(html.find("<title>") != std::string::npos);
    QVERIFY(html.find(".</a>") == std::string::npos);
}

// Three names fit on one page, so pageCount is 1, the range reads 1 - 3 of 3, and no pager link of
// any kind is written.
void TestPageWriter::singlePage()
{
    const Names names{"a.example", "b.example", "c.example"};
    const ListingPage page = pageOf(names, 1);
    const std::string html = lookup::listingPage(page, kIpText);
    QCOMPARE(marker_reader::read(html).names, names);
    QVERIFY(html.find("1 - 3 of 3") != std::string::npos);
    QVERIFY(html.find("?pi=") == std::string::npos); // no pager for one page
}

// stored is the ASCII form kept in the store; shown is the byte form the page prints. In every row
// where the shown form would be unsafe or can't be made, shown equals stored.
void TestPageWriter::displayName_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("shown");

    // Plain ASCII names come back unchanged.
    QTest::newRow("ascii") << QByteArray("www.example.com") << QByteArray("www.example.com");
    QTest::newRow("ascii, hyphen not xn")
        << QByteArray("axn--b.example") << QByteArray("axn--b.example");
    // 中国.cn
    QTest::newRow("chinese") << QByteArray("xn--fiqs8s.cn") << QByteArray("\xD6\xD0\xB9\xFA.cn");
    // 中文网.com under an underscore label and a plain one
    QTest::newRow("chinese deeper") << QByteArray("_dmarc.www.xn--fiq228c5hs.com")
                                    << QByteArray("_dmarc.www.\xD6\xD0\xCE\xC4\xCD\xF8.com");
    // Each label that starts with xn-- is decoded on its own, so two such labels in one name both
    // change.
    QTest::newRow("two idn labels")
        << QByteArray("xn--fsqu00a.xn--fiqs8s") << QByteArray("\xC0\xFD\xD7\xD3.\xD6\xD0\xB9\xFA");
    // 網站: 網 is BE 57, and the reader would lower 0x57 into 0x77.
    QTest::newRow("trail byte W") << QByteArray("www.xn--5tz61d.tw")
                                  << QByteArray("www.xn--5tz61d.tw");
    // 한국: GBK has no Hangul.
    QTest::newRow("not in gbk") << QByteArray("xn--3e0b707e.kr") << QByteArray("xn--3e0b707e.kr");
    // Decodes to 中<: markup stays out of the shown form.
    QTest::newRow("decodes to markup")
        << QByteArray("xn--<-kq6a.cn") << QByteArray("xn--<-kq6a.cn");
    // A label whose xn-- part fails to decode is shown exactly as stored, not dropped or cut.
    QTest::newRow("bad punycode") << QByteArray("xn--zz99999999.cn")
                                  << QByteArray("xn--zz99999999.cn");
    // Empty in, empty out, with no error.
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestPageWriter::displayName()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, shown);
    // Both sides go through bytes, so the comparison is exact byte for byte, including the
    // non-ASCII output.
    QCOMPARE(lookup::displayName(bytes(stored)), bytes(shown));
}

// expected is what marker_reader::read gets back from the page. It differs from the input only by
// lowering, IDN decoding and the entity escaping the writer adds.
void TestPageWriter::markerContract_data()
{
    QTest::addColumn<Names>("names");
    QTest::addColumn<Names>("expected");

    // Lowercase ASCII with dots, hyphens and digits passes through untouched.
    QTest::newRow("ascii") << Names{"a.example", "b-c.example.org", "x1.test"}
                           << Names{"a.example", "b-c.example.org", "x1.test"};
    // Only the label that decodes to a safe shown form changes. The other xn-- names and
    // zz.example stay as stored, and the list order is kept.
    QTest::newRow("idn") << Names{"www.xn--5tz61d.tw", "xn--fiqs8s.cn", "xn--3e0b707e.kr",
                                  "zz.example"}
                         << Names{"www.xn--5tz61d.tw", "\xD6\xD0\xB9\xFA.cn", "xn--3e0b707e.kr",
                                  "zz.example"};
    // Names are stored lowered; a capital one comes back lowered, as the reader lowers.
    QTest::newRow("capitals") << Names{"MiXed.Example"} << Names{"mixed.example"};
    // Data that looks like the markers must not split or end the list.
    QTest::newRow("markup in data")
        << Names{"a.\">b", "c.</a>d", "e<b>f", "g&h"}
        << Names{"a.&quot;&gt;b", "c.&lt;/a&gt;d", "e&lt;b&gt;f", "g&amp;h"};
    // Spaces become &#32; and the text is lowered, so no phrase a reader looks for can appear
    // literally inside a name.
    QTest::newRow("markers in data")
        << Names{"Enter the security", "IP Details - N/A", "IP hosts <b>9</b> Total"}
        << Names{"enter&#32;the&#32;security", "ip&#32;details&#32;-&#32;n/a",
                 "ip&#32;hosts&#32;&lt;b&gt;9&lt;/b&gt;&#32;total"};
}

void TestPageWriter::markerContract()
{
    QFETCH(Names, names);
    QFETCH(Names, expected);

    // Built by hand rather than with pageOf, so total, pageCount and page disagree with the few
    // names given. This shows the range is derived from the page number and the count of names,
    // not from total alone.
    ListingPage page;
    page.ip = kIp;
    page.total = 1234;
    page.pageCount = 25;
    page.page = 7;
    page.names = listed(names);
    const std::string html = lookup::listingPage(page, kIpText);
    const marker_reader::Reading reading = marker_reader::read(html);
    QCOMPARE(int(reading.kind), int(marker_reader::Kind::Listing));
    QCOMPARE(reading.total, std::string("1234"));
    QCOMPARE(reading.names, expected);
    // With the 50-per-page size, page 7 starts at (7 - 1) * 50 = 300. Four names therefore give
    // "301 - 304 of 1234".
    QVERIFY(html.find("301 - " + std::to_string(300 + names.size()) + " of 1234") !=
            std::string::npos);
}

// title is the exact value expected in each name's li title attribute. gone is the time a name was
// found gone, with 0 meaning not gone.
void TestPageWriter::seenTitle_data()
{
    QTest::addColumn<qint64>("seen");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<qint64>("gone");

    // An hour after kSeen still prints the same day, because only the date is shown.
    QTest::newRow("file") << qint64(kSeen + 3600) << QByteArray("hosts.csv")
                          << QByteArray("last seen 2025-12-01 from hosts.csv") << qint64(0);
    // A seen time of 0 prints as unknown, and an empty source adds no "from" part.
    QTest::newRow("unknown time, no source")
        << qint64(0) << QByteArray() << QByteArray("last seen unknown") << qint64(0);
    // Only the part after the last slash is shown, and its spaces are written as &#32;.
    QTest::newRow("path with spaces")
        << qint64(kSeen) << QByteArray("/data/dumps 2025/my hosts.csv")
        << QByteArray("last seen 2025-12-01 from my&#32;hosts.csv") << qint64(0);
    // A leading ../ is cut like any other folder part.
    QTest::newRow("relative path")
        << qint64(kSeen) << QByteArray("../fdns_a.json.gz")
        << QByteArray("last seen 2025-12-01 from fdns_a.json.gz") << qint64(0);
    // A name ending in a slash is no path to cut.
    QTest::newRow("folder-like name") << qint64(kSeen) << QByteArray("odd/")
                                      << QByteArray("last seen 2025-12-01 from odd/") << qint64(0);
    // A final dot before the closing quote would read as the start of a name.
    QTest::newRow("final dot") << qint64(kSeen) << QByteArray("names.")
                               << QByteArray("last seen 2025-12-01 from names&#46;") << qint64(0);
    // Quotes, angle brackets, spaces and the final dot are all escaped. Unlike names, the source
    // keeps its capitals.
    QTest::newRow("markers in the source")
        << qint64(kSeen) << QByteArray("a.\">b.<a>IP hosts <b>9<b> Total.")
        << QByteArray("last seen 2025-12-01 from "
                      "a.&quot;&gt;b.&lt;a&gt;IP&#32;hosts&#32;"
                      "&lt;b&gt;9&lt;b&gt;&#32;Total&#46;")
        << qint64(0);
    // The phrase cannot appear as such, because its spaces become &#32;.
    QTest::newRow("verification marker") << qint64(kSeen) << QByteArray("Enter the security")
                                         << QByteArray("last seen 2025-12-01 from "
                                                       "Enter&#32;the&#32;security")
                                         << qint64(0);
    // Found gone: said first, so the last-seen part keeps its end.
    QTest::newRow("gone") << qint64(kSeen) << QByteArray("names.")
                          << QByteArray("gone since 2025-12-04, last seen 2025-12-01 from "
                                        "names&#46;")
                          << qint64(kSeen + 3 * 86400);
    // With gone set and the seen time 0, the title still starts with the gone date and ends with
    // unknown.
    QTest::newRow("gone, last seen unknown")
        << qint64(0) << QByteArray() << QByteArray("gone since 2025-12-04, last seen unknown")
        << qint64(kSeen + 3 * 86400);
}

// Each name says when and from where it was last seen, outside the text the markers cut, so the
// desktop program reads the same names whatever the sources are called.
void TestPageWriter::seenTitle()
{
    QFETCH(qint64, seen);
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, title);
    QFETCH(qint64, gone);

    // The middle name is an IDN, so the reader must still get its decoded form whatever the title
    // holds.
    const Names names{"a.example", "xn--fiqs8s.cn", "c.example"};
    ListingPage page = pageOf(names, 1);
    page.names = listed(names, seen, bytes(source));
    // listed leaves gone unset, so it is set on every name here.
    for (ListedName& name : page.names)
        name.gone = gone;
    const std::string html = lookup::listingPage(page, kIpText);
    // Every name must carry exactly this title, followed directly by its link. The count must
    // therefore equal the number of names.
    QCOMPARE(occurrences(html, "<li title=\"" + bytes(title) + "\"><a href=\"http://"),
             names.size());
    const marker_reader::Reading reading = marker_reader::read(html);
    QCOMPARE(int(reading.kind), int(marker_reader::Kind::Listing));
    QCOMPARE(reading.total, std::string("3"));
    QCOMPARE(reading.names, (Names{"a.example", "\xD6\xD0\xB9\xFA.cn", "c.example"}));
}

// Checks that the index page shows the counts, source details and location data. Folders of paths
// must not appear, markup in the data must be escaped, and the notices must stay off when nothing
// triggers them.
void TestPageWriter::indexPage()
{
    lookup::StoreSummary summary;
    summary.rows = 123456;
    summary.addresses = 7890;
    summary.sources = {
        {"/home/ann/data/hosts-2023.csv.gz", "file", "2024-01-02T03:04:05Z", 200000, 123000},
        {"<odd>&name.txt", "resolve", "2024-02-03T04:05:06Z", 500, 456}};
    summary.oldestSeen = 1577836800; // 2020-01-01
    summary.newestSeen = 1706832000; // 2024-02-02
    summary.unknownSeen = 789;
    summary.gone = 4321;
    lookup::LocationDataInfo location{"/usr/share/libloc/location.db", "IPFire Project",
                                      "Location <db>", "CC BY-SA 4.0", "2024-03-04"};
    // The third argument pairs an optional example address with the current time. The location
    // data here is dated one day before kMarch2024, so no age warning is expected.
    const std::string html = lookup::indexPage(summary, location, {0xC0000207, kMarch2024});
    // Each string is checked separately, and QVERIFY2 names the missing one. Paths show only their
    // final part, such as location.db in its own table cell.
    for (const char* expected : {"123456",
                                 "7890",
                                 "hosts-2023.csv.gz",
                                 "2024-01-02T03:04:05Z",
                                 "200000",
                                 "123000",
                                 "<td>file</td>",
                                 "<td>resolve</td>",
                                 "Last seen between <b>2020-01-01</b> and <b>2024-02-02</b>",
                                 "<b>789</b>",
                                 "<b>4321</b> found gone",
                                 "&lt;odd&gt;&amp;name.txt",
                                 "Location &lt;db&gt;",
                                 "IPFire Project",
                                 "CC BY-SA 4.0",
                                 "2024-03-04",
                                 "<td>location.db</td>",
                                 "href=\"/192.0.2.7\"",
                                 "/doorway/cgi-bin/getclientip.asp?IP=",
                                 "?pi=N&amp;ob=SLD&amp;oo=ASC",
                                 "<title>"})
        QVERIFY2(html.find(expected) != std::string::npos, expected);
    // The raw form of the odd source name must not appear; it is present only in its escaped form.
    QVERIFY(html.find("<odd>") == std::string::npos);
    // No server folder: neither of the data files nor of the location data.
    QVERIFY(html.find("/home/ann") == std::string::npos);
    QVERIFY(html.find("/usr/share") == std::string::npos);
    // Neither notice appears: no source is of the sample kind, and the location data is fresh.
    QVERIFY(html.find("Only the sample") == std::string::npos);
    QVERIFY(html.find("more than a year old") == std::string::npos);
    QVERIFY(html.find("Enter the security") == std::string::npos);

    // With all inputs empty, the page says no source was imported. It gives no example link, since
    // there is no address, and no last-seen line, since there are no times.
    const std::string empty = lookup::indexPage({}, {}, {});
    QVERIFY(empty.find("No source has been imported") != std::string::npos);
    QVERIFY(empty.find("e.g. <a") == std::string::npos);
    QVERIFY(empty.find("Last seen") == std::string::npos);

    // Pairs from before times were kept only.
    lookup::StoreSummary old;
    // Every row lacks a known seen time, so the page reports the count of unknown rows instead of
    // a date range.
    old.rows = old.unknownSeen = 5;
    const std::string unknown = lookup::indexPage(old, {}, {});
    QVERIFY(unknown.find("No name has a known last-seen time; <b>5</b>") != std::string::npos);
}

// sampleNotice is expected only when every source kind is sample. ageWarning is expected when
// createdAt is more than a year before kMarch2024. The "a year and a day old" row sits just past
// that line, and an empty date never warns.
void TestPageWriter::indexPageNotices_data()
{
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QString>("created");
    QTest::addColumn<bool>("sampleNotice");
    QTest::addColumn<bool>("ageWarning");

    QTest::newRow("sample only, fresh data")
        << QStringList{"sample"} << "2024-01-01" << true << false;
    QTest::newRow("sample and a file")
        << QStringList{"sample", "file"} << "2024-01-01" << false << false;
    QTest::newRow("resolve only") << QStringList{"resolve"} << "2023-03-07" << false << false;
    QTest::newRow("a year and a day old") << QStringList{"file"} << "2023-03-04" << false << true;
    QTest::newRow("snapshot of 2022") << QStringList{"sample"} << "2022-10-29" << true << true;
    QTest::newRow("no date") << QStringList{"file"} << "" << false << false;
}

void TestPageWriter::indexPageNotices()
{
    QFETCH(QStringList, kinds);
    QFETCH(QString, created);
    QFETCH(bool, sampleNotice);
    QFETCH(bool, ageWarning);
    lookup::StoreSummary summary;
    summary.rows = 10;
    for (const QString& kind : kinds)
        summary.sources.push_back({"x.csv", kind.toStdString(), "2024-01-01T00:00:00Z", 5, 5});
    lookup::LocationDataInfo location;
    location.createdAt = created.toStdString();
    // No example address is given (nullopt), and kMarch2024 is the time the location data's age is
    // measured against.
    const std::string html = lookup::indexPage(summary, location, {std::nullopt, kMarch2024});
    // Each notice is checked by two phrases, so its text and its follow-up hint must appear or be
    // absent together.
    QCOMPARE(html.find("Only the sample data is loaded") != std::string::npos, sampleNotice);
    QCOMPARE(html.find("quorvel-service import FILE") != std::string::npos, sampleNotice);
    QCOMPARE(html.find("more than a year old") != std::string::npos, ageWarning);
    QCOMPARE(html.find("location update") != std::string::npos, ageWarning);
}

// The status code and reason are joined in the page, and the message is HTML-escaped, so its raw
// markup never appears.
void TestPageWriter::errorPage()
{
    const std::string html = lookup::errorPage(404, "Not Found", "No <such> page & more");
    QVERIFY(html.find("404 Not Found") != std::string::npos);
    QVERIFY(html.find("No &lt;such&gt; page &amp; more") != std::string::npos);
    QVERIFY(html.find("<such>") == std::string::npos);
}

// Builds a main that runs the test object without creating a QApplication.
QTEST_APPLESS_MAIN(TestPageWriter)

#include "test_page_writer.moc"
