/*
 * Tests for writing a result tree as text, where each line becomes its level in tabs, its bytes
 * unchanged and CRLF, whether built in memory, written to a QIODevice or exported to a named file.
 * The file export is checked against real filesystem cases: a longer old file, missing
 * directories, a directory as target, a full device, symbolic links, FIFOs, a small tmpfs and a
 * file size limit. Failures arrive as AppError with messages that start with the action and the
 * quoted path and end with the system's reason. Tests that could block or draw a fatal signal run
 * in a forked child under an alarm. Folder listings afterwards show that no partial file is left
 * behind.
 */
#include "common/app_error.h"
#include "listing/tree_export.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Registers the line vector as a metatype so it can be a column type in QTest data tables.
Q_DECLARE_METATYPE(std::vector<TreeLine>)

using Lines = std::vector<TreeLine>;

namespace {

// On an open failure it returns a placeholder text, so a missing or unreadable file fails the
// comparison visibly instead of reading as empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// A failing QVERIFY or QCOMPARE here returns only from this helper; the failure is still recorded
// for the running test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A result tree of about `bytes` bytes.
Lines bigTree(qsizetype bytes)
{
    // Padding the number to ten digits gives every child line the same length; the loop stops once
    // its counted size reaches bytes.
    Lines lines{{0, "192.0.2.10"}};
    for (qsizetype size = 12; size < bytes; size += 24)
        lines.push_back(
            {1, "domain" + QByteArray::number(size).rightJustified(10, '0') + ".example"});
    return lines;
}

// The export's message, or "" when it succeeded.
QString exportMessage(const QString& path, const Lines& lines)
{
    // Only AppError is turned into a message; any other exception still leaves the test.
    try {
        exportTreeToFile(path, lines);
        return {};
    } catch (const AppError& e) {
        return e.message();
    }
}

struct ChildOutcome
{
    bool exited = false; // false: killed by a signal, e.g. the alarm of a blocked write
    // The child's text, read from the pipe until the child's end closes.
    QString message;
};

// Runs work in a child process that the alarm ends after five seconds, so that a write which
// blocks or a limit which kills fails the test instead of hanging or ending it.
ChildOutcome inChild(const std::function<QString()>& work)
{
    // Without a pipe the default outcome, exited false, makes the caller's check fail.
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t child = ::fork();
    // The child closes its read end, arms the alarm, whose default action ends the process, then
    // runs work and sends the message; a short write makes it exit with 1. _exit skips the
    // destructors and exit handlers of the parent's copied program state.
    if (child == 0) {
        ::close(out[0]);
        ::alarm(5);
        const QByteArray message = work().toUtf8();
        const bool written =
            ::write(out[1], message.constData(), size_t(message.size())) == ssize_t(message.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    // With the parent's own write end closed, the read loop ends at EOF once the child exits, even
    // when the child was killed before writing.
    QByteArray message;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(out[0]);
    // Only a normal exit with status 0 counts as exited, so a kill by the alarm or another signal,
    // or a failed write, gives false.
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, QString::fromUtf8(message)};
}

// Names in a folder, hidden ones included: a partial file left behind shows here.
QStringList entries(const QString& dir)
{
    // System is included so that FIFOs and other special files are listed too.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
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
    void replacesWholeFileKeepingPermissions();
    void throughSymbolicLinks_data();
    void throughSymbolicLinks();
    void fullFilesystemKeepsOldFile();
    void fileSizeLimitKeepsOldFile();
    void fifoNeverBlocks();
};

// Each line is written as level tab characters, the text and CRLF; level 0 gets no tab, and an
// empty text still yields its CRLF.
void TestTreeExport::bytes_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("root and children")
        << Lines{{0, "192.0.2.10"}, {1, "example.com"}, {1, "example.net"}}
        << QByteArray("192.0.2.10\r\n\texample.com\r\n\texample.net\r\n");
    QTest::newRow("one child") << Lines{{0, "192.0.2.10"}, {1, "a.example"}}
                               << QByteArray("192.0.2.10\r\n\ta.example\r\n");
    // The explicit lengths keep the NUL byte. The root line with CRLF is 10 bytes; one tab, the
    // 10-byte child and CRLF bring the total to 23.
    QTest::newRow("non-ASCII bytes unchanged")
        << Lines{{0, "10.0.0.1"}, {1, QByteArray("\xD6\xD0\xCE\xC4.\x81\x41\xFF\0x", 10)}}
        << QByteArray("10.0.0.1\r\n\t\xD6\xD0\xCE\xC4.\x81\x41\xFF\0x\r\n", 23);
    QTest::newRow("deeper levels")
        << Lines{{0, "r"}, {2, "deep"}, {0, ""}} << QByteArray("r\r\n\t\tdeep\r\n\r\n");
    // An empty list must give no bytes at all, in memory, on a device and in the exported file.
    QTest::newRow("nothing") << Lines{} << QByteArray();
}

void TestTreeExport::bytes()
{
    QFETCH(Lines, lines);
    QFETCH(QByteArray, expected);

    // The same lines go through all three paths: the byte builder, a device and a file. All three
    // must agree byte for byte.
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

// The old file of 10000 bytes is longer than the export, so any tail left over would show in the
// comparison.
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
    // Several folder levels are missing. The message must give the native path followed by the
    // system's text, and no file may appear.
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
    // The current directory is shared by the whole process, so each branch below puts the previous
    // one back before the test can end.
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
    // Opening /dev/full succeeds while writes to it fail for lack of space, so the message must
    // name the path and must not be the open error.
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
    // A QBuffer opened read-only refuses writes, so writeTreeLines must throw rather than return
    // quietly.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QVERIFY_THROWS_EXCEPTION(AppError, writeTreeLines(readOnly, {{0, "1.2.3.4"}}));
}

// The new file takes the old one's place whole, with the old one's permissions.
void TestTreeExport::replacesWholeFileKeepingPermissions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("old.txt"));
    writeFile(path, QByteArray(10000, 'o'));
    // The lambda keeps the permission bits, setuid, setgid and sticky included, and gives 0 when
    // stat fails.
    const auto mode = [](const QString& file) {
        struct stat st;
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    // 0640 differs from the usual new-file mode, so finding it afterwards shows that the old
    // file's mode was carried over.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    exportTreeToFile(path, {{0, "1.2.3.4"}, {1, "x.example"}});
    QCOMPARE(readAll(path), QByteArray("1.2.3.4\r\n\tx.example\r\n"));
    QCOMPARE(mode(path), mode_t(0640));
    // Only old.txt may remain, so no temporary file is left beside it.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("old.txt")});

    // A new file gets the usual permissions, not those of a private temporary file.
    const QString fresh = dir.filePath(QStringLiteral("new.txt"));
    exportTreeToFile(fresh, {{0, "1.2.3.4"}});
    // umask can only be read by setting it, so it is set to 0 and put back at once; with a mask of
    // 022 the expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(mode(fresh), mode_t(0666 & ~mask));
}

