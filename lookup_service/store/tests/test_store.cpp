#include "lookup_service/base/utc_time.h"
#include "lookup_service/store/host_key.h"
#include "lookup_service/store/pg_handle.h"
#include "lookup_service/store/sqlite_handle.h"
#include "lookup_service/store/sqlite_store.h"
#include "lookup_service/store/store_factory.h"
#include "lookup_service/store/tests/store_backends.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <tuple>

using namespace lookup;

namespace {

constexpr std::uint32_t kIp = 0xCB007107; // 203.0.113.7

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kMonday = 1764547200; // 2025-12-01T00:00:00Z

// Keys as the importer makes them; the registrable domain is given here, not computed.
HostRow row(std::uint32_t ip, std::string_view sld, std::string_view name, std::int64_t seen = 0)
{
    return {ip, makeHostKey(sld, name), seen};
}

std::vector<std::string> namesOf(const std::vector<ListedName>& listed)
{
    std::vector<std::string> names;
    for (const ListedName& name : listed)
        names.push_back(name.name);
    return names;
}

std::vector<std::string> namesOfKeys(std::vector<std::string> keys)
{
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> names;
    for (const std::string& key : keys)
        names.emplace_back(nameOfKey(key));
    return names;
}

// Every page of an address, walked as a client would.
std::vector<std::string> allPages(StoreReader& reader, std::uint32_t ip)
{
    std::vector<std::string> names;
    const ListingPage first = reader.page(ip, 1);
    for (std::int64_t p = 1; p <= first.pageCount; ++p) {
        const ListingPage page = reader.page(ip, p);
        if (page.page != p || page.total != first.total)
            return {"page " + std::to_string(p) + " came back as " + std::to_string(page.page)};
        for (const ListedName& name : page.names)
            names.push_back(name.name);
    }
    return names;
}

std::vector<std::string> generatedKeys(int count)
{
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
        const std::string sld = "site" + std::to_string(i % 37) + ".example";
        keys.push_back(makeHostKey(sld, "h" + std::to_string(i) + "." + sld));
    }
    return keys;
}

} // namespace

// Rows handed out one by one, with a hook that runs before the row at a given index.
class HookedRows final : public SortedRows
{
public:
    HookedRows(std::vector<HostRow> rows, std::size_t at, std::function<void()> hook)
        : m_rows(std::move(rows)), m_at(at), m_hook(std::move(hook))
    {
    }
    bool next(std::uint32_t& ip, std::string_view& key, std::int64_t& seen) override
    {
        if (m_next == m_at)
            m_hook();
        if (m_next == m_rows.size())
            return false;
        ip = m_rows[m_next].ip;
        key = m_rows[m_next].key;
        seen = m_rows[m_next++].seen;
        return true;
    }

private:
    std::vector<HostRow> m_rows;
    std::size_t m_at;
    std::function<void()> m_hook;
    std::size_t m_next = 0;
};

// Every test runs on each backend.
class TestStore final : public QObject
{
    Q_OBJECT
    StoreBackends& m_backends;

public:
    explicit TestStore(StoreBackends& backends) : m_backends(backends) {}

private:
    std::unique_ptr<Store> freshStore()
    {
        QFETCH_GLOBAL(QString, backend);
        return m_backends.fresh(backend);
    }

private slots:
    void initTestCase_data() { StoreBackends::addRows(); }

    void pagesOfOneAddress_data()
    {
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<qint64>("served");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("first") << qint64(1) << qint64(1) << 0 << 50;
        QTest::newRow("middle") << qint64(2) << qint64(2) << 50 << 50;
        QTest::newRow("last, short") << qint64(3) << qint64(3) << 100 << 20;
        QTest::newRow("zero reads as first") << qint64(0) << qint64(1) << 0 << 50;
        QTest::newRow("negative reads as first") << qint64(-7) << qint64(1) << 0 << 50;
        QTest::newRow("past the end reads as last") << qint64(4) << qint64(3) << 100 << 20;
        QTest::newRow("huge reads as last")
            << std::numeric_limits<qint64>::max() << qint64(3) << 100 << 20;
    }
    void pagesOfOneAddress()
    {
        QFETCH(qint64, asked);
        QFETCH(qint64, served);
        QFETCH(int, first);
        QFETCH(int, count);
        auto store = freshStore();
        std::vector<std::string> keys = generatedKeys(120);
        std::vector<HostRow> rows;
        for (const std::string& key : keys)
            rows.push_back({kIp, key});
        store->writer()->addBatch(rows);
        const std::vector<std::string> expected = namesOfKeys(keys);

        const ListingPage page = store->reader()->page(kIp, asked);
        QCOMPARE(page.total, 120);
        QCOMPARE(page.pageCount, 3);
        QCOMPARE(page.page, served);
        QCOMPARE(namesOf(page.names), std::vector<std::string>(expected.begin() + first,
                                                               expected.begin() + first + count));
    }

