/*
 * Drives importFile end to end against every store backend: each slot writes an input file into
 * the temporary directory, imports it through a fresh store's writer, then checks the returned
 * ImportOutcome and what a reader of the same store lists and summarises. initTestCase_data adds
 * one global row per backend and freshStore fetches that row, so every slot runs once per backend
 * on an empty store. HookedWriter wraps the real writer and calls a lambda with a batch number,
 * which lets tests throw a store error, raise the stop flag or shrink the input file partway
 * through an import. allNames walks every page of one address to give the complete stored order.
 */
#include "lookup_service/base/ipv4.h"
#include "lookup_service/base/utc_time.h"
#include "lookup_service/import/domain_names.h"
#include "lookup_service/import/import_job.h"
#include "lookup_service/import/sample_data.h"
#include "lookup_service/store/host_key.h"
#include "lookup_service/store/tests/hooked_writer.h"
#include "lookup_service/store/tests/store_backends.h"

#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace lookup;

namespace {

// Unwraps the parse with value(), so only well-formed dotted literals may be passed; every call in
// this file passes one.
std::uint32_t ip(const char* text)
{
    return parseIpv4(text).value();
}

std::vector<std::string> allNames(StoreReader& reader, std::uint32_t address)
{
    std::vector<std::string> names;
    // Page 1 is read once just for pageCount; pages are numbered from 1, so the loop runs 1..pages
    // inclusive and reads page 1 again. If pageCount is 0 the loop body never runs and the list is
    // empty.
    const std::int64_t pages = reader.page(address, 1).pageCount;
    for (std::int64_t p = 1; p <= pages; ++p) {
        for (const ListedName& name : reader.page(address, p).names)
            names.push_back(name.name);
    }
    return names;
}

} // namespace

// Every test runs on each backend.
class TestImportJob final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    StoreBackends m_backends;

    std::string path(const char* name) { return m_dir.filePath(name).toStdString(); }
    std::unique_ptr<Store> freshStore()
    {
        // The backend column comes from the global table filled by initTestCase_data, so each call
        // gives a new, empty store of the backend this run is for, and no slot sees another's
        // rows.
        QFETCH_GLOBAL(QString, backend);
        return m_backends.fresh(backend);
    }

    // Writes a header line, then rows host<i>.example.com with address 192.0.2.<i % 200>: names
    // are all distinct while addresses repeat every 200 rows, so 5,000 rows give 200 addresses of
    // 25 names each. The stream closes when the function returns, so the file is complete before
    // it is imported.
    std::string writeCsv(const char* name, int rows)
    {
        const std::string file = path(name);
        std::ofstream out(file);
        out << "name,ip\n";
        for (int i = 0; i < rows; ++i)
            out << "host" << i << ".example.com,192.0.2." << i % 200 << "\n";
        return file;
    }

