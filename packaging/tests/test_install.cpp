// Installs the build into a prefix of its own and starts the installed program headless: it must
// load its web engine module from the installation, never from the build tree. Installs the
// service component alone into another prefix: the service's files and nothing of the desktop
// program, with a systemd unit that names the installed program and that systemd accepts.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// QTest runs initTestCase once, before the other slots, so every later slot reads the prefixes
// that the installs there filled.
class TestInstall final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntryAndMetainfoAreValid();
    void installedProgramLoadsItsOwnModule();
    void serviceComponentAlone_data();
    void serviceComponentAlone();
    void serviceUnitStartsTheInstalledProgram();
    void serviceUnitVerifies();

private:
    // Target of the full installation; QTemporaryDir removes it when the test object goes.
    QTemporaryDir m_prefix;
    // Target of the service component alone; it stays empty when the service is not built.
    QTemporaryDir m_servicePrefix;
};

namespace {

// Runs a command to its end; its exit code, or -1 when it could not run.
int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    // Merged channels let output carry a tool's error stream too, which the validators write to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A timeout after two minutes or a crash gives -1, so every QCOMPARE against 0 fails.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

// Relative to an installation prefix; it is checked both in the full install and in the
// service-only install.
constexpr const char* kUnit = "lib/systemd/system/quorvel-service.service";

} // namespace

void TestInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    QByteArray output;
    // The install's output is collected but only its exit code is compared.
    QCOMPARE(run(QStringLiteral(QUORVEL_CMAKE_COMMAND),
                 {"--install", QStringLiteral(QUORVEL_BUILD_DIR), "--prefix", m_prefix.path()},
                 &output),
             0);
    if (QUORVEL_WITH_SERVICE) {
        QVERIFY(m_servicePrefix.isValid());
        // The component argument makes CMake install only the files assigned to "service".
        QCOMPARE(run(QStringLiteral(QUORVEL_CMAKE_COMMAND),
                     {"--install", QStringLiteral(QUORVEL_BUILD_DIR), "--prefix",
                      m_servicePrefix.path(), "--component", "service"},
                     &output),
                 0);
    }
}

void TestInstall::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    const QString lib = QStringLiteral(QUORVEL_LIBDIR);
    // Rows exist only for the parts that were built; with neither part built there are no rows.
    if (QUORVEL_WITH_DESKTOP) {
        QTest::newRow("program") << "bin/quorvel";
        QTest::newRow("web engine module") << lib + "/quorvel/quorvel_browser.so";
        QTest::newRow("desktop entry") << "share/applications/quorvel.desktop";
        QTest::newRow("metainfo") << "share/metainfo/quorvel.metainfo.xml";
        // One row per fixed size, named by it: "16x16" checks
        // share/icons/hicolor/16x16/apps/quorvel.png.
        for (const char* size : {"16x16", "24x24", "32x32", "48x48"})
            QTest::newRow(size)
                << QStringLiteral("share/icons/hicolor/%1/apps/quorvel.png").arg(size);
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/quorvel.svg";
    }
    if (QUORVEL_WITH_SERVICE) {
        QTest::newRow("lookup service") << "bin/quorvel-service";
        QTest::newRow("service sample") << "share/quorvel/sample_hosts.csv";
        QTest::newRow("service man page") << "share/man/man1/quorvel-service.1";
        QTest::newRow("service unit") << kUnit;
        QTest::newRow("service options") << "etc/default/quorvel-service";
    }
}

void TestInstall::installedFiles()
{
    QFETCH(QString, path);
    const QFileInfo file(QDir(m_prefix.path()).filePath(path));
    // An empty file fails as well as a missing one; the path is the failure message.
    QVERIFY2(file.isFile() && file.size() > 0, qPrintable(path));
    if (path.startsWith(QLatin1String("bin/")))
        QVERIFY(file.isExecutable());
}

void TestInstall::desktopEntryAndMetainfoAreValid()
{
    if (!QUORVEL_WITH_DESKTOP)
        QSKIP("the desktop program is not built");
    const QDir share(QDir(m_prefix.path()).filePath(QStringLiteral("share")));
    // findExecutable returns an empty string when the tool is not on PATH, so each check runs only
    // where its tool exists.
    const QString desktopValidate = QStandardPaths::findExecutable("desktop-file-validate");
    const QString appstream = QStandardPaths::findExecutable("appstreamcli");
    if (desktopValidate.isEmpty() && appstream.isEmpty())
        QSKIP("neither desktop-file-validate nor appstreamcli is installed");
    QByteArray output;
    if (!desktopValidate.isEmpty()) {
        QCOMPARE(run(desktopValidate, {share.filePath("applications/quorvel.desktop")}, &output),
                 0);
        // Any output, even a warning line, fails this check.
        QVERIFY2(output.trimmed().isEmpty(), output.constData());
    }
    if (!appstream.isEmpty()) {
        // The component id is the program's plain name, not a reverse domain name, which the
        // validator only warns about; errors are not allowed.
        run(appstream,
            {"validate", "--no-net", "--no-color", share.filePath("metainfo/quorvel.metainfo.xml")},
            &output);
        for (const QByteArray& line : output.split('\n'))
            QVERIFY2(!line.startsWith("E:"), output.constData());
    }
}

