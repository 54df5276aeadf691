// The real program, started with an empty home and empty XDG folders, goes through a listing
// query, a browser navigation and an export, and exits: afterwards those folders hold the export
// file and nothing else. The test runs itself as the program's process with "--program".

#include "app/window_set.h"
#include "http/tests/loopback_http_server.h"
#include "main_window/browser_pane.h"
#include "main_window/browser_view.h"
#include "main_window/main_window.h"
#include "main_window/result_tree.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Served for every request: a listing page for the query that is also the browser's page.
const QByteArray kPage = "<html><head><title>listed</title></head><body>"
                         "<h1>IP hosts <b>2</b> Total</h1>"
                         "<a href=\"/d/site1.example.\">site1.example.</a>"
                         "<a href=\"/d/site2.example.\">site2.example.</a></body></html>";

// Polls `done` on the event loop; `next` runs once it holds, a failure ends the run.
void when(std::function<bool()> done, std::function<void()> next, const char* what)
{
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(30000);
    QObject::connect(timer, &QTimer::timeout, qApp, [=] {
        if (done()) {
            timer->deleteLater();
            next();
        } else if (deadline->hasExpired()) {
            std::fprintf(stderr, "the program never got to: %s\n", what);
            QCoreApplication::exit(2);
        }
    });
    timer->start(10);
}

// The user's session: a query, a double click on a domain, an export, closing the window.
int runAsUser(int& argc, char** argv, const QByteArray& baseUrl, const QString& exportPath)
{
    return runProgram(argc, argv, [&](WindowSet& windows) {
        TForm1* form = windows.form1.get();
        form->setListingBaseUrl(baseUrl + "/");
        QTimer::singleShot(0, form, [=] {
            form->Edit3->setText(QStringLiteral("127.0.0.1"));
            form->SpeedButton2->click(); // returns once the page is read
            QTreeWidgetItem* site = form->TreeView1->topLevelItem(0)->child(0);
            form->TreeView1->setCurrentItem(site);
            form->Edit1->setText(QStringLiteral(":%1/page.html").arg(QUrl(baseUrl).port()));
            form->TreeView1DblClick();
            when(
                [form] {
                    return form->WebBrowser1->view() &&
                           form->WebBrowser1->view()->title() == QLatin1String("listed");
                },
                [=] {
                    // The export through the real file dialog: a file name typed, then OK.
                    QTimer::singleShot(0, form, [=] {
                        auto* dialog =
                            qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                        if (!dialog)
                            QCoreApplication::exit(3);
                        dialog->selectFile(exportPath);
                        static_cast<QDialog*>(dialog)->accept();
                    });
                    form->N1->trigger();
                    form->close();
                },
                "the page in the browser");
        });
    });
}

} // namespace

class TestNoTrace final : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheExportFileIsWritten();
};

void TestNoTrace::onlyTheExportFileIsWritten()
{
    LoopbackHttpServer server;
    server.setDefaultReply(ScriptedReply::ok(kPage, "Content-Type: text/html\r\n"));

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QStringList folders{"home", "config", "cache", "data", "state", "runtime", "tmp"};
    for (const QString& folder : folders)
        QVERIFY(QDir(root.path()).mkpath(folder));
    QFile::setPermissions(root.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString exportPath = root.filePath("home/domains.txt");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", root.filePath("home"));
    environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
    environment.insert("XDG_CACHE_HOME", root.filePath("cache"));
    environment.insert("XDG_DATA_HOME", root.filePath("data"));
    environment.insert("XDG_STATE_HOME", root.filePath("state"));
    environment.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    environment.insert("TMPDIR", root.filePath("tmp"));
    QStringList arguments{QCoreApplication::applicationFilePath(), "--program",
                          QString::fromLatin1(server.baseUrl()), exportPath};
    // On an X server of its own where there is one to start: the platform's own paths (GL
    // probing, caches) are taken there, which the offscreen platform skips.
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (!xvfbRun.isEmpty()) {
        environment.insert("QT_QPA_PLATFORM", "xcb");
        arguments = QStringList{xvfbRun, "-a"} + arguments;
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(arguments.takeFirst(), arguments);
    QVERIFY(program.waitForFinished(90000));
    const QByteArray errors = program.readAllStandardError();
    std::fputs(errors.constData(), stderr);
    // Nor does the browser's start put its graphics notice on the user's terminal.
    QVERIFY(!errors.contains("No suitable graphics backend found"));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QFile exported(exportPath);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), QByteArray("127.0.0.1\r\n\tsite1.example\r\n\tsite2.example\r\n"));
    QStringList written;
    QDirIterator it(root.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!folders.contains(QDir(root.path()).relativeFilePath(path)))
            written << QDir(root.path()).relativeFilePath(path);
    }
    QCOMPARE(written, QStringList{QStringLiteral("home/domains.txt")});
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--program") == 0) {
        // The listed domain opens by its name, which must reach the loopback server.
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags += " --host-resolver-rules=\"MAP www.site1.example 127.0.0.1\"";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        int programArgc = 1;
        return runAsUser(programArgc, argv, QByteArray(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestNoTrace test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_no_trace.moc"
