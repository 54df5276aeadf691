// Name lists for resolve: comments, blanks and bad lines, several files, standard input.

#include "lookup_service/import/tests/import_test_support.h"
#include "lookup_service/resolve/name_list.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace lookup;

namespace {

// Stops at the first result other than Name, so it suits only lists read to End.
QStringList allNames(NameList& list)
{
    QStringList names;
    std::string name;
    while (list.next(name) == NameList::Next::Name)
        names << QString::fromStdString(name);
    return names;
}

// Points standard input at a file for as long as it lives.
class StdinFrom final
{
public:
    // dup keeps the original standard input, and dup2 puts the file in its place; the destructor
    // restores the saved one.
    explicit StdinFrom(const QString& path)
        : m_saved(::dup(STDIN_FILENO)), m_file(::open(path.toLocal8Bit().constData(), O_RDONLY))
    {
        ::dup2(m_file, STDIN_FILENO);
    }
    ~StdinFrom()
    {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
        ::close(m_file);
    }

private:
    int m_saved;
    int m_file;
};

} // namespace

class TestNameList final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void linesOfAList_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("rejected");
        QTest::addColumn<QString>("firstRejected");
        QTest::newRow("plain") << QByteArray("www.example.com\nmail.example.org\n")
                               << QStringList{"www.example.com", "mail.example.org"} << 0 << "";
        QTest::newRow("comments and blanks")
            << QByteArray("# gathered 2024-05-01\n\nwww.example.com  # the web site\n   \n"
                          "\t# indented comment\napi.example.com")
            << QStringList{"www.example.com", "api.example.com"} << 0 << "";
        // Upper case is folded, the trailing dot and CR are dropped, and the non-ASCII label comes
        // out in the xn-- form shown.
        QTest::newRow("normalised: case, trailing dot, CRLF, IDN")
            << QByteArray("WWW.Example.COM.\r\n\xE4\xBE\x8B\xE5\xAD\x90.example\r\n")
            << QStringList{"www.example.com", "xn--fsqu00a.example"} << 0 << "";
        // The line with spaces, the IPv4 address and the wildcard are rejected, and the count is
        // 3. Only the first is quoted, with its line number; %1 stands for the normaliser's
        // reason.
        QTest::newRow("bad names counted, first quoted")
            << QByteArray("ok.example.com\nnot a name\n192.0.2.1\n*.example.com\nfine.example\n")
            << QStringList{"ok.example.com", "fine.example"} << 3 << "line 2: %1: \"not a name\"";
        // The escape byte is shown as '?' in the quote.
        QTest::newRow("control bytes not echoed") << QByteArray("bad\x1b[2Jname\n") << QStringList{}
                                                  << 1 << "line 1: %1: \"bad?[2Jname\"";
        // A 70000-byte line is rejected, its quote is cut to 80 characters plus "...", and the
        // next line is still read.
        QTest::newRow("overlong line") << QByteArray(70000, 'a') + "\nafter.example\n"
                                       << QStringList{"after.example"} << 1
                                       << "line 1: line too long: \"" + QString(80, 'a') + "...\"";
        QTest::newRow("empty file") << QByteArray() << QStringList{} << 0 << "";
    }
    void linesOfAList()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, names);
        QFETCH(int, rejected);
        QFETCH(QString, firstRejected);
        const QString path = import_test::writeFile(m_dir, "list.txt", text);
        NameList list({path.toStdString()});
        QCOMPARE(allNames(list), names);
        QCOMPARE(list.stats().names, qint64(names.size()));
        QCOMPARE(list.stats().rejected, qint64(rejected));
        // Once read to the end, the bytes done and the total both equal the file size.
        QCOMPARE(list.bytesDone(), quint64(text.size()));
        QCOMPARE(list.bytesTotal(), quint64(text.size()));
        QVERIFY(list.stats().errors.empty());
        // The first rejected message begins with the file path and a space.
        if (!firstRejected.isEmpty())
            firstRejected.prepend(path + ' ');
        if (firstRejected.contains("%1")) {
            // The reason is the normaliser's; only its presence matters here.
            const QString actual = QString::fromStdString(list.stats().firstRejected);
            const QString reason = actual.mid(path.size()).section(": ", 1, 1);
            QVERIFY2(!reason.isEmpty(), qPrintable(actual));
            QCOMPARE(actual, firstRejected.arg(reason));
        } else {
            QCOMPARE(QString::fromStdString(list.stats().firstRejected), firstRejected);
        }
    }

    // Files one after the other; one that is missing is noted and the rest still read.
    void severalFilesAndAMissingOne()
    {
        const QString a = import_test::writeFile(m_dir, "a.txt", "one.example\ntwo.example\n");
        const QString gz =
            import_test::writeFile(m_dir, "b.txt.gz", import_test::gzip("three.example\n"));
        const QString missing = m_dir.filePath("missing.txt");
        NameList list({a.toStdString(), missing.toStdString(), gz.toStdString()});
        QCOMPARE(allNames(list), (QStringList{"one.example", "two.example", "three.example"}));
        QCOMPARE(list.stats().errors.size(), std::size_t(1));
        // A missing file is recorded as its path followed by the system's error text, and the next
        // file is still read.
        QCOMPARE(QString::fromStdString(list.stats().errors[0]),
                 missing + ": No such file or directory");
        // The missing file adds nothing to either byte count.
        QCOMPARE(list.bytesDone(), list.bytesTotal());
    }

    void truncatedGzip()
    {
        QByteArray packed = import_test::gzip("one.example\ntwo.example\n");
        // Dropping the last bytes ends the gzip stream early.
        packed.chop(12);
        const QString path = import_test::writeFile(m_dir, "cut.txt.gz", packed);
        NameList list({path.toStdString()});
        // The names read are ignored; only the error recorded at the cut matters.
        allNames(list);
        QCOMPARE(list.stats().errors.size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(list.stats().errors[0]).contains("gzip data truncated"),
                 list.stats().errors[0].c_str());
    }

    // Names written to a pipe are handed out as their lines come, gzip or not; with no whole line
    // ready the list says so at once instead of waiting.
    void pipeReadAsLinesCome_data()
    {
        QTest::addColumn<bool>("gzip");
        QTest::newRow("text") << false;
        QTest::newRow("gzip") << true;
    }
    void pipeReadAsLinesCome()
    {
        QFETCH(bool, gzip);
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        // The read end of the pipe, named through /dev/fd, is opened like any file path.
        const QString path = "/dev/fd/" + QString::number(ends[0]);
        NameList list({path.toStdString()});
        std::string name;
        // Before anything is written, next reports Later instead of blocking, and waitFd gives a
        // descriptor to poll on.
        QCOMPARE(list.next(name), NameList::Next::Later);
        QCOMPARE(list.waitFd() >= 0, true);

        // Compressed, each piece is a gzip member of its own, the line cut across two.
        const auto send = [&](const QByteArray& text) {
            const QByteArray bytes = gzip ? import_test::gzip(text) : text;
            QCOMPARE(::write(ends[1], bytes.constData(), std::size_t(bytes.size())),
                     ssize_t(bytes.size()));
        };
        send("one.example\ntwo.exa");
        QCOMPARE(list.next(name), NameList::Next::Name);
        QCOMPARE(name, std::string("one.example"));
        // "two.exa" has no line end yet, so it is not handed out.
        QCOMPARE(list.next(name), NameList::Next::Later);
        send("mple\n");
        QCOMPARE(list.next(name), NameList::Next::Name);
        QCOMPARE(name, std::string("two.example"));
        QCOMPARE(list.next(name), NameList::Next::Later);
        ::close(ends[1]);
        // Once the write end is closed, the list reports End.
        QCOMPARE(list.next(name), NameList::Next::End);
        QVERIFY2(list.stats().errors.empty(),
                 list.stats().errors.empty() ? "" : list.stats().errors[0].c_str());
        ::close(ends[0]);
    }

    void standardInput()
    {
        const QString path =
            import_test::writeFile(m_dir, "stdin.txt", "# piped\nfrom.stdin.example\n");
        StdinFrom redirect(path);
        // "-" names standard input.
        NameList list({"-"});
        QCOMPARE(allNames(list), QStringList{"from.stdin.example"});
        QVERIFY(list.stats().errors.empty());
        // A stream's size is unknown, so the total stays 0 and the progress line leaves out the
        // share and the time left.
        QCOMPARE(list.bytesTotal(), quint64(0)); // not known for a stream
    }
};

QTEST_GUILESS_MAIN(TestNameList)
#include "test_name_list.moc"
