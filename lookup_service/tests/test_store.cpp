/*
 * Exercises the SQLite store through its writer and reader. It covers paging of one address's
 * names, with out-of-range page numbers clamped, and ordering by registrable domain. It checks
 * that pages stay right as batches add names anywhere, that duplicates are counted and reflected
 * in the summary, and that a reader running beside a writer never sees part of a batch. It also
 * checks the errors for a file that is not a database, a schema the store does not accept and a
 * lock held by another connection. Expected listings come from sorting the keys, so key order and
 * listing order must agree. Each test opens its own database file from freshPath in one temporary
 * folder.
 */
#include "lookup_service/sqlite_handle.h"
#include "lookup_service/sqlite_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

using namespace lookup;

namespace {

constexpr std::uint32_t kIp = 0xCB007107; // 203.0.113.7

// Keys as the importer makes them; the registrable domain is given here, not computed.
HostRow row(std::uint32_t ip, std::string_view sld, std::string_view name)
{
    // The key carries the registrable domain with the name, so sorted keys order by domain first;
    // nameOfKey later recovers the name.
    return {ip, makeHostKey(sld, name)};
}

std::vector<std::string> namesOfKeys(std::vector<std::string> keys)
{
    // Sorting the keys gives the order the store lists names in; the keys are taken by value so
    // the caller's vector stays as it was.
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
    // Pages 1 to pageCount are read as the first page reported them, and the total must not change
    // between pages.
    for (std::int64_t p = 1; p <= first.pageCount; ++p) {
        const ListingPage page = reader.page(ip, p);
        if (page.page != p || page.total != first.total)
            return {"page " + std::to_string(p) + " came back as " + std::to_string(page.page)};
        names.insert(names.end(), page.names.begin(), page.names.end());
    }
    return names;
}

std::vector<std::string> generatedKeys(int count)
{
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
        // Names h0, h1, … are spread over 37 sites, so consecutive keys fall into different groups
        // and sorted order differs from generation order.
        const std::string sld = "site" + std::to_string(i % 37) + ".example";
        keys.push_back(makeHostKey(sld, "h" + std::to_string(i) + "." + sld));
    }
    return keys;
}

} // namespace

class TestStore final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Counts the files handed out, so each test gets a new name (db1.sqlite, db2.sqlite and so on)
    // inside m_dir, which lives as long as the test object.
    int m_files = 0;

    std::string freshPath()
    {
        return m_dir.filePath(QString("db%1.sqlite").arg(++m_files)).toStdString();
    }

