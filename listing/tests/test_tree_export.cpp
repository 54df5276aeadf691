#include "common/app_error.h"
#include "listing/tree_export.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(std::vector<TreeLine>)

using Lines = std::vector<TreeLine>;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

} // namespace

class TestTreeExport final : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void truncatesLongerFile();
    void missingDirectory();
    void directoryAsPath();
    void fullDisk();
    void deviceWriteFailure();
};

void TestTreeExport::bytes_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("root and children")
        << Lines{{0, "192.0.2.10"}, {1, "example.com"}, {1, "example.net"}}
        << QByteArray("192.0.2.10\r\n\texample.com\r\n\texample.net\r\n");
    QTest::newRow("one child") << Lines{{0, "192.0.2.10"}, {1, "a.example"}}
                               << QByteArray("192.0.2.10\r\n\ta.example\r\n");
    QTest::newRow("non-ASCII bytes unchanged")
        << Lines{{0, "10.0.0.1"}, {1, QByteArray("\xD6\xD0\xCE\xC4.\x81\x41\xFF\0x", 10)}}
        << QByteArray("10.0.0.1\r\n\t\xD6\xD0\xCE\xC4.\x81\x41\xFF\0x\r\n", 23);
    QTest::newRow("deeper levels")
        << Lines{{0, "r"}, {2, "deep"}, {0, ""}} << QByteArray("r\r\n\t\tdeep\r\n\r\n");
    QTest::newRow("nothing") << Lines{} << QByteArray();
}

void TestTreeExport::bytes()
{
    QFETCH(Lines, lines);
    QFETCH(QByteArray, expected);

    QCOMPARE(treeLinesBytes(lines), expected);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeTreeLines(buffer, lines);
    QCOMPARE(buffer.data(), expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("export.txt"));
    exportTreeToFile(path, lines);
    QCOMPARE(readAll(path), expected);
}

void TestTreeExport::truncatesLongerFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("old.txt"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'o'));
    }
    exportTreeToFile(path, {{0, "1.2.3.4"}, {1, "x.example"}});
    QCOMPARE(readAll(path), QByteArray("1.2.3.4\r\n\tx.example\r\n"));
}

void TestTreeExport::missingDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("no/such/dir/out.txt"));
    try {
        exportTreeToFile(path, {{0, "1.2.3.4"}, {1, "x.example"}});
        QFAIL("no error for a missing directory");
    } catch (const AppError& e) {
        const QString prefix =
            QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(path));
        QVERIFY2(e.message().startsWith(prefix), qPrintable(e.message()));
        QVERIFY2(e.message().size() > prefix.size(), "no system description");
    }
    QVERIFY(!QFileInfo::exists(path));
}

void TestTreeExport::directoryAsPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A relative name is reported with its full path.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    try {
        exportTreeToFile(QStringLiteral("sub"), {{0, "1.2.3.4"}});
        QDir::setCurrent(previous);
        QFAIL("no error for a directory");
    } catch (const AppError& e) {
        QDir::setCurrent(previous);
        const QString full = QDir::toNativeSeparators(dir.filePath(QStringLiteral("sub")));
        QVERIFY2(e.message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(full)),
                 qPrintable(e.message()));
    }
}

// A full disk must be reported, whether the bytes fail at write time or only at flush time.
void TestTreeExport::fullDisk()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    const Lines small{{0, "1.2.3.4"}, {1, "x.example"}};
    Lines big{{0, "1.2.3.4"}};
    for (int i = 0; i < 20000; ++i)
        big.push_back({1, "domain" + QByteArray::number(i) + ".example"});

    for (const Lines* lines : std::initializer_list<const Lines*>{&small, &big}) {
        try {
            exportTreeToFile(QStringLiteral("/dev/full"), *lines);
            QFAIL("writing to a full device passed for success");
        } catch (const AppError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("\"/dev/full\"")),
                     qPrintable(e.message()));
            QVERIFY2(!e.message().startsWith(QStringLiteral("Cannot create file")),
                     qPrintable(e.message()));
        }
    }
}

void TestTreeExport::deviceWriteFailure()
{
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QVERIFY_THROWS_EXCEPTION(AppError, writeTreeLines(readOnly, {{0, "1.2.3.4"}}));
}

QTEST_GUILESS_MAIN(TestTreeExport)
#include "test_tree_export.moc"
