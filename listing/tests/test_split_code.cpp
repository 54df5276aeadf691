/*
 * Tests readListing on a worked example page, across a run of page links, against marker edge
 * cases, on the next and previous link rules and on totals that are not integers, and compares it
 * with naiveSplitCode on random and adversarial pages. Expected captions are built by converting
 * the label text with toGbk. Optional link flags are flattened to -1, 0 or 1, and applyLinks
 * copies only the fields that a rule set, as the window does. Most tests start from defaultState,
 * which sets the default markers and the page and leaves every counter at its default.
 */
#include "common/gbk.h"
#include "listing/split_code.h"
#include "listing/tests/naive_reader.h"

#include <QRandomGenerator>
#include <QTest>

using Domains = QList<QByteArray>;
using OptBool = int; // -1: no rule touched the link, 0: disabled, 1: enabled

namespace {

// The page is 134 bytes long, with total 2 and three anchors, the middle one with an empty name;
// examplePagePasses traces it pass by pass.
const QByteArray kWorkedPage =
    "<h1>IP hosts <b>2</b> Total</h1><a href=\"/x/AlphaOne.\">AlphaOne.</a><a "
    "href=\"/x/.\">.</a><a href=\"/x/BETA-Two.\">BETA-Two.</a><p>end</p>";

QByteArray totalCaption(const QByteArray& total)
{
    // The label is converted here rather than written as bytes, so a match shows that the reader's
    // label bytes equal the GBK form of this text.
    return toGbk(QStringLiteral("域名总数：")) + total;
}

QByteArray rangeCaption(const QByteArray& numbers)
{
    return toGbk(QStringLiteral("本页显示： ")) + numbers;
}

Domains toList(const std::vector<QByteArray>& v)
{
    return Domains(v.begin(), v.end());
}

OptBool opt(const std::optional<bool>& b)
{
    return b ? int(*b) : -1;
}

LookupState defaultState(const QByteArray& page)
{
    LookupState s;
    s.setMarkers(defaultMarkers());
    s.PageText = page;
    return s;
}

// What the window does with the link fields: a link no rule touched keeps its state.
void applyLinks(const ListingDisplay& d, bool& next, bool& prev)
{
    if (d.nextLinkEnabled)
        next = *d.nextLinkEnabled;
    if (d.prevLinkEnabled)
        prev = *d.prevLinkEnabled;
}

} // namespace

class TestSplitCode final : public QObject
{
    Q_OBJECT

private slots:
    void examplePagePasses_data();
    void examplePagePasses();
    void examplePageResult();
    void pageSequence();
    void countPressedTwice();
    void markers_data();
    void markers();
    void noPassKeepsItemText();
    void nonTerminatingItemAfter_data();
    void nonTerminatingItemAfter();
    void nextLinkThreshold_data();
    void nextLinkThreshold();
    void integerFailure_data();
    void integerFailure();
    void matchesNaiveReader();
    void matchesNaiveReaderWithLongMarkers();
    void adversarialPagesEndExactly_data();
    void adversarialPagesEndExactly();
};

// The trace of the naive reference reader against the example page; readListing is then held
// to that reader.
void TestSplitCode::examplePagePasses_data()
{
    QTest::addColumn<int>("pass");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("endPos");
    QTest::addColumn<QByteArray>("cut");
    QTest::addColumn<QByteArray>("pageAfter");

    // Pass 1: ItemBefore is first found at 53, so Cursor is 53 + 3 = 56; ItemAfter is at 64, so 64
    // - 56 = 8 bytes give AlphaOne, and the remainder starts at 64 + 5 = 69.
    QTest::newRow("pass 1") << 0 << 56 << 64 << QByteArray("AlphaOne")
                            << QByteArray("<a href=\"/x/.\">.</a><a href=\"/x/BETA-Two.\">BETA-Two."
                                          "</a><p>end</p>");
    // Pass 2: the empty anchor puts ItemAfter at 16, exactly where Cursor points, so the cut is
    // empty and no domain is added.
    QTest::newRow("pass 2") << 1 << 16 << 16 << QByteArray()
                            << QByteArray("<a href=\"/x/BETA-Two.\">BETA-Two.</a><p>end</p>");
    QTest::newRow("pass 3") << 2 << 24 << 32 << QByteArray("BETA-Two") << QByteArray("<p>end</p>");
    // Pass 4: neither item marker is left, so Cursor is 0 + 3 and EndPos is 0; the remainder
    // starts at position 5 and drops 4 bytes, and Cursor 3 ends the loop.
    QTest::newRow("pass 4") << 3 << 3 << 0 << QByteArray() << QByteArray("nd</p>");
}