private slots:
    void pagesOfOneAddress_data()
    {
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<qint64>("served");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        // 120 names at 50 a page make three pages, the last holding names 100 to 119.
        QTest::newRow("first") << qint64(1) << qint64(1) << 0 << 50;
        QTest::newRow("middle") << qint64(2) << qint64(2) << 50 << 50;
        QTest::newRow("last, short") << qint64(3) << qint64(3) << 100 << 20;
        // Page numbers below 1 are served as page 1 and those past the end as the last page; the
        // page reported is the one actually served.
        QTest::newRow("zero reads as first") << qint64(0) << qint64(1) << 0 << 50;
        QTest::newRow("negative reads as first") << qint64(-7) << qint64(1) << 0 << 50;
        QTest::newRow("past the end reads as last") << qint64(4) << qint64(3) << 100 << 20;
        // The largest qint64 must clamp to 3 as well, with no overflow in working out where the
        // page starts.
        QTest::newRow("huge reads as last")
            << std::numeric_limits<qint64>::max() << qint64(3) << 100 << 20;
    }
    void pagesOfOneAddress()
    {
        QFETCH(qint64, asked);
        QFETCH(qint64, served);
        QFETCH(int, first);
        QFETCH(int, count);
        auto store = openSqliteStore(freshPath());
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
        QCOMPARE(page.names, std::vector<std::string>(expected.begin() + first,
                                                      expected.begin() + first + count));
    }

    void addressWithoutNames()
    {
        auto store = openSqliteStore(freshPath());
        std::vector<HostRow> rows{row(kIp, "example.com", "example.com")};
        store->writer()->addBatch(rows);
        // kIp + 1 holds no rows, so the page count is 0 rather than 1 and no names come back,
        // whatever page is asked.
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
        auto store = openSqliteStore(freshPath());
        std::vector<HostRow> rows{
            row(kIp, "example.co.uk", "www.example.co.uk"), row(kIp, "co.uk", "co.uk"),
            row(kIp, "b.example", "a.b.example"),           row(kIp, "a.example", "z.a.example"),
            row(kIp, "example.com.cn", "example.com.cn"),   row(kIp, "a.example", "a.example"),
            row(kIp, "example.co.uk", "example.co.uk"),     row(kIp, "a.example", "a-b.a.example"),
        };
        store->writer()->addBatch(rows);
        // The domain groups run a.example, b.example, co.uk, example.co.uk, example.com.cn. Within
        // a.example, a-b sorts before a. because '-' comes before '.'. a.b.example follows
        // z.a.example because its domain is b.example.
        const std::vector<std::string> expected{
            "a-b.a.example", "a.example",     "z.a.example",       "a.b.example",
            "co.uk",         "example.co.uk", "www.example.co.uk", "example.com.cn"};
        QCOMPARE(store->reader()->page(kIp, 1).names, expected);
    }

    // Later imports insert before, between and after earlier names; every page start must
    // follow, including those of pages far behind the insertion point.
    void pagesStayRightAcrossImports()
    {
        auto store = openSqliteStore(freshPath());
        auto writer = store->writer();
        auto reader = store->reader();
        std::vector<std::string> keys = generatedKeys(1000);
        // A fixed seed keeps the shuffled order, and so the insertion points, the same on every
        // run.
        std::mt19937 random(7);
        std::shuffle(keys.begin(), keys.end(), random);
        std::vector<std::string> imported;
        // The batch sizes add up to exactly 1000, the number of generated keys.
        for (std::size_t size : {60, 1, 49, 200, 3, 387, 300}) {
            std::vector<HostRow> rows;
            for (std::size_t i = 0; i < size; ++i) {
                rows.push_back({kIp, keys[imported.size()]});
                imported.push_back(keys[imported.size()]);
            }
            const BatchResult result = writer->addBatch(rows);
            QCOMPARE(result.added, std::int64_t(size));
            // After every batch the whole listing is walked page by page and compared with all
            // keys imported so far.
            QCOMPARE(allPages(*reader, kIp), namesOfKeys(imported));
        }
        QCOMPARE(reader->page(kIp, 1).total, 1000);
    }

    void duplicatesAddNothing()
    {
        auto store = openSqliteStore(freshPath());
        auto writer = store->writer();
        // The third row repeats the first; the fourth has the same name on another address, which
        // counts as a new row.
        std::vector<HostRow> rows{
            row(kIp, "example.com", "example.com"), row(kIp, "example.com", "www.example.com"),
            row(kIp, "example.com", "example.com"), row(kIp + 1, "example.com", "example.com")};
        BatchResult result = writer->addBatch(rows);
        QCOMPARE(result.added, 3);
        QCOMPARE(result.duplicates, 1);
        // Repeating the batch adds nothing and counts all four rows as duplicates, so duplicates
        // are detected against stored rows as well as within a batch.
        result = writer->addBatch(rows);
        QCOMPARE(result.added, 0);
        QCOMPARE(result.duplicates, 4);

        // Of the recorded source, only its name and rowsAdded are checked below.
        writer->recordSource({"hosts.csv", "2026-12-12T10:00:00Z", 4, 3});
        const StoreSummary summary = store->reader()->summary();
        QCOMPARE(summary.rows, 3);
        // Two addresses: kIp with two names, kIp + 1 with one.
        QCOMPARE(summary.addresses, 2);
        QCOMPARE(summary.sources.size(), std::size_t(1));
        QCOMPARE(summary.sources[0].name, std::string("hosts.csv"));
        QCOMPARE(summary.sources[0].rowsAdded, 3);
        QCOMPARE(store->reader()->page(kIp, 1).total, 2);
    }

    // A reader sees whole imports only: the total always matches the names behind it.
    void readersSeeWholeBatches()
    {
        const std::string path = freshPath();
        auto store = openSqliteStore(path);
        const std::vector<std::string> keys = generatedKeys(3000);
        // 3000 keys in batches of 150 make 20 batches; a reader that sees whole batches only sees
        // totals that are multiples of 150.
        constexpr std::size_t kBatch = 150;
        std::atomic<bool> done = false;
        std::atomic<int> checked = 0;
        std::atomic<bool> failed = false;
        std::string failure; // written by the reader thread before it sets failed
        std::thread readerThread([&] {
            try {
                auto reader = store->reader();
                while (!done) {
                    // Page 2 holds names 50 to 99 of the sorted keys; since any nonzero total is
                    // at least 150, that page is always full.
                    const ListingPage page = reader->page(kIp, 2);
                    if (page.total == 0)
                        continue;
                    // Keys are added in generation order, so a total of n means the first n keys
                    // are stored, and their sorted names predict page 2.
                    const std::vector<std::string> expected = namesOfKeys(
                        {keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(page.total)});
                    const std::vector<std::string> second(expected.begin() + 50,
                                                          expected.begin() + 100);
                    // A total between batch boundaries, or a page not matching its total, means
                    // the reader saw part of a batch.
                    if (page.total % kBatch != 0 || page.names != second) {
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
        // Waits until the reader has checked at least one page or failed, so the test cannot pass
        // without a single check.
        QTRY_VERIFY(checked > 0 || failed);
        done = true;
        // failure is read only after the join, when the reader thread has finished writing it.
        readerThread.join();
        QCOMPARE(failure, std::string());
    }

    void badDatabaseFiles()
    {
        const std::string text = freshPath();
        // A CSV header, one row and 4096 filler bytes make a file that is not a database, and the
        // expected message names its path.
        std::ofstream(text) << "name,ip\nexample.com,192.0.2.1\n" << std::string(4096, 'x');
        try {
            openSqliteStore(text);
            QFAIL("a text file opened as a database");
        } catch (const StoreError& error) {
            QCOMPARE(std::string(error.what()), text + ": not an SQLite database");
        }

        const std::string newer = freshPath();
        {
            // A database built by hand, with a meta table whose schema_version the store does not
            // accept; the connection closes at the end of the block, before the store opens the
            // file.
            SqliteConnection db(newer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            db.exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                    "INSERT INTO meta VALUES('schema_version', 99)");
        }
        QVERIFY_THROWS_EXCEPTION(StoreError, openSqliteStore(newer));
    }

    void lockedDatabase()
    {
        const std::string path = freshPath();
        // A 50 ms wait keeps the blocked write from stalling the test.
        auto store = openSqliteStore(path, std::chrono::milliseconds(50));
        SqliteConnection other(path, SQLITE_OPEN_READWRITE);
        // Another connection's exclusive transaction blocks the store's writer until it is rolled
        // back.
        other.exec("BEGIN EXCLUSIVE");
        std::vector<HostRow> rows{row(kIp, "example.com", "example.com")};
        try {
            store->writer()->addBatch(rows);
            QFAIL("wrote into a locked database");
        } catch (const StoreError& error) {
            QCOMPARE(std::string(error.what()), path + ": database is locked by another process");
        }
        other.exec("ROLLBACK");
        // Once the lock is released the same store writes again, and added is 1, so the failed
        // batch left nothing behind.
        QCOMPARE(store->writer()->addBatch(rows).added, 1);
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
