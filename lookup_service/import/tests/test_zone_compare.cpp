// Zone files read by the importer and by BIND's named-compilezone: the same (name, IPv4) pairs.

#include "lookup_service/import/domain_names.h"
#include "lookup_service/import/tests/import_test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using namespace import_test;

namespace {

// A name as BIND prints it, escapes decoded; "" when it cannot be a host name.
QByteArray decodeBindName(const QByteArray& text)
{
    // Copies the text and decodes each '\'. A '\' with three digits after it, such as "\097",
    // becomes the byte with that decimal value; any other escaped character is kept as itself.
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        char c = 0;
        if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            c = char(text.mid(i + 1, 3).toInt());
            i += 3;
        } else {
            c = text[++i];
        }
        // An escaped dot, as in "a\.b", would put a dot inside one label, which no host name can
        // hold.
        if (c == '.')
            return {}; // a dot inside a label
        out += c;
    }
    return out;
}

} // namespace

// Each data row names a zone file. named-compilezone writes it out in canonical form, and the A
// records in that output must match, as a set, the "name address" strings the importer reads from
// the same file.
class TestZoneCompare : public QObject
{
    Q_OBJECT

private slots:
    void sameAsBind_data();
    void sameAsBind();

private:
    // Holds BIND's output and the written root zone. It lives as long as the test object, so a
    // path made in sameAsBind_data is still there in sameAsBind.
    QTemporaryDir m_dir;
};

void TestZoneCompare::sameAsBind_data()
{
    QTest::addColumn<QString>("file");         // in the zone fixtures, or an absolute path
    QTest::addColumn<QString>("origin");       // the zone's name, as BIND is told it
    QTest::addColumn<QString>("importOrigin"); // --origin; "" to leave the importer to find it

    QTest::newRow("escapes") << "escapes.zone"
                             << "example"
                             << "";
    QTest::newRow("generic syntax") << "generic.zone"
                                    << "example.net"
                                    << "";
    QTest::newRow("layout, origin from the SOA") << "layout.zone"
                                                 << "example.org"
                                                 << "";
    QTest::newRow("includes") << "include.zone"
                              << "example.com"
                              << "";
    QTest::newRow("$GENERATE") << "generate.zone"
                               << "example.info"
                               << "";
    // The only row that gives the importer its origin directly; the other rows leave it to find
    // the origin itself.
    QTest::newRow("debian db.local") << "debian/db.local"
                                     << "localhost"
                                     << "localhost";
    // The root hints of Debian's dns-root-data, given the SOA a zone needs.
    const QString hints = "/usr/share/dns/root.hints";
    // Without Debian's root hints the row is simply not added.
    if (QFileInfo::exists(hints)) {
        // The SOA line ahead of the $INCLUDE gives BIND its zone top and gives the importer its
        // origin "." from a leading absolute SOA owner.
        const QString path =
            writeFile(m_dir, "root.zone",
                      ". SOA a.root-servers.net. h. 1 2 3 4 5\n$INCLUDE " + hints.toUtf8() + "\n");
        QTest::newRow("root hints") << path << "."
                                    << "";
    }
}

void TestZoneCompare::sameAsBind()
{
    QFETCH(QString, file);
    QFETCH(QString, origin);
    QFETCH(QString, importOrigin);

    const QString compiler = QStandardPaths::findExecutable("named-compilezone");
    // Skips rather than fails on machines without BIND's tools.
    if (compiler.isEmpty())
        QSKIP("named-compilezone is not installed (Debian package bind9-utils)");
    const QString folder = QStringLiteral(FIXTURE_DIR "/zones");
    const QString path = QFileInfo(file).isAbsolute() ? file : folder + '/' + file;
    // One output file per data tag, so rows do not overwrite each other's output.
    const QString canonical = m_dir.filePath(QStringLiteral("%1.out").arg(QTest::currentDataTag()));

    // BIND looks for includes from its working folder.
    QProcess bind;
    // A relative $INCLUDE in a fixture is looked up from the fixture's own folder.
    bind.setWorkingDirectory(QFileInfo(path).absolutePath());
    // Text in and text out; "-s full" writes one whole record per line, owner first, which the
    // five-field check below relies on.
    bind.start(compiler, {"-q", "-i", "none", "-k", "ignore", "-f", "text", "-F", "text", "-s",
                          "full", "-o", canonical, origin, path});
    // Waits no more than 60 seconds for BIND.
    QVERIFY(bind.waitForFinished(60000));
    // On failure, BIND's output becomes the test message.
    QVERIFY2(bind.exitCode() == 0, bind.readAllStandardOutput().constData());

    QSet<QString> expected;
    for (const QByteArray& line : readFile(canonical).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A full line is owner, TTL, class, type and data; only IN A lines are kept.
        if (fields.size() != 5 || fields[2] != "IN" || fields[3] != "A")
            continue;
        // Names are decoded, then put through the same normaliseName; a name it refuses is left
        // out of the set.
        const std::optional<std::string> name =
            lookup::normaliseName(decodeBindName(fields[0]).toStdString());
        if (name)
            expected << QString::fromStdString(*name) + ' ' + fields[4];
    }
    // Without this, a fixture with no usable A records would pass by comparing two empty sets.
    QVERIFY(!expected.isEmpty());

    lookup::ReadOptions options;
    // An empty importOrigin gives an empty origin.
    options.origin = importOrigin.toStdString();
    options.includesAnywhere = true;
    const ReadResult imported = readAll(path, 1000, options);
    // As sets, order and repeats on either side do not matter.
    const QSet<QString> got(imported.records.begin(), imported.records.end());
    QCOMPARE(got, expected);
}

QTEST_APPLESS_MAIN(TestZoneCompare)
#include "test_zone_compare.moc"