void TestSplitCode::examplePagePasses()
{
    QFETCH(int, pass);
    QFETCH(int, cursor);
    QFETCH(int, endPos);
    QFETCH(QByteArray, cut);
    QFETCH(QByteArray, pageAfter);

    QCOMPARE(kWorkedPage.size(), 134);
    LookupState s = defaultState(kWorkedPage);
    std::vector<NaivePass> passes;
    naiveSplitCode(s, &passes);
    QCOMPARE(passes.size(), size_t(4));
    const NaivePass& p = passes[size_t(pass)];
    QCOMPARE(p.cursor, cursor);
    QCOMPARE(p.endPos, endPos);
    QCOMPARE(p.itemText, cut);
    QCOMPARE(p.pageAfter, pageAfter);
}

void TestSplitCode::examplePageResult()
{
    LookupState s = defaultState(kWorkedPage);
    // Any pass overwrites ItemText, so this stale text is replaced by the empty cut of pass 4.
    s.ItemText = "stale";
    const ListingDisplay d = readListing(s, "192.0.2.10");

    QCOMPARE(d.totalCaption, totalCaption("2"));
    // The caption ends with the last two bytes of the GBK label, followed by the total.
    QCOMPARE(d.totalCaption.right(3), QByteArray("\xA3\xBA"
                                                 "2"));
    QCOMPARE(d.rootText, QByteArray("192.0.2.10"));
    QCOMPARE(toList(d.domains), Domains({"alphaone", "beta-two"}));
    QCOMPARE(d.rangeCaption, rangeCaption("1 - 2"));
    // Total 2 is not above 50 and is at most Last 2, so next is disabled; Base 0 is at most 1, so
    // previous is disabled.
    QCOMPARE(opt(d.nextLinkEnabled), 0);
    QCOMPARE(opt(d.prevLinkEnabled), 0);
    QVERIFY(!d.failure);

    QCOMPARE(s.TotalText, QByteArray("2"));
    QCOMPARE(s.Cursor, 3);
    QCOMPARE(s.EndPos, 0);
    QCOMPARE(s.ItemText, QByteArray());
    QCOMPARE(s.PageText, QByteArray("nd</p>"));
    QCOMPARE(s.Base, 0);
    QCOMPARE(s.Last, 2);
    QCOMPARE(s.Page, 1);
}

void TestSplitCode::pageSequence()
{
    struct Step
    {
        const char* action;
        int pageDelta; // what the page link did to Page before the query
        int domains;
        int page, base, last;
        const char* range;
        OptBool nextRule, prevRule;
        bool next, prev; // the links as shown afterwards
    };
    // Base always takes the previous Last, so going back keeps counting upward: the fourth step,
    // back to page 2, shows 121 - 170. On the last step, Page 1 and Base 170 trigger neither
    // previous rule, so the link keeps the enabled state it already had.
    const Step steps[] = {
        {"first query", 0, 50, 1, 0, 50, "1 - 50", 1, 0, true, false},
        {"next", +1, 50, 2, 50, 100, "51 - 100", 1, 1, true, true},
        {"next", +1, 20, 3, 100, 120, "101 - 120", 0, 1, false, true},
        {"prev", -1, 50, 2, 120, 170, "121 - 170", 0, 1, false, true},
        {"prev", -1, 50, 1, 170, 220, "171 - 220", 0, -1, false, true},
    };

    LookupState s;
    s.setMarkers(defaultMarkers());
    s.Last = 7; // a previous IP's display
    s.Page = 4;
    // The first step's Base of 0 shows that this reset clears Last.
    s.resetOnIpChange();
    bool next = false;
    bool prev = false;
    int first = 1;
    for (const Step& step : steps) {
        // Page is moved before the read, as a page link does.
        s.Page += step.pageDelta;
        s.PageText = listingPage("120", numberedNames(first, step.domains));
        first += step.domains;
        const ListingDisplay d = readListing(s, "198.51.100.7");
        applyLinks(d, next, prev);
        const QByteArray where =
            QByteArray(step.action) + " to page " + QByteArray::number(step.page);
        QVERIFY2(!d.failure, where);
        QVERIFY2(d.domains.size() == size_t(step.domains), where);
        QVERIFY2(s.Page == step.page, where);
        QVERIFY2(s.Base == step.base, where);
        QVERIFY2(s.Last == step.last, where);
        QVERIFY2(d.rangeCaption == rangeCaption(step.range), where + " " + d.rangeCaption);
        QVERIFY2(opt(d.nextLinkEnabled) == step.nextRule, where);
        QVERIFY2(opt(d.prevLinkEnabled) == step.prevRule, where);
        QVERIFY2(next == step.next, where);
        QVERIFY2(prev == step.prev, where);
    }
}