void TestInstall::installedProgramLoadsItsOwnModule()
{
    if (!QUORVEL_WITH_DESKTOP)
        QSKIP("the desktop program is not built");
    const QString module =
        QDir(m_prefix.path())
            .filePath(QStringLiteral(QUORVEL_LIBDIR) + "/quorvel/quorvel_browser.so");
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // Started without arguments; it inherits the test's environment, platform settings included.
    program.start(QDir(m_prefix.path()).filePath(QStringLiteral("bin/quorvel")), {});
    QVERIFY(program.waitForStarted());
    // Linux lists every file mapped into the process here; the file is read again on each call,
    // because mappings appear while the program starts.
    const QString maps = QStringLiteral("/proc/%1/maps").arg(program.processId());
    auto mapped = [&maps] {
        QFile file(maps);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The window's first paint starts the web engine: the installed module is mapped.
    QTRY_VERIFY_WITH_TIMEOUT(mapped().contains(QFile::encodeName(module)), 60000);
    // The trailing slash keeps a different folder that only begins with the build folder's name,
    // such as /x/build-other for /x/build, from matching.
    QVERIFY(!mapped().contains(QUORVEL_BUILD_DIR "/"));
    // Still running after loading the module, so loading it did not end the program.
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
}

void TestInstall::serviceComponentAlone_data()
{
    QTest::addColumn<QString>("path");
    // True rows must exist as non-empty files; false rows must not exist at all.
    QTest::addColumn<bool>("installed");
    QTest::newRow("lookup service") << "bin/quorvel-service" << true;
    QTest::newRow("service sample") << "share/quorvel/sample_hosts.csv" << true;
    QTest::newRow("service man page") << "share/man/man1/quorvel-service.1" << true;
    QTest::newRow("service unit") << kUnit << true;
    QTest::newRow("service options") << "etc/default/quorvel-service" << true;
    QTest::newRow("no desktop program") << "bin/quorvel" << false;
    QTest::newRow("no desktop entry") << "share/applications/quorvel.desktop" << false;
    QTest::newRow("no web engine module")
        << QStringLiteral(QUORVEL_LIBDIR) + "/quorvel/quorvel_browser.so" << false;
}

void TestInstall::serviceComponentAlone()
{
    if (!QUORVEL_WITH_SERVICE)
        QSKIP("the lookup service is not built");
    QFETCH(QString, path);
    QFETCH(bool, installed);
    const QFileInfo file(QDir(m_servicePrefix.path()).filePath(path));
    // For false rows any entry at that path, even a folder, fails.
    QVERIFY2(file.exists() == installed, qPrintable(path));
    if (installed)
        QVERIFY2(file.isFile() && file.size() > 0, qPrintable(path));
}

void TestInstall::serviceUnitStartsTheInstalledProgram()
{
    if (!QUORVEL_WITH_SERVICE)
        QSKIP("the lookup service is not built");
    QFile unit(QDir(m_servicePrefix.path()).filePath(kUnit));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QByteArray text = unit.readAll();
    // The unit must hold absolute paths inside the prefix it was installed into, compared as
    // bytes.
    const QByteArray prefix = QFile::encodeName(m_servicePrefix.path());
    // Newlines on both sides match whole lines: with prefix /tmp/a the line is
    // ExecStart=/tmp/a/bin/quorvel-service serve … $QUORVEL_SERVICE_OPTS.
    QVERIFY2(text.contains("\nExecStart=" + prefix +
                           "/bin/quorvel-service serve --db /var/lib/quorvel/hosts.sqlite "
                           "$QUORVEL_SERVICE_OPTS\n"),
             text.constData());
    // The leading '-' makes systemd go on when the options file is missing.
    QVERIFY2(text.contains("\nEnvironmentFile=-" + prefix + "/etc/default/quorvel-service\n"),
             text.constData());
    // systemd creates /var/lib/quorvel for this setting, the folder that --db names.
    QVERIFY(text.contains("\nStateDirectory=quorvel\n"));
}

// systemd's own check of the unit, and its exposure score at most 2.0 (--threshold is in tenths).
void TestInstall::serviceUnitVerifies()
{
    if (!QUORVEL_WITH_SERVICE)
        QSKIP("the lookup service is not built");
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (package systemd): the unit is not verified");
    const QString unit = QDir(m_servicePrefix.path()).filePath(kUnit);
    QByteArray output;
    // The man page is checked above; man would look for it only in the system's folders.
    QCOMPARE(run(analyze, {"verify", "--man=no", unit}, &output), 0);
    QVERIFY2(output.trimmed().isEmpty(), output.constData());
    const int status =
        run(analyze, {"security", "--offline=true", "--threshold=20", "--no-pager", unit}, &output);
    QVERIFY2(status == 0, output.constData());
}

// The test process needs no GUI; the started program runs in its own process.
QTEST_GUILESS_MAIN(TestInstall)

#include "test_install.moc"