    void addressWithoutNames()
    {
        auto store = freshStore();
        std::vector<HostRow> rows{row(kIp, "example.com", "example.com")};
        store->writer()->addBatch(rows);
        for (std::int64_t asked : {1, 0, 5}) {
            const ListingPage page = store->reader()->page(kIp + 1, asked);
            QCOMPARE(page.total, 0);
            QCOMPARE(page.pageCount, 0);
            QVERIFY(page.names.empty());
        }
    }

    // Names are listed by registrable domain first, then by the whole name.
    void orderByRegistrableDomainThenName()
    {
        auto store = freshStore();
        std::vector<HostRow> rows{
            row(kIp, "example.co.uk", "www.example.co.uk"), row(kIp, "co.uk", "co.uk"),
            row(kIp, "b.example", "a.b.example"),           row(kIp, "a.example", "z.a.example"),
            row(kIp, "example.com.cn", "example.com.cn"),   row(kIp, "a.example", "a.example"),
            row(kIp, "example.co.uk", "example.co.uk"),     row(kIp, "a.example", "a-b.a.example"),
            row(kIp, "\xE4.example", "\xE4.example"),       row(kIp, "z.example", "z.example"),
        };
        store->writer()->addBatch(rows);
        // Byte order, a byte over 0x7F after every ASCII one.
        const std::vector<std::string> expected{
            "a-b.a.example", "a.example",         "z.a.example",    "a.b.example", "co.uk",
            "example.co.uk", "www.example.co.uk", "example.com.cn", "z.example",   "\xE4.example"};
        QCOMPARE(namesOf(store->reader()->page(kIp, 1).names), expected);
    }

    // Later imports insert before, between and after earlier names; every page start must
    // follow, including those of pages far behind the insertion point.
    void pagesStayRightAcrossImports()
    {
        auto store = freshStore();
        auto writer = store->writer();
        auto reader = store->reader();
        std::vector<std::string> keys = generatedKeys(1000);
        std::mt19937 random(7);
        std::shuffle(keys.begin(), keys.end(), random);
        std::vector<std::string> imported;
        for (std::size_t size : {60, 1, 49, 200, 3, 387, 300}) {
            std::vector<HostRow> rows;
            for (std::size_t i = 0; i < size; ++i) {
                rows.push_back({kIp, keys[imported.size()]});
                imported.push_back(keys[imported.size()]);
            }
            const BatchResult result = writer->addBatch(rows);
            QCOMPARE(result.added, std::int64_t(size));
            QCOMPARE(allPages(*reader, kIp), namesOfKeys(imported));
        }
        QCOMPARE(reader->page(kIp, 1).total, 1000);
    }

    void duplicatesAddNothing()
    {
        auto store = freshStore();
        auto writer = store->writer();
        std::vector<HostRow> rows{
            row(kIp, "example.com", "example.com"), row(kIp, "example.com", "www.example.com"),
            row(kIp, "example.com", "example.com"), row(kIp + 1, "example.com", "example.com")};
        BatchResult result = writer->addBatch(rows);
        QCOMPARE(result.added, 3);
        QCOMPARE(result.duplicates, 1);
        result = writer->addBatch(rows);
        QCOMPARE(result.added, 0);
        QCOMPARE(result.duplicates, 4);

        const std::int64_t before = unixNow();
        writer->beginSource("hosts.csv", "file");
        writer->finishSource(4, 3);
        const StoreSummary summary = store->reader()->summary();
        QCOMPARE(summary.rows, 3);
        QCOMPARE(summary.addresses, 2);
        QCOMPARE(summary.sources.size(), std::size_t(1));
        QCOMPARE(summary.sources[0].name, std::string("hosts.csv"));
        QCOMPARE(summary.sources[0].kind, std::string("file"));
        QCOMPARE(summary.sources[0].rowsRead, 4);
        QCOMPARE(summary.sources[0].rowsAdded, 3);
        QVERIFY(summary.sources[0].importedAt >= utcTimestamp(before));
        QCOMPARE(store->reader()->page(kIp, 1).total, 2);
    }