void TestSplitCode::countPressedTwice()
{
    LookupState s;
    s.setMarkers(defaultMarkers());
    const QByteArray page = listingPage("120", numberedNames(1, 50));
    struct Press
    {
        const char* range;
        OptBool prevRule; // the second time Base is 50 and no rule touches the previous link
    };
    // Reading the same page twice without a reset moves Base on to 50, while Page stays 1.
    const Press presses[] = {{"1 - 50", 0}, {"51 - 100", -1}};
    bool next = false;
    bool prev = false;
    for (const Press& press : presses) {
        s.PageText = page;
        const ListingDisplay d = readListing(s, "198.51.100.7");
        applyLinks(d, next, prev);
        QCOMPARE(d.rangeCaption, rangeCaption(press.range));
        QCOMPARE(opt(d.nextLinkEnabled), 1);
        QCOMPARE(opt(d.prevLinkEnabled), press.prevRule);
        QVERIFY(next);
        QVERIFY(!prev);
        QCOMPARE(s.Page, 1);
    }
}

void TestSplitCode::markers_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("totalAfter");
    QTest::addColumn<QByteArray>("itemBefore");
    QTest::addColumn<QByteArray>("itemAfter");
    QTest::addColumn<QByteArray>("totalText");
    QTest::addColumn<Domains>("domains");
    QTest::addColumn<QByteArray>("pageLeft");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("endPos");
    QTest::addColumn<QByteArray>("itemText");

    const QByteArray ta = "</b> Total";
    const QByteArray ib = ".\">";
    const QByteArray ia = ".</a>";
    const QByteArray head = "IP hosts <b>3</b> Total";

    // An absent ItemBefore makes Cursor 0 + 3, which ends the loop. An absent ItemAfter makes
    // EndPos 0, so the remainder starts at position 0 + 5 and drops 4 bytes.
    QTest::newRow("no item markers: one pass, drops 4 bytes")
        << head + "<p>nothing</p>" << ta << ib << ia << QByteArray("3") << Domains()
        << QByteArray("osts <b>3</b> Total<p>nothing</p>") << 3 << 0 << QByteArray();
    // After the empty item the remainder is empty; one more pass finds nothing, consumes nothing
    // and stops with Cursor 3.
    QTest::newRow("empty item skipped")
        << head + "<a href=\"/.\">.</a>" << ta << ib << ia << QByteArray("3") << Domains()
        << QByteArray() << 3 << 0 << QByteArray();
    // In the first pass ItemAfter comes before ItemBefore, so the length is negative and the cut
    // is empty, but the remainder still moves past that ItemAfter and the next pass finds Foo.
    QTest::newRow("ItemAfter before next ItemBefore")
        << head + "x.</a>y<a href=\"/x/Foo.\">Foo.</a>" << ta << ib << ia << QByteArray("3")
        << Domains({"foo"}) << QByteArray() << 3 << 0 << QByteArray();
    // In the second pass the remainder is abcdEF followed by ItemAfter: Cursor is 0 + 3 and EndPos
    // is 7, so 7 - 3 = 4 bytes from position 3 give cdEF.
    QTest::newRow("last pass after ItemBefore vanished adds a child")
        << head + "<a href=\"/A.\">A.</a>abcdEF.</a>" << ta << ib << ia << QByteArray("3")
        << Domains({"a", "cdef"}) << QByteArray() << 3 << 7 << QByteArray("cdEF");
    // Here Cursor and EndPos are both 3, so the cut is empty and the remainder after ItemAfter is
    // tail.
    QTest::newRow("ItemAfter at position 3 in the last pass adds nothing")
        << head + "<a href=\"/x/A.\">A.</a>ab.</a>tail" << ta << ib << ia << QByteArray("3")
        << Domains({"a"}) << QByteArray("tail") << 3 << 3 << QByteArray();
    // The first search of a missing ItemBefore still looks at the whole page, total included.
    QTest::newRow("ItemBefore missing from the start")
        << head + "<b>xyZZ.</a>" << ta << QByteArray("~~~") << ia << QByteArray("3")
        << Domains({" hosts <b>3</b> total<b>xyzz"}) << QByteArray() << 3 << 31
        << QByteArray(" hosts <b>3</b> Total<b>xyZZ");
    // Each pass finds no ItemAfter and starts the remainder at 0 + 2, dropping one byte. This goes
    // on until the ItemBefore text is gone and Cursor falls to 3, which leaves two bytes.
    QTest::newRow("ItemAfter of two bytes missing drops one byte per pass")
        << head + "<a>A<a>B" << ta << QByteArray("<a>") << QByteArray("##") << QByteArray("3")
        << Domains() << QByteArray(">B") << 3 << 0 << QByteArray();
    // An empty ItemBefore gives Cursor 0, and the loop runs only while 0 < Cursor, so there is one
    // pass. The cut from 0 for EndPos 45 bytes yields bytes 1 to 45, which end with the first byte
    // of ItemAfter.
    QTest::newRow("empty ItemBefore: one pass up to the first byte of ItemAfter")
        << head + "<a href=\"/x/Foo.\">Foo.</a>" << ta << QByteArray() << ia << QByteArray("3")
        << Domains({"ip hosts <b>3</b> total<a href=\"/x/foo.\">foo."}) << QByteArray() << 0 << 45
        << QByteArray("IP hosts <b>3</b> Total<a href=\"/x/Foo.\">Foo.");
    QTest::newRow("empty ItemBefore, ItemAfter absent")
        << head + "<p>x</p>" << ta << QByteArray() << ia << QByteArray("3") << Domains()
        << (head + "<p>x</p>").mid(4) << 0 << 0 << QByteArray();
    // An empty TotalAfter leaves TotalText empty and so sets the failure, yet the domains are
    // still read.
    QTest::newRow("TotalAfter empty")
        << head + "<a href=\"/x/Foo.\">Foo.</a>" << QByteArray() << ib << ia << QByteArray()
        << Domains({"foo"}) << QByteArray() << 3 << 0 << QByteArray();
    // TotalAfter found only ahead of TotalBefore gives a negative length and an empty TotalText.
    QTest::newRow("TotalAfter only before TotalBefore")
        << "</b> Total" + head.left(12) + "7 <a href=\"/x/Foo.\">Foo.</a>" << ta << ib << ia
        << QByteArray() << Domains({"foo"}) << QByteArray() << 3 << 0 << QByteArray();
    // Bytes are lowered one at a time, so 0x41 after 0xC4 becomes 0x61 while 0xC4 stays.
    QTest::newRow("GBK and capitals lowered byte by byte")
        << head + "<a href=\"/x/.\">\xC4\x41"
                  "ABC.</a>"
        << ta << ib << ia << QByteArray("3")
        << Domains({"\xC4\x61"
                    "abc"})
        << QByteArray() << 3 << 0 << QByteArray();
    QTest::newRow("duplicates kept")
        << head + "<a href=\"/x/A.\">A.</a><a href=\"/x/a.\">a.</a>" << ta << ib << ia
        << QByteArray("3") << Domains({"a", "a"}) << QByteArray() << 3 << 0 << QByteArray();
    // The first pass runs on the whole page, finds neither item marker and drops its first 4
    // bytes.
    QTest::newRow("empty page after the total")
        << head << ta << ib << ia << QByteArray("3") << Domains() << head.mid(4) << 3 << 0
        << QByteArray();
}