void TestTreeExport::throughSymbolicLinks_data()
{
    // targetExists decides whether the link names a file that is already there; relative makes the
    // link text relative to the link's own folder.
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("relative");
    QTest::newRow("link to a file") << true << false;
    QTest::newRow("relative link to a file") << true << true;
    QTest::newRow("link to a file not yet there") << false << true;
}

// The link stays a link; the file it names is replaced or made.
void TestTreeExport::throughSymbolicLinks()
{
    QFETCH(bool, targetExists);
    QFETCH(bool, relative);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString target = dir.filePath(QStringLiteral("real/list.txt"));
    if (targetExists)
        writeFile(target, "old\r\n");
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    QVERIFY(QFile::link(relative ? QStringLiteral("real/list.txt") : target, link));

    exportTreeToFile(link, {{0, "1.2.3.4"}, {1, "x.example"}});
    QVERIFY(QFileInfo(link).isSymLink());
    // symLinkTarget gives the absolute path even for a relative link, so both kinds of link
    // compare against target.
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(readAll(target), QByteArray("1.2.3.4\r\n\tx.example\r\n"));
    // Only list.txt may be in real, so nothing temporary is left next to the target.
    QCOMPARE(entries(dir.filePath(QStringLiteral("real"))),
             QStringList{QStringLiteral("list.txt")});
}