    // A pair keeps its newest sighting and the source of it; an older one changes nothing, and
    // neither counts as added.
    void lastSeenTimes()
    {
        auto store = freshStore();
        auto writer = store->writer();
        auto reader = store->reader();
        const auto listed = [&](std::uint32_t ip) { return reader->page(ip, 1).names; };

        writer->beginSource("old.json", "file");
        std::vector<HostRow> rows{row(kIp, "example.com", "a.example.com", kMonday),
                                  row(kIp, "example.com", "b.example.com", kMonday + kDay)};
        QCOMPARE(writer->addBatch(rows).added, 2);
        QCOMPARE(listed(kIp),
                 (std::vector<ListedName>{{"a.example.com", kMonday, "old.json"},
                                          {"b.example.com", kMonday + kDay, "old.json"}}));

        writer->beginSource("resolved", "resolve");
        rows = {row(kIp, "example.com", "a.example.com", kMonday + 5 * kDay),
                row(kIp, "example.com", "b.example.com", kMonday),
                row(kIp, "example.com", "c.example.com", kMonday + 2 * kDay)};
        BatchResult result = writer->addBatch(rows);
        QCOMPARE(result.added, 1);
        QCOMPARE(result.duplicates, 2);
        QCOMPARE(listed(kIp),
                 (std::vector<ListedName>{{"a.example.com", kMonday + 5 * kDay, "resolved"},
                                          {"b.example.com", kMonday + kDay, "old.json"},
                                          {"c.example.com", kMonday + 2 * kDay, "resolved"}}));

        // Repeats within one batch: the newest wins; no time means now.
        writer->beginSource("again.csv", "file");
        rows = {row(kIp + 1, "example.org", "x.example.org", kMonday + 3 * kDay),
                row(kIp + 1, "example.org", "x.example.org", kMonday + 9 * kDay),
                row(kIp + 1, "example.org", "x.example.org", kMonday + 4 * kDay),
                row(kIp + 1, "example.org", "now.example.org")};
        const std::int64_t before = unixNow();
        result = writer->addBatch(rows);
        const std::int64_t after = unixNow();
        QCOMPARE(result.added, 2);
        QCOMPARE(result.duplicates, 2);
        const std::vector<ListedName> other = listed(kIp + 1);
        QCOMPARE(other.size(), std::size_t(2));
        QCOMPARE(other[0].name, std::string("now.example.org"));
        QVERIFY(other[0].seen >= before && other[0].seen <= after);
        QCOMPARE(other[1], (ListedName{"x.example.org", kMonday + 9 * kDay, "again.csv"}));

        // The data's age follows the pairs' newest sightings, not every sighting ever made.
        const StoreSummary summary = reader->summary();
        QCOMPARE(summary.rows, 5);
        QCOMPARE(summary.oldestSeen, kMonday + kDay);
        QCOMPARE(summary.newestSeen, after - after % kDay);
        QCOMPARE(summary.unknownSeen, 0);
        QCOMPARE(summary.sources.size(), std::size_t(3));
        QCOMPARE(summary.sources[1].kind, std::string("resolve"));
    }

    // Rows written before any source was entered have none.
    void rowsWithoutSource()
    {
        auto store = freshStore();
        std::vector<HostRow> rows{row(kIp, "example.com", "example.com", kMonday)};
        store->writer()->addBatch(rows);
        QCOMPARE(store->reader()->page(kIp, 1).names,
                 (std::vector<ListedName>{{"example.com", kMonday, ""}}));
    }