void TestSplitCode::markers()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, totalAfter);
    QFETCH(QByteArray, itemBefore);
    QFETCH(QByteArray, itemAfter);
    QFETCH(QByteArray, totalText);
    QFETCH(Domains, domains);
    QFETCH(QByteArray, pageLeft);
    QFETCH(int, cursor);
    QFETCH(int, endPos);
    QFETCH(QByteArray, itemText);

    LookupState s = defaultState(page);
    s.TotalAfter = totalAfter;
    s.ItemBefore = itemBefore;
    s.ItemAfter = itemAfter;
    // Last 10 makes Base 10, so the range starts at 11.
    s.Last = 10;
    const ListingDisplay d = readListing(s, " 203.0.113.9 ");

    QCOMPARE(d.rootText, QByteArray(" 203.0.113.9 "));
    QCOMPARE(s.TotalText, totalText);
    QCOMPARE(d.totalCaption, totalCaption(totalText));
    QCOMPARE(toList(d.domains), domains);
    QCOMPARE(s.PageText, pageLeft);
    QCOMPARE(s.Cursor, cursor);
    QCOMPARE(s.EndPos, endPos);
    QCOMPARE(s.ItemText, itemText);
    QCOMPARE(s.Base, 10);
    QCOMPARE(s.Last, 10 + int(domains.size()));
    QCOMPARE(d.rangeCaption, rangeCaption("11 - " + QByteArray::number(s.Last)));
    // A failure is expected exactly when TotalText is empty, since an empty text is not an
    // integer.
    QCOMPARE(d.failure.has_value(), totalText.isEmpty());
}