private slots:
    // Adds the global per-backend rows that freshStore fetches; Qt repeats every slot for each of
    // them.
    void initTestCase_data() { StoreBackends::addRows(); }

    // Imports the bundled sample and expects no rejections, every record added, and one address's
    // names in host-key order, already normalised and without a trailing dot.
    void sampleListsInOrder()
    {
        auto store = freshStore();
        auto writer = store->writer();
        const ImportOutcome outcome = importFile(*writer, bundledSamplePath());
        QCOMPARE(outcome.stats.rejected, 0);
        QCOMPARE(outcome.added, outcome.stats.records);

        auto reader = store->reader();
        const std::vector<std::string> names = allNames(*reader, ip("203.0.113.7"));
        QCOMPARE(names.size(), std::size_t(120));
        // The 120 names of this address span exactly three pages.
        QCOMPARE(reader->page(ip("203.0.113.7"), 1).pageCount, 3);
        // The expected order sorts by makeHostKey over each name's registrable domain and the
        // name, so names of one registrable domain sit together.
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
            return makeHostKey(registrableDomain(a), a) < makeHostKey(registrableDomain(b), b);
        });
        QCOMPARE(names, expected);
        for (const std::string& name : names) {
            // Stored names are already normalised: normalising one again gives the same text.
            QVERIFY2(name == normaliseName(name).value_or(""), name.c_str());
            QVERIFY2(!name.ends_with('.'), name.c_str());
        }
        // An address the sample never mentions lists no names.
        QCOMPARE(reader->page(ip("192.0.2.99"), 1).total, 0);
        const std::vector<std::string> idn = allNames(*reader, ip("198.51.100.23"));
        // An internationalised name is stored in its ASCII xn-- form.
        QVERIFY(std::find(idn.begin(), idn.end(), "xn--fsqu00a.xn--0zwm56d") != idn.end());
    }

    // co.uk and com.cn are public suffixes: their names group under the label before them.
    void registrableDomainsGroupNames()
    {
        const std::string file = path("psl.csv");
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before the import reads it.
        std::ofstream(file) << "www.example.co.uk,192.0.2.1\nexample.com.cn,192.0.2.1\n"
                               "a.example.com,192.0.2.1\nco.uk,192.0.2.1\n"
                               "b.example.co.uk,192.0.2.1\nexample,192.0.2.1\n";
        auto store = freshStore();
        importFile(*store->writer(), file);
        // b and www sort together under example.co.uk, and example.com.cn stands apart from
        // a.example.com, so neither co.uk nor com.cn is split at its last label; the bare suffix
        // co.uk and the single label example come first.
        const std::vector<std::string> expected{"co.uk",           "example",
                                                "b.example.co.uk", "www.example.co.uk",
                                                "a.example.com",   "example.com.cn"};
        QCOMPARE(allNames(*store->reader(), ip("192.0.2.1")), expected);
    }

    // Times the formats carry become the pairs' last-seen times; a CSV row is seen now. Each
    // pair names the file it came from.
    void lastSeenFromTheData()
    {
        // The first line's timestamp is a quoted string, the second a number, and the third has
        // none, so the third must get the import time.
        const std::string forward = path("fdns.json");
        std::ofstream(forward) << R"({"timestamp":"1614556804","name":"www.example.com",)"
                                  R"("type":"a","value":"192.0.2.1"})"
                                  "\n"
                                  R"({"timestamp":1614643204,"name":"mail.example.com",)"
                                  R"("type":"a","value":"192.0.2.1"})"
                                  "\n"
                                  R"({"name":"ftp.example.com","type":"a","value":"192.0.2.1"})"
                                  "\n";
        const std::string passive = path("pdns.json");
        std::ofstream(passive) << R"({"rrname":"www.example.com.","rrtype":"A",)"
                                  R"("rdata":["192.0.2.1","192.0.2.2"],)"
                                  R"("time_first":1500000000,"time_last":1700000000})"
                                  "\n";
        auto store = freshStore();
        auto writer = store->writer();
        // before and after bracket the forward import so the seen time of the row without a
        // timestamp can be bounded on both sides.
        const std::int64_t before = unixNow();
        importFile(*writer, forward);
        const std::int64_t after = unixNow();
        const ImportOutcome second = importFile(*writer, passive);
        QCOMPARE(second.added, 1);
        QCOMPARE(second.duplicates, 1);

        auto reader = store->reader();
        const std::vector<ListedName> names = reader->page(ip("192.0.2.1"), 1).names;
        QCOMPARE(names.size(), std::size_t(3));
        // ftp, mail, www is host-key order within example.com.
        QCOMPARE(names[0].name, std::string("ftp.example.com"));
        QVERIFY(names[0].seen >= before && names[0].seen <= after);
        QCOMPARE(names[0].source, forward);
        QCOMPARE(names[1], (ListedName{"mail.example.com", 1614643204, forward}));
        // The duplicate pair now shows the passive file's time_last and path instead of the
        // forward file's 1614556804.
        QCOMPARE(names[2], (ListedName{"www.example.com", 1700000000, passive}));
        QCOMPARE(reader->page(ip("192.0.2.2"), 1).names,
                 (std::vector<ListedName>{{"www.example.com", 1700000000, passive}}));
        const StoreSummary summary = reader->summary();
        // oldestSeen is the start of a day: 1614643204 % 86400 is 4, giving 1614643200. It is
        // mail's time because www's earlier forward time was replaced by 1700000000 and ftp's is
        // the import time.
        QCOMPARE(summary.oldestSeen, 1614643204 - 1614643204 % 86400);
        // Sources are listed in import order: the forward file read and added 3 rows, and the
        // passive file is recorded with kind "file".
        QCOMPARE(summary.sources.size(), std::size_t(2));
        QCOMPARE(summary.sources[0].rowsRead, 3);
        QCOMPARE(summary.sources[0].rowsAdded, 3);
        QCOMPARE(summary.sources[1].name, passive);
        QCOMPARE(summary.sources[1].kind, std::string("file"));
    }

    void sameFileTwiceAddsNothing()
    {
        const std::string file = writeCsv("twice.csv", 5000);
        auto store = freshStore();
        auto writer = store->writer();
        ImportOptions options;
        // 5,000 rows with 250-row runs and 1,000-row transactions span twenty runs and five
        // transactions.
        options.runRows = 250;
        options.transactionRows = 1000;
        const ImportOutcome first = importFile(*writer, file, options);
        QCOMPARE(first.added, 5000);
        // The second import of the same file finds every pair already stored, yet it is still
        // recorded as a second source.
        const ImportOutcome second = importFile(*writer, file, options);
        QCOMPARE(second.added, 0);
        QCOMPARE(second.duplicates, 5000);
        const StoreSummary summary = store->reader()->summary();
        QCOMPARE(summary.rows, 5000);
        // 200 addresses because writeCsv cycles the last octet through i % 200.
        QCOMPARE(summary.addresses, 200);
        QCOMPARE(summary.sources.size(), std::size_t(2));
        // summaryLine groups thousands with commas.
        QVERIFY(summaryLine(second).find("0 added, 5,000 duplicates") != std::string::npos);
    }

    // Repeats far apart land in different runs of one transaction and still count once.
    void duplicatesAcrossRuns()
    {
        const std::string file = path("repeats.csv");
        {
            std::ofstream out(file);
            // Three identical passes of 900 rows. 37 shares no factor with 900, so (i * 37) % 900
            // visits every name 0..899 once per pass in scrambled order, and each i pairs its name
            // with the same address i % 7 in every pass: 900 distinct pairs, each repeated 900
            // rows later.
            for (int pass = 0; pass < 3; ++pass) {
                for (int i = 0; i < 900; ++i)
                    out << "h" << (i * 37) % 900 << ".example.org,198.51.100." << i % 7 << "\n";
            }
        }
        auto store = freshStore();
        ImportOptions options;
        // Only runRows is set, so with 250-row runs each repeat lands several runs after its first
        // copy.
        options.runRows = 250;
        const ImportOutcome outcome = importFile(*store->writer(), file, options);
        QCOMPARE(outcome.added, 900);
        QCOMPARE(outcome.duplicates, 1800);
        auto reader = store->reader();
        std::vector<std::string> names;
        for (int i = 0; i < 7; ++i) {
            const std::vector<std::string> some = allNames(*reader, ip("198.51.100.0") + i);
            QVERIFY(std::is_sorted(some.begin(), some.end()));
            names.insert(names.end(), some.begin(), some.end());
        }
        QCOMPARE(names.size(), std::size_t(900));
    }

    // A cut gzip file keeps every row before the cut and says where it ended.
    void truncatedGzipKeepsWhatCameBefore()
    {
        // 20,000 rows make a compressed file large enough that the test expects more than 1,000
        // complete rows before the cut.
        const std::string plain = writeCsv("cut.csv", 20000);
        std::ifstream in(plain, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string gz = path("cut.csv.gz");
        // gzclose must run before the resize: it flushes the deflate stream and writes the
        // trailer, so the resize cuts the finished file.
        gzFile out = gzopen(gz.c_str(), "wb");
        gzwrite(out, text.data(), unsigned(text.size()));
        gzclose(out);
        // Keeps 6/10 of the compressed bytes, dropping the end of the stream and its trailer.
        std::filesystem::resize_file(gz, std::filesystem::file_size(gz) * 6 / 10);

        auto store = freshStore();
        const ImportOutcome outcome = importFile(*store->writer(), gz);
        // The outcome reports the input error and a line past 1,000, while every record read
        // before it was added and stored.
        QVERIFY(!outcome.stats.inputError.empty());
        QVERIFY(outcome.stats.inputErrorLine > 1000);
        QVERIFY(outcome.stats.records > 1000 && outcome.stats.records < 20000);
        QCOMPARE(outcome.added, outcome.stats.records);
        QCOMPARE(store->reader()->summary().rows, outcome.stats.records);
        QVERIFY(summaryLine(outcome).find("everything before it was imported") !=
                std::string::npos);
    }

    // A store failure ends the import at once; what was committed before stays.
    void storeFailureKeepsEarlierChunks()
    {
        const std::string file = writeCsv("fail.csv", 5000);
        auto store = freshStore();
        auto real = store->writer();
        // batch counts from 0; throwing at 2 leaves the first two 1,000-row transactions
        // committed, hence 2,000 rows after the StoreError escapes importFile.
        HookedWriter writer(*real, [](int batch) {
            if (batch == 2)
                throw StoreError("disk full");
        });
        ImportOptions options;
        options.runRows = 250;
        options.transactionRows = 1000;
        QVERIFY_THROWS_EXCEPTION(StoreError, importFile(writer, file, options));
        QCOMPARE(store->reader()->summary().rows, 2000);
    }

    void stopRequestEndsAfterTheChunk()
    {
        const std::string file = writeCsv("stop.csv", 200000);
        auto store = freshStore();
        auto real = store->writer();
        // options.stop points at this flag, so the flag must outlive the import call.
        std::atomic<bool> stop = false;
        // The hook raises the flag at the first batch; the import then ends after that chunk
        // instead of reading all 200,000 rows.
        HookedWriter writer(*real, [&stop](int) { stop = true; });
        ImportOptions options;
        options.runRows = 250;
        options.transactionRows = 1000;
        options.stop = &stop;
        const ImportOutcome outcome = importFile(writer, file, options);
        QVERIFY(outcome.stats.records < 200000);
        // Every counted addition is in the store, and nothing beyond the counted additions was
        // written.
        QCOMPARE(store->reader()->summary().rows, outcome.added);
    }

    // A file cut while it is read: said so, and its cut last line ("...,10.0.0.22" of
    // "10.0.0.223") is not taken.
    void fileCutWhileRead()
    {
        const std::string file = path("cut-while-read.csv");
        std::string text;
        std::size_t cut = 0;
        // cut is set at i == 70000 to that line's end offset minus 3, so the shrunk file ends
        // partway through the 70,001st line with no newline; 70000 % 200 is 0, so that line's
        // whole address would be 10.0.0.223.
        for (int i = 0; i < 100000; ++i) {
            const std::string line = "host" + std::to_string(i) + ".example.com,10.0." +
                                     std::to_string(i % 200) + ".223\n";
            if (i == 70000)
                cut = text.size() + line.size() - 3;
            text += line;
        }
        std::ofstream(file, std::ios::binary) << text;
        auto store = freshStore();
        auto real = store->writer();
        // The reader is then at most its buffer and a few runs ahead, far before the cut.
        HookedWriter writer(*real, [&](int batch) {
            // At the first batch the reader is still far before the cut, so the shrink happens
            // while the file is being read.
            if (batch == 0)
                std::filesystem::resize_file(file, cut);
        });
        ImportOptions options;
        options.runRows = 1000;
        options.transactionRows = 1000;
        const ImportOutcome outcome = importFile(writer, file, options);
        QCOMPARE(outcome.stats.inputError, std::string("the file changed while it was read"));
        // Exactly the 70,000 complete lines before the cut become records and are stored; the
        // partial last line is dropped.
        QCOMPARE(outcome.stats.records, 70000);
        QCOMPARE(store->reader()->summary().rows, 70000);
        QCOMPARE(store->reader()->page(ip("10.0.0.22"), 1).total, 0);
    }

    void unreadableFiles()
    {
        auto store = freshStore();
        auto writer = store->writer();
        // A missing file throws ImportError before anything is recorded, so the store lists no
        // source.
        QVERIFY_THROWS_EXCEPTION(ImportError, importFile(*writer, path("missing.csv")));
        QCOMPARE(store->reader()->summary().sources.size(), std::size_t(0));
    }
};

// QTEST_GUILESS_MAIN builds main with a QCoreApplication; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestImportJob)
#include "test_import_job.moc"