    // A name found gone keeps its place in the listing, carries the first day it was found gone,
    // and loses the mark when any source sees it again from that day on; one seen after the
    // check is not marked.
    void goneMarks()
    {
        auto store = freshStore();
        auto writer = store->writer();
        auto reader = store->reader();
        writer->beginSource("hosts.csv", "file");
        std::vector<HostRow> rows{row(kIp, "example.com", "a.example.com", kMonday),
                                  row(kIp, "example.com", "b.example.com", kMonday),
                                  row(kIp, "example.com", "c.example.com", kMonday + 9 * kDay)};
        writer->addBatch(rows);

        std::vector<HostRow> gone{row(kIp, "example.com", "a.example.com", kMonday + 3 * kDay + 5),
                                  row(kIp, "example.com", "c.example.com", kMonday + 3 * kDay),
                                  row(kIp, "example.com", "held.not", kMonday + 3 * kDay)};
        std::sort(gone.begin(), gone.end(), [](const HostRow& a, const HostRow& b) {
            return std::tie(a.ip, a.key) < std::tie(b.ip, b.key);
        });
        const auto markGone = [&](std::vector<HostRow> marked) {
            HookedRows sorted(std::move(marked), std::size_t(-1), [] {});
            return writer->markGone(sorted);
        };
        QCOMPARE(markGone(gone), 1);
        // Found gone again later: the first day stays.
        QCOMPARE(markGone({row(kIp, "example.com", "a.example.com", kMonday + 6 * kDay)}), 0);
        const std::vector<ListedName> listed = reader->page(kIp, 1).names;
        QCOMPARE(namesOf(listed),
                 (std::vector<std::string>{"a.example.com", "b.example.com", "c.example.com"}));
        QCOMPARE(listed[0].gone, kMonday + 3 * kDay);
        QCOMPARE(listed[1].gone, 0);
        QCOMPARE(listed[2].gone, 0);
        QCOMPARE(reader->summary().gone, 1);

        writer->beginSource("later.csv", "file");
        rows = {row(kIp, "example.com", "a.example.com", kMonday + 2 * kDay)};
        writer->addBatch(rows);
        QCOMPARE(reader->page(kIp, 1).names[0].gone, kMonday + 3 * kDay);
        rows = {row(kIp, "example.com", "a.example.com", kMonday + 7 * kDay)};
        writer->addBatch(rows);
        QCOMPARE(reader->page(kIp, 1).names[0],
                 (ListedName{"a.example.com", kMonday + 7 * kDay, "later.csv", 0}));
        QCOMPARE(reader->summary().gone, 0);
    }

    // One batch that adds names, sees held ones again at newer, equal and older times, clears one
    // gone mark and keeps another, and dates a pair whose time was unknown: the listings, the
    // counts and the days of the data all follow.
    void oneBatchOfEveryKind()
    {
        QFETCH_GLOBAL(QString, backend);
        const std::string location = m_backends.freshLocation(backend);
        auto store = openStore(location);
        auto writer = store->writer();
        auto reader = store->reader();
        const std::uint32_t many = kIp, few = kIp + 1, undated = kIp + 2, fresh = kIp + 3;
        const std::vector<std::string> keys = generatedKeys(90);

        writer->beginSource("first.csv", "file");
        std::vector<HostRow> rows{row(few, "example.com", "b1.example.com", kMonday + 2 * kDay),
                                  row(few, "example.com", "b2.example.com", kMonday),
                                  row(few, "example.com", "b3.example.com", kMonday + 2 * kDay),
                                  row(undated, "example.org", "c.example.org", kMonday + 2 * kDay)};
        for (std::size_t i = 0; i < 60; ++i)
            rows.push_back({many, keys[i], kMonday + 2 * kDay});
        QCOMPARE(writer->addBatch(rows).added, 64);
        // As a store from before times were kept has it.
        const std::string forget =
            "UPDATE hosts SET seen = 0 WHERE ip = " + std::to_string(undated) +
            "; UPDATE seen_days SET pairs = pairs - 1 WHERE day = " +
            std::to_string((kMonday + 2 * kDay) / kDay) +
            "; INSERT INTO seen_days(day, pairs) VALUES(-1, 1)";
        m_backends.execute(location, forget.c_str());
        HookedRows gone({row(few, "example.com", "b2.example.com", kMonday + 3 * kDay),
                         row(few, "example.com", "b3.example.com", kMonday + 5 * kDay)},
                        std::size_t(-1), [] {});
        QCOMPARE(writer->markGone(gone), 2);
        QCOMPARE(reader->summary().unknownSeen, 1);

        writer->beginSource("second.csv", "file");
        rows = {row(few, "example.com", "b1.example.com", kMonday + kDay),
                row(few, "example.com", "b2.example.com", kMonday + 4 * kDay),
                row(few, "example.com", "b3.example.com", kMonday + 4 * kDay),
                row(undated, "example.org", "c.example.org", kMonday + kDay),
                row(fresh, "example.net", "d.example.net", kMonday + 6 * kDay),
                {many, keys[60], kMonday + 8 * kDay},
                {many, keys[10], kMonday + 2 * kDay}};
        for (std::size_t i = 0; i < 5; ++i) {
            rows.push_back({many, keys[i], kMonday + 4 * kDay});
            rows.push_back({many, keys[i + 5], kMonday + kDay});
        }
        for (std::size_t i = 60; i < 90; ++i)
            rows.push_back({many, keys[i], kMonday + 9 * kDay});
        const BatchResult result = writer->addBatch(rows);
        QCOMPARE(result.added, 31);
        QCOMPARE(result.duplicates, 16);

        std::vector<std::pair<std::string, ListedName>> expected;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const bool second = i < 5 || i >= 60;
            const std::int64_t seen = i < 5     ? kMonday + 4 * kDay
                                      : i >= 60 ? kMonday + 9 * kDay
                                                : kMonday + 2 * kDay;
            expected.push_back(
                {keys[i],
                 {std::string(nameOfKey(keys[i])), seen, second ? "second.csv" : "first.csv", 0}});
        }
        std::sort(expected.begin(), expected.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ListedName> listed;
        for (std::int64_t page = 1; page <= 2; ++page) {
            for (ListedName& name : reader->page(many, page).names)
                listed.push_back(std::move(name));
        }
        QCOMPARE(reader->page(many, 1).total, 90);
        QCOMPARE(listed.size(), expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i)
            QCOMPARE(listed[i], expected[i].second);
        QCOMPARE(allPages(*reader, many), namesOfKeys(keys));

        QCOMPARE(reader->page(few, 1).names,
                 (std::vector<ListedName>{
                     {"b1.example.com", kMonday + 2 * kDay, "first.csv", 0},
                     {"b2.example.com", kMonday + 4 * kDay, "second.csv", 0},
                     {"b3.example.com", kMonday + 4 * kDay, "second.csv", kMonday + 5 * kDay}}));
        QCOMPARE(reader->page(undated, 1).names,
                 (std::vector<ListedName>{{"c.example.org", kMonday + kDay, "second.csv", 0}}));
        QCOMPARE(reader->page(fresh, 1).names,
                 (std::vector<ListedName>{{"d.example.net", kMonday + 6 * kDay, "second.csv", 0}}));

        const StoreSummary summary = reader->summary();
        QCOMPARE(summary.rows, 95);
        QCOMPARE(summary.addresses, 4);
        QCOMPARE(summary.oldestSeen, kMonday + kDay);
        QCOMPARE(summary.newestSeen, kMonday + 9 * kDay);
        QCOMPARE(summary.unknownSeen, 0);
        QCOMPARE(summary.gone, 1);
        QCOMPARE(summary.sources.size(), std::size_t(2));
        QCOMPARE(summary.sources[1].rowsRead, 47);
        QCOMPARE(summary.sources[1].rowsAdded, 31);
    }