// When the total's marker stands near the start, len(ItemBefore) < Cursor fails at once.
void TestSplitCode::noPassKeepsItemText()
{
    // TotalBefore at 1 plus its 3 bytes gives Cursor 4, and 18 < 4 fails, so no pass runs:
    // ItemText and PageText keep their values and the range reads 1 - 0.
    LookupState s = defaultState("<b>4</b><a href=\"/x/Foo.\">Foo.</a>");
    s.TotalBefore = "<b>";
    s.TotalAfter = "</b>";
    s.ItemBefore = "<a href=\"/x/Foo.\">"; // 18 bytes, Cursor after the total is 4
    s.ItemText = "earlier";
    const QByteArray before = s.PageText;
    const ListingDisplay d = readListing(s, "10.0.0.1");
    QVERIFY(d.domains.empty());
    QCOMPARE(s.TotalText, QByteArray("4"));
    QCOMPARE(s.Cursor, 4);
    QCOMPARE(s.EndPos, 5);
    QCOMPARE(s.ItemText, QByteArray("earlier"));
    QCOMPARE(s.PageText, before);
    QCOMPARE(d.rangeCaption, rangeCaption("1 - 0"));
}

void TestSplitCode::nonTerminatingItemAfter_data()
{
    QTest::addColumn<QByteArray>("itemAfter");
    QTest::addColumn<int>("copies");
    QTest::newRow("empty, small page") << QByteArray() << 3;
    QTest::newRow("one byte absent, small page") << QByteArray("#") << 3;
    QTest::newRow("empty, big page") << QByteArray() << 200000;
    QTest::newRow("one byte absent, big page") << QByteArray("#") << 200000;
}

void TestSplitCode::nonTerminatingItemAfter()
{
    QFETCH(QByteArray, itemAfter);
    QFETCH(int, copies);
    QByteArray page = "IP hosts <b>1</b> Total";
    // ItemBefore starts at byte 24, right after the 23-byte head, so Cursor is 24 + 3. With
    // ItemAfter empty or absent, EndPos is 0 and the remainder starts at position 1, so nothing is
    // consumed and the loop stops after one pass; the big pages check that it stops instead of
    // repeating.
    page += QByteArray(".\">x.</a>").repeated(copies);
    LookupState s = defaultState(page);
    s.ItemAfter = itemAfter;
    LookupState naive = s;

    const ListingDisplay d = readListing(s, "10.0.0.1");
    QVERIFY(d.domains.empty());
    QCOMPARE(s.PageText, page);
    QCOMPARE(s.EndPos, 0);
    QCOMPARE(s.Cursor, 24 + 3);
    QCOMPARE(s.Last, 0);

    const std::vector<QByteArray> expected = naiveSplitCode(naive);
    QVERIFY(expected.empty());
    QCOMPARE(s.Cursor, naive.Cursor);
}