// A disk that fills up while the export is written: the old file stays as it was, the partial
// one goes, and the message gives the system's reason.
void TestTreeExport::fullFilesystemKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    // Mounting a 64 KiB tmpfs over the temporary folder gives a disk that fills quickly; without
    // the right to mount, the test is skipped.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0) {
        QSKIP(qPrintable(QStringLiteral("mounting a small tmpfs needs root here (%1)")
                             .arg(qt_error_string(errno))));
    }
    // The guard unmounts at every exit from the test, early failures included, and MNT_DETACH
    // detaches even while the mount is busy.
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    const QString path = dir.filePath(QStringLiteral("list.txt"));
    const QByteArray old = "192.0.2.1\r\n\told.example\r\n";
    writeFile(path, old);
    // A tree of about 256 KiB cannot fit into 64 KiB, so the write must fail for lack of space.
    const QString message = exportMessage(path, bigTree(256 * 1024));
    QCOMPARE(message,
             QStringLiteral("Cannot write file \"%1\". No space left on device").arg(path));
    QCOMPARE(readAll(path), old);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("list.txt")});

    // The space is free again: an export that fits goes through.
    exportTreeToFile(path, bigTree(16 * 1024));
    // The smaller tree needs the space the failed attempt used, and the written bytes must equal
    // treeLinesBytes of the same tree.
    QCOMPARE(readAll(path), treeLinesBytes(bigTree(16 * 1024)));
}

// Over the process's file size limit a write fails with EFBIG; it must not end the program.
void TestTreeExport::fileSizeLimitKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    const QByteArray old = "192.0.2.1\r\n\told.example\r\n";
    writeFile(path, old);

    // The limit is set only in the child, where going past it raises SIGXFSZ, whose default action
    // ends the process; the parent keeps its own limits.
    const ChildOutcome outcome = inChild([&] {
        // Soft and hard limits are both 16 KiB, far below the 64 KiB tree but above the old file
        // of 25 bytes.
        const struct rlimit limit
        {
            16 * 1024, 16 * 1024
        };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return QStringLiteral("<setrlimit failed>");
        return exportMessage(path, bigTree(64 * 1024));
    });
    // exited false would mean a signal ended the child, for example SIGXFSZ or the alarm.
    QVERIFY2(outcome.exited, "the export ended the process");
    QCOMPARE(outcome.message, QStringLiteral("Cannot write file \"%1\". File too large").arg(path));
    QCOMPARE(readAll(path), old);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("list.txt")});
}

// A FIFO is written in place without waiting: with nobody reading it fails at once, with a
// reader the lines go to it. It stays a FIFO either way.
void TestTreeExport::fifoNeverBlocks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pipe.txt"));
    const QByteArray fifo = QFile::encodeName(path);
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const Lines lines{{0, "1.2.3.4"}, {1, "x.example"}};

    // With no reader, a blocking open for writing would wait, and the alarm would then kill the
    // child; the expected message is the open failing at once with ENXIO.
    const ChildOutcome noReader = inChild([&] { return exportMessage(path, lines); });
    QVERIFY2(noReader.exited, "the export blocked on a FIFO without a reader");
    QCOMPARE(noReader.message,
             QStringLiteral("Cannot create file \"%1\". No such device or address").arg(path));

    // The read end is opened non-blocking so that this open does not wait for a writer, and
    // holding it open keeps the lines buffered after the child exits.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const ChildOutcome withReader = inChild([&] { return exportMessage(path, lines); });
    QVERIFY2(withReader.exited, "the export blocked on a FIFO with a reader");
    QCOMPARE(withReader.message, QString());
    char buffer[256];
    // One read of up to 256 bytes takes the whole small export, and a negative result counts as no
    // bytes.
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    QCOMPARE(QByteArray(buffer, int(std::max<ssize_t>(n, 0))), treeLinesBytes(lines));

    struct stat st;
    // lstat looks at the path itself, so a regular file put in the FIFO's place would fail
    // S_ISFIFO.
    QCOMPARE(::lstat(fifo.constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("pipe.txt")});
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestTreeExport)
#include "test_tree_export.moc"