    // The addresses held, a slice at a time, in order.
    void addressesInSlices()
    {
        auto store = freshStore();
        std::vector<HostRow> rows{row(9, "example.com", "a.example.com"),
                                  row(7, "example.com", "a.example.com"),
                                  row(7, "example.com", "b.example.com"),
                                  row(0xFFFFFFFF, "example.com", "a.example.com")};
        store->writer()->addBatch(rows);
        auto reader = store->reader();
        QCOMPARE(reader->addresses(0, 2), (std::vector<std::uint32_t>{7, 9}));
        QCOMPARE(reader->addresses(10, 2), (std::vector<std::uint32_t>{0xFFFFFFFF}));
        QCOMPARE(reader->addresses(0xFFFFFFFF, 5), (std::vector<std::uint32_t>{0xFFFFFFFF}));
        QVERIFY(reader->addresses(8, 0).empty());
    }

    // The address with the most names, the lowest of a tie; it follows later imports.
    void busiestAddress()
    {
        auto store = freshStore();
        QCOMPARE(store->reader()->busiestAddress(), std::optional<std::uint32_t>());
        std::vector<HostRow> rows{
            row(5, "example.com", "a.example.com"), row(9, "example.com", "a.example.com"),
            row(9, "example.com", "b.example.com"), row(7, "example.com", "a.example.com"),
            row(7, "example.com", "b.example.com")};
        store->writer()->addBatch(rows);
        QCOMPARE(store->reader()->busiestAddress(), std::optional<std::uint32_t>(7));
        std::vector<HostRow> more{row(9, "example.com", "c.example.com")};
        store->writer()->addBatch(more);
        QCOMPARE(store->reader()->busiestAddress(), std::optional<std::uint32_t>(9));
    }