void TestSplitCode::nextLinkThreshold_data()
{
    QTest::addColumn<QByteArray>("total");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("domains");
    QTest::addColumn<OptBool>("next");

    // Next is enabled when the total is above 50 and disabled again when the total is at most
    // Last; with 50 and Last 30 neither rule applies.
    QTest::newRow("50 of 50") << QByteArray("50") << 0 << 50 << 0;
    QTest::newRow("51 of 50") << QByteArray("51") << 0 << 50 << 1;
    QTest::newRow("51, Last 51") << QByteArray("51") << 1 << 50 << 0;
    QTest::newRow("50, Last 30: untouched") << QByteArray("50") << 0 << 30 << -1;
    // $40 is read as hex, 64, which is above 50 and above Last 50.
    QTest::newRow("hex total") << QByteArray("$40") << 0 << 50 << 1;
    // -1 is at most Last 0, so next is disabled.
    QTest::newRow("negative total") << QByteArray("-1") << 0 << 0 << 0;
}

void TestSplitCode::nextLinkThreshold()
{
    QFETCH(QByteArray, total);
    QFETCH(int, base);
    QFETCH(int, domains);
    QFETCH(OptBool, next);

    LookupState s = defaultState(listingPage(total, numberedNames(1, domains)));
    s.Last = base;
    const ListingDisplay d = readListing(s, "10.0.0.1");
    QVERIFY(!d.failure);
    QCOMPARE(s.Last, base + domains);
    QCOMPARE(opt(d.nextLinkEnabled), next);
}

void TestSplitCode::integerFailure_data()
{
    QTest::addColumn<QByteArray>("total");
    QTest::addColumn<QString>("message");
    QTest::newRow("thousands separator")
        << QByteArray("1,200") << QStringLiteral("'1,200' is not a valid integer value");
    QTest::newRow("trailing space")
        << QByteArray("12 ") << QStringLiteral("'12 ' is not a valid integer value");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("'' is not a valid integer value");
    QTest::newRow("GBK text") << toGbk(QStringLiteral("二十"))
                              << QStringLiteral("'二十' is not a valid integer value");
    // 4294967296 does not fit in 32 bits.
    QTest::newRow("too big") << QByteArray("4294967296")
                             << QStringLiteral("'4294967296' is not a valid integer value");
}

void TestSplitCode::integerFailure()
{
    QFETCH(QByteArray, total);
    QFETCH(QString, message);

    LookupState s = defaultState(listingPage(total, numberedNames(1, 3)));
    s.Last = 50;
    s.Page = 2;
    const ListingDisplay d = readListing(s, "10.0.0.1");
    QVERIFY(d.failure);
    QCOMPARE(*d.failure, message);
    // The failure returns before any link rule runs, so both links stay untouched.
    QVERIFY(!d.nextLinkEnabled);
    QVERIFY(!d.prevLinkEnabled);
    // Steps before the link rules have all taken effect.
    QCOMPARE(s.TotalText, total);
    QCOMPARE(d.totalCaption, totalCaption(total));
    QCOMPARE(d.domains.size(), size_t(3));
    QCOMPARE(d.domains.front(), QByteArray("domain1.example"));
    QCOMPARE(s.Base, 50);
    QCOMPARE(s.Last, 53);
    QCOMPARE(s.Page, 2);
    QCOMPARE(d.rangeCaption, rangeCaption("51 - 53"));
    // The last pass finds neither item marker and drops the first 4 bytes of the closing list-item
    // tag that followed the third domain.
    QCOMPARE(s.PageText, QByteArray(">\n</ul><p>end</p></body></html>\n"));
}

