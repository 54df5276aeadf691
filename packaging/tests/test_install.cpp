// Installs the build into a prefix of its own and starts the installed program headless: it must
// load its web engine module from the installation, never from the build tree.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestInstall final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntryAndMetainfoAreValid();
    void installedProgramLoadsItsOwnModule();

private:
    QTemporaryDir m_prefix;
};

namespace {

// Runs a command to its end; its exit code, or -1 when it could not run.
int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

} // namespace

void TestInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    QByteArray output;
    QCOMPARE(run(QStringLiteral(QUORVEL_CMAKE_COMMAND),
                 {"--install", QStringLiteral(QUORVEL_BUILD_DIR), "--prefix", m_prefix.path()},
                 &output),
             0);
}

void TestInstall::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    const QString lib = QStringLiteral(QUORVEL_LIBDIR);
    QTest::newRow("program") << "bin/quorvel";
    QTest::newRow("web engine module") << lib + "/quorvel/quorvel_browser.so";
    QTest::newRow("desktop entry") << "share/applications/quorvel.desktop";
    QTest::newRow("metainfo") << "share/metainfo/quorvel.metainfo.xml";
    for (const char* size : {"16x16", "24x24", "32x32", "48x48"})
        QTest::newRow(size) << QStringLiteral("share/icons/hicolor/%1/apps/quorvel.png").arg(size);
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/quorvel.svg";
    if (QUORVEL_WITH_SERVICE) {
        QTest::newRow("lookup service") << "bin/quorvel-service";
        QTest::newRow("service sample") << "share/quorvel/sample_hosts.csv";
    }
}

void TestInstall::installedFiles()
{
    QFETCH(QString, path);
    const QFileInfo file(QDir(m_prefix.path()).filePath(path));
    QVERIFY2(file.isFile() && file.size() > 0, qPrintable(path));
    if (path.startsWith(QLatin1String("bin/")))
        QVERIFY(file.isExecutable());
}

void TestInstall::desktopEntryAndMetainfoAreValid()
{
    const QDir share(QDir(m_prefix.path()).filePath(QStringLiteral("share")));
    const QString desktopValidate = QStandardPaths::findExecutable("desktop-file-validate");
    const QString appstream = QStandardPaths::findExecutable("appstreamcli");
    if (desktopValidate.isEmpty() && appstream.isEmpty())
        QSKIP("neither desktop-file-validate nor appstreamcli is installed");
    QByteArray output;
    if (!desktopValidate.isEmpty()) {
        QCOMPARE(run(desktopValidate, {share.filePath("applications/quorvel.desktop")}, &output),
                 0);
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
    const QString module =
        QDir(m_prefix.path())
            .filePath(QStringLiteral(QUORVEL_LIBDIR) + "/quorvel/quorvel_browser.so");
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QDir(m_prefix.path()).filePath(QStringLiteral("bin/quorvel")), {});
    QVERIFY(program.waitForStarted());
    const QString maps = QStringLiteral("/proc/%1/maps").arg(program.processId());
    auto mapped = [&maps] {
        QFile file(maps);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The window's first paint starts the web engine: the installed module is mapped.
    QTRY_VERIFY_WITH_TIMEOUT(mapped().contains(QFile::encodeName(module)), 60000);
    QVERIFY(!mapped().contains(QUORVEL_BUILD_DIR "/"));
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
}

QTEST_GUILESS_MAIN(TestInstall)

#include "test_install.moc"