    // A database of the second schema gains the gone marks in place and keeps its pairs.
    void upgradeFromSecondSchema()
    {
        QFETCH_GLOBAL(QString, backend);
        const std::string location = m_backends.freshLocation(backend);
        {
            auto store = openStore(location);
            auto writer = store->writer();
            writer->beginSource("v2.csv", "file");
            std::vector<HostRow> rows{row(kIp, "example.com", "a.example.com", kMonday)};
            writer->addBatch(rows);
        }
        m_backends.execute(location, "DROP INDEX hosts_gone; ALTER TABLE hosts DROP COLUMN gone; "
                                     "UPDATE meta SET value = 2 WHERE key = 'schema_version'");
        auto store = openStore(location);
        auto reader = store->reader();
        QCOMPARE(reader->page(kIp, 1).names,
                 (std::vector<ListedName>{{"a.example.com", kMonday, "v2.csv", 0}}));
        HookedRows gone({row(kIp, "example.com", "a.example.com", kMonday + kDay)}, std::size_t(-1),
                        [] {});
        QCOMPARE(store->writer()->markGone(gone), 1);
        QCOMPARE(reader->page(kIp, 1).names[0].gone, kMonday + kDay);
        QCOMPARE(reader->summary().gone, 1);
        QCOMPARE(openStore(location)->reader()->summary().gone, 1);
    }

    // A reader sees whole imports only: the total always matches the names behind it.
    void readersSeeWholeBatches()
    {
        auto store = freshStore();
        const std::vector<std::string> keys = generatedKeys(3000);
        constexpr std::size_t kBatch = 150;
        std::atomic<bool> done = false;
        std::atomic<int> checked = 0;
        std::atomic<bool> failed = false;
        std::string failure; // written by the reader thread before it sets failed
        std::thread readerThread([&] {
            try {
                auto reader = store->reader();
                while (!done) {
                    const ListingPage page = reader->page(kIp, 2);
                    if (page.total == 0)
                        continue;
                    const std::vector<std::string> expected = namesOfKeys(
                        {keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(page.total)});
                    const std::vector<std::string> second(expected.begin() + 50,
                                                          expected.begin() + 100);
                    if (page.total % kBatch != 0 || namesOf(page.names) != second) {
                        failure = "torn page at total " + std::to_string(page.total);
                        failed = true;
                        return;
                    }
                    ++checked;
                }
            } catch (const std::exception& error) {
                failure = error.what();
                failed = true;
            }
        });
        auto writer = store->writer();
        for (std::size_t i = 0; i < keys.size(); i += kBatch) {
            std::vector<HostRow> rows;
            for (std::size_t j = i; j < i + kBatch; ++j)
                rows.push_back({kIp, keys[j]});
            writer->addBatch(rows);
        }
        QTRY_VERIFY(checked > 0 || failed);
        done = true;
        readerThread.join();
        QCOMPARE(failure, std::string());
    }

    // Rows that fail half-way (a file that cannot be read on) leave nothing of their batch, and
    // the writer goes on with the next one.
    void failedBatchLeavesNothing()
    {
        auto store = freshStore();
        auto writer = store->writer();
        std::vector<HostRow> rows;
        for (const std::string& key : generatedKeys(300))
            rows.push_back({kIp, key, kMonday});
        std::sort(rows.begin(), rows.end(),
                  [](const HostRow& a, const HostRow& b) { return a.key < b.key; });
        HookedRows failing(rows, 200, [] { throw StoreError("input gone"); });
        QVERIFY_THROWS_EXCEPTION(StoreError, writer->addSorted(failing));
        QCOMPARE(store->reader()->summary().rows, 0);
        QCOMPARE(store->reader()->page(kIp, 1).total, 0);
        QCOMPARE(writer->addBatch(rows).added, 300);
        QCOMPARE(store->reader()->page(kIp, 6).names.size(), std::size_t(50));
    }

    void newerSchemaRefused()
    {
        QFETCH_GLOBAL(QString, backend);
        const std::string location = m_backends.freshLocation(backend);
        openStore(location);
        m_backends.execute(location, "UPDATE meta SET value = 99 WHERE key = 'schema_version'");
        try {
            openStore(location);
            QFAIL("opened a database of a newer schema");
        } catch (const StoreError& error) {
            const std::string message = error.what();
            QVERIFY2(message.find("schema version 99 is newer than this program knows (3)") !=
                         std::string::npos,
                     message.c_str());
        }
    }