// Random pages over a tiny alphabet with random markers: readListing must leave exactly the
// state the naive reference reader leaves.
void TestSplitCode::matchesNaiveReader()
{
    // A fixed seed makes every round repeatable, and a four-letter alphabet with markers of up to
    // 3 bytes makes markers occur, overlap and go missing often.
    QRandomGenerator rng(20240611);
    const char alphabet[] = "ab.<";
    auto randomText = [&](int maxLength) {
        QByteArray text;
        const int length = int(rng.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            text += alphabet[rng.bounded(4)];
        return text;
    };

    for (int round = 0; round < 20000; ++round) {
        LookupState s;
        s.TotalBefore = randomText(2);
        s.TotalAfter = randomText(2);
        s.ItemBefore = randomText(3);
        s.ItemAfter = randomText(3);
        s.PageText = randomText(48);
        s.Last = int(rng.bounded(5));
        s.Page = int(rng.bounded(3));
        // A non-empty ItemText shows whether a reader that makes no pass keeps it.
        s.ItemText = "previous";
        const QByteArray difference = differenceFromLiteral(s);
        QVERIFY2(difference.isEmpty(), "round " + QByteArray::number(round) + " page '" +
                                           s.PageText + "' differs in " + difference);
    }
}

// Pages stitched together from the markers themselves, so that short and long markers (up to
// 20 bytes) occur, overlap and run into each other.
void TestSplitCode::matchesNaiveReaderWithLongMarkers()
{
    QRandomGenerator rng(777);
    auto randomText = [&](int minLength, int maxLength) {
        QByteArray text;
        const int length = minLength + int(rng.bounded(maxLength - minLength + 1));
        for (int i = 0; i < length; ++i)
            text += "ab."[rng.bounded(3)];
        return text;
    };

    for (int round = 0; round < 5000; ++round) {
        LookupState s;
        // Markers of 17 to 20 bytes take MarkerSearch's memmem path and shorter ones take the
        // memchr path, so both paths are checked; TotalBefore always has at least one byte.
        s.TotalBefore = randomText(1, 20);
        s.TotalAfter = randomText(0, 20);
        s.ItemBefore = randomText(0, 20);
        s.ItemAfter = randomText(0, 20);
        const QByteArray pieces[] = {s.TotalBefore, s.TotalAfter, s.ItemBefore, s.ItemAfter,
                                     s.ItemAfter.left(s.ItemAfter.size() / 2)};
        QByteArray page;
        const int count = int(rng.bounded(30));
        for (int i = 0; i < count; ++i) {
            // About one piece in three is random filler of up to 4 bytes.
            page += rng.bounded(3) == 0 ? randomText(0, 4) : pieces[rng.bounded(5)];
        }
        s.PageText = page;
        const QByteArray difference = differenceFromLiteral(s);
        QVERIFY2(difference.isEmpty(),
                 "round " + QByteArray::number(round) + " differs in " + difference);
    }
}

// The shapes the benchmark times, at a size the naive reference reader still manages.
void TestSplitCode::adversarialPagesEndExactly_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("itemAfter");

    const QByteArray head = "IP hosts <b>9</b> Total";
    // Each pass finds no ItemAfter and drops 4 bytes, so the naive reader copies a long remainder
    // on each of thousands of passes.
    QTest::newRow("ItemBefore everywhere, ItemAfter missing")
        << head + QByteArray(".\">").repeated(3000) << QByteArray(".</a>");
    // A missing two-byte ItemAfter drops only one byte per pass.
    QTest::newRow("two-byte ItemAfter missing")
        << head + QByteArray(".\">x").repeated(3000) << QByteArray("#!");
    // Both markers appear only after 9000 filler bytes, so one long search finds each of them.
    QTest::newRow("markers only at the end")
        << head + QByteArray(9000, 'z') + ".\">Tail.</a>" << QByteArray(".</a>");
    // ItemBefore comes only at the end, so each pass cuts nothing and consumes one ItemAfter, 2000
    // times, before the last item.
    QTest::newRow("ItemAfter everywhere")
        << head + QByteArray(".</a>").repeated(2000) + ".\">X.</a>" << QByteArray(".</a>");
}

void TestSplitCode::adversarialPagesEndExactly()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, itemAfter);
    LookupState s = defaultState(page);
    s.ItemAfter = itemAfter;
    LookupState naive = s;
    const ListingDisplay d = readListing(s, "ip");
    QCOMPARE(toList(d.domains), toList(naiveSplitCode(naive)));
    QCOMPARE(s.Cursor, naive.Cursor);
    QCOMPARE(s.EndPos, naive.EndPos);
    QCOMPARE(s.ItemText, naive.ItemText);
    QCOMPARE(s.PageText, naive.PageText);
}

QTEST_APPLESS_MAIN(TestSplitCode)
#include "test_split_code.moc"