    // A second writer waits for the first one's batch, then gives up with a clear error; the
    // first batch is written, and the second writer works once the first is done.
    void secondWriterWaits()
    {
        QFETCH_GLOBAL(QString, backend);
        auto store = m_backends.fresh(backend, std::chrono::milliseconds(100));
        auto first = store->writer();
        auto second = store->writer();
        std::vector<HostRow> other{row(kIp + 1, "example.org", "example.org")};
        std::string failure;
        HookedRows rows(
            {row(kIp, "example.com", "a.example.com"), row(kIp, "example.com", "b.example.com")}, 1,
            [&] {
                try {
                    second->addBatch(other);
                } catch (const StoreError& error) {
                    failure = error.what();
                }
            });
        QCOMPARE(first->addSorted(rows).added, 2);
        QVERIFY2(failure.find("locked") != std::string::npos, failure.c_str());
        QCOMPARE(second->addBatch(other).added, 1);
        QCOMPARE(store->reader()->summary().rows, 3);
    }
};

// What only the SQLite backend has: its file, and databases of the schema before times were
// kept.
class TestSqliteStore final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_files = 0;

    std::string freshPath()
    {
        return m_dir.filePath(QString("old%1.sqlite").arg(++m_files)).toStdString();
    }

private slots:
    void notADatabase()
    {
        const std::string text = freshPath();
        std::ofstream(text) << "name,ip\nexample.com,192.0.2.1\n" << std::string(4096, 'x');
        try {
            openSqliteStore(text);
            QFAIL("a text file opened as a database");
        } catch (const StoreError& error) {
            QCOMPARE(std::string(error.what()), text + ": not an SQLite database");
        }
    }

    void lockedByAnotherProcess()
    {
        const std::string path = freshPath();
        auto store = openSqliteStore(path, std::chrono::milliseconds(50));
        SqliteConnection other(path, SQLITE_OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        std::vector<HostRow> rows{row(kIp, "example.com", "example.com")};
        try {
            store->writer()->addBatch(rows);
            QFAIL("wrote into a locked database");
        } catch (const StoreError& error) {
            QCOMPARE(std::string(error.what()), path + ": database is locked by another process");
        }
        other.exec("ROLLBACK");
        QCOMPARE(store->writer()->addBatch(rows).added, 1);
    }

    // Serving workers open their readers together, often just after an import closed the last
    // connection; none may find the database "locked" while another sets up the log.
    void readersOpenTogether()
    {
        const std::string path = freshPath();
        auto store = openSqliteStore(path);
        std::vector<HostRow> rows{row(kIp, "example.com", "example.com")};
        std::atomic<int> failures{0};
        for (int round = 0; round < 30; ++round) {
            store->writer()->addBatch(rows); // leaves no connection open behind it
            std::vector<std::thread> workers;
            for (int i = 0; i < 4; ++i) {
                workers.emplace_back([&] {
                    try {
                        if (store->reader()->page(kIp, 1).total != 1)
                            ++failures;
                    } catch (const StoreError&) {
                        ++failures;
                    }
                });
            }
            for (std::thread& worker : workers)
                worker.join();
        }
        QCOMPARE(failures.load(), 0);
    }

    // A database of the first schema is upgraded in place: its pairs keep their pages, with
    // their time unknown until they are seen again.
    void upgradeFromFirstSchema()
    {
        const std::string path = freshPath();
        {
            SqliteConnection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            db.exec(R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE hosts(ip INTEGER NOT NULL, key BLOB NOT NULL, PRIMARY KEY(ip, key)) WITHOUT ROWID;
CREATE TABLE address_counts(ip INTEGER PRIMARY KEY, names INTEGER NOT NULL);
CREATE TABLE page_starts(ip INTEGER NOT NULL, page INTEGER NOT NULL, key BLOB NOT NULL,
    PRIMARY KEY(ip, page)) WITHOUT ROWID;
CREATE TABLE sources(id INTEGER PRIMARY KEY, name TEXT NOT NULL, imported_at TEXT NOT NULL,
    rows_read INTEGER NOT NULL, rows_added INTEGER NOT NULL);
INSERT INTO meta VALUES('rows', 2), ('addresses', 1), ('schema_version', 1);
INSERT INTO hosts VALUES(3405803783, X'6578616d706c652e636f6d00612e6578616d706c652e636f6d'),
                        (3405803783, X'6578616d706c652e636f6d00622e6578616d706c652e636f6d');
INSERT INTO address_counts VALUES(3405803783, 2);
INSERT INTO sources VALUES(1, 'v1.csv', '2025-01-02T03:04:05Z', 2, 2);
)sql");
        }
        auto store = openSqliteStore(path);
        {
            SqliteConnection db(path, SQLITE_OPEN_READONLY);
            SqliteStatement version(db, "SELECT value FROM meta WHERE key = 'schema_version'");
            QVERIFY(version.step());
            QCOMPARE(version.columnInt(0), 3);
        }
        auto reader = store->reader();
        QCOMPARE(reader->page(kIp, 1).names,
                 (std::vector<ListedName>{{"a.example.com", 0, ""}, {"b.example.com", 0, ""}}));
        StoreSummary summary = reader->summary();
        QCOMPARE(summary.unknownSeen, 2);
        QCOMPARE(summary.newestSeen, 0);
        QCOMPARE(summary.sources.size(), std::size_t(1));
        QCOMPARE(summary.sources[0].kind, std::string("file"));

        auto writer = store->writer();
        writer->beginSource("new.csv", "file");
        std::vector<HostRow> rows{row(kIp, "example.com", "b.example.com", kMonday)};
        const BatchResult result = writer->addBatch(rows);
        QCOMPARE(result.added, 0);
        QCOMPARE(reader->page(kIp, 1).names[1], (ListedName{"b.example.com", kMonday, "new.csv"}));
        summary = reader->summary();
        QCOMPARE(summary.unknownSeen, 1);
        QCOMPARE(summary.oldestSeen, kMonday);
        QCOMPARE(summary.rows, 2);
        // Opened again: already upgraded.
        QCOMPARE(openSqliteStore(path)->reader()->page(kIp, 1).total, 2);
    }
};

// What only the PostgreSQL backend has: a server apart, which may go away or not be there.
class TestPgStore final : public QObject
{
    Q_OBJECT
    StoreBackends& m_backends;

public:
    explicit TestPgStore(StoreBackends& backends) : m_backends(backends) {}

private slots:
    // Readers serving through a server restart answer the next request, on a new connection.
    void readersOutliveARestart()
    {
        auto store = openStore(m_backends.freshLocation("postgresql"));
        std::vector<HostRow> rows{row(kIp, "example.com", "a.example.com", kMonday)};
        store->writer()->addBatch(rows);
        auto reader = store->reader();
        QCOMPARE(reader->page(kIp, 1).total, 1);
        m_backends.cluster().restart();
        QCOMPARE(namesOf(reader->page(kIp, 1).names), std::vector<std::string>{"a.example.com"});
        QCOMPARE(reader->summary().rows, 1);
    }

    // One line naming the database, its password hidden, and libpq's reason.
    void serverNotThere()
    {
        const std::string uri = "postgresql://quorvel:s3cret@/hosts?host=/nonexistent-folder";
        try {
            openStore(uri);
            QFAIL("opened a database on no server");
        } catch (const StoreError& error) {
            const std::string message = error.what();
            QVERIFY2(
                message.starts_with("postgresql://quorvel:***@/hosts?host=/nonexistent-folder: "
                                    "connection to server on socket"),
                message.c_str());
            QVERIFY(message.find("s3cret") == std::string::npos);
            QVERIFY(message.find('\n') == std::string::npos);
        }
    }

    void passwordsHidden_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "postgresql://u:pw@db.example/hosts"
                                           << "postgresql://u:***@db.example/hosts";
        QTest::newRow("no password") << "postgresql://u@db.example:5433/hosts"
                                     << "postgresql://u@db.example:5433/hosts";
        QTest::newRow("password parameter")
            << "postgres:///hosts?host=/run/postgresql&password=pw&sslmode=disable"
            << "postgres:///hosts?host=/run/postgresql&password=***&sslmode=disable";
        QTest::newRow("first parameter") << "postgresql:///hosts?password=pw"
                                         << "postgresql:///hosts?password=***";
        QTest::newRow("key password parameter")
            << "postgresql:///hosts?sslkey=/k.pem&sslpassword=s%26cret&user=u"
            << "postgresql:///hosts?sslkey=/k.pem&sslpassword=***&user=u";
        // libpq decodes a parameter's name too.
        QTest::newRow("encoded parameter name") << "postgresql:///hosts?pass%77ord=pw"
                                                << "postgresql:///hosts?pass%77ord=***";
        QTest::newRow("password and query in the user part")
            << "postgresql://u:p?w@db/hosts?password=x"
            << "postgresql://u:***@db/hosts?password=***";
        // A colon after the host part is a port, not a password.
        QTest::newRow("at sign in the path") << "postgresql://db:5432/a@b"
                                             << "postgresql://db:5432/a@b";
    }
    void passwordsHidden()
    {
        QFETCH(QString, uri);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(redactedUri(uri.toStdString())), shown);
    }
};

int main(int argc, char** argv)
{
    int status = 0;
    StoreBackends backends;
    {
        TestStore test(backends);
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestPgStore test(backends);
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestSqliteStore test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "test_store.moc"
