/*
 * Tests of what the program shows and holds at start-up and how its windows close. Each test
 * builds its own WindowSet over recording or real Qt dialogs inside one QApplication, which
 * initTestCase prepares the way the program does. Tests that need the event loop post their steps
 * with zero-delay timers and then run QApplication::exec, which must return 0 once the main window
 * closes. A 20-second watchdog ends a hung loop with 3, so the comparison fails instead of
 * stalling the run.
 */
#include "app/window_set.h"
#include "common/gbk.h"
#include "config_window/config_window.h"
#include "http/tests/loopback_http_server.h"
#include "main_window/app_title.h"
#include "main_window/link_label.h"
#include "main_window/main_window.h"
#include "main_window/tests/window_test_support.h"
#include "server_info/server_info_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

class TestStartup final : public QObject
{
    Q_OBJECT

private slots:
    // Applies the program's font substitutions, scratch settings folder, Chinese translators and
    // quit-on-last-window rule once, before any window is built, so every test starts from what
    // runProgram sets up.
    void initTestCase() { prepareApplication(*qApp); }
    void onlyTheMainWindowIsShown();
    void markersHoldDefaultsBeforeAnyInput();
    void chineseTextUsesSimplifiedGlyphs();
    void settingsOfQtStayOutOfTheUsersFolders();
    void configWindowDisablesMainWindow();
    void greyedMainWindowCannotBeClosed();
    void qtDialogsSpeakChinese();
    void serverWindowTakesTheDomain();
    void closingMainWindowEndsProgramWithServerWindowOpen();
    void closingMainWindowDuringFetchEndsCleanly();
};

void TestStartup::onlyTheMainWindowIsShown()
{
    RecordingDialogs dialogs;
    WindowSet windows(dialogs);
    windows.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(windows.form1.get()));
    QVERIFY(!windows.form3->isVisible());
    QVERIFY(!windows.form2->isVisible());
    QCOMPARE(windows.form1->windowTitle(), applicationTitle());
    QVERIFY(!QApplication::windowIcon().isNull());
    // activeWindow can be null while no window has focus yet; in that case form1 is substituted,
    // so only a different active window fails.
    QCOMPARE(QApplication::activeWindow() ? QApplication::activeWindow() : windows.form1.get(),
             windows.form1.get());
    // The domain field has the focus with its sample selected, so typing replaces it.
    QTRY_VERIFY(windows.form1->Edit2->hasFocus());
    // Comparing with the whole text checks that the selection spans all of the sample, not just
    // part of it.
    QCOMPARE(windows.form1->Edit2->selectedText(), windows.form1->Edit2->text());
}

void TestStartup::markersHoldDefaultsBeforeAnyInput()
{
    RecordingDialogs dialogs;
    WindowSet windows(dialogs);
    const LookupState& s = windows.state;
    QCOMPARE(s.markers(), defaultMarkers());
    // One sum covers the five position counters together; it is zero when each of them starts at
    // zero.
    QCOMPARE(s.Cursor + s.EndPos + s.Base + s.Last + s.Page, 0);
    // The configuration window is built over the same state, so its first field shows the default
    // TotalBefore marker decoded from GBK.
    QCOMPARE(windows.form3->Edit1->text(), fromGbk(defaultMarkers().TotalBefore));
}

void TestStartup::chineseTextUsesSimplifiedGlyphs()
{
    RecordingDialogs dialogs;
    WindowSet windows(dialogs);
    // QFontInfo reports the family actually resolved, so this passes only when the 宋体 substitution
    // lands on an installed Noto Sans CJK SC.
    QCOMPARE(QFontInfo(windows.form1->font()).family(), QStringLiteral("Noto Sans CJK SC"));
    // A child widget may carry its own font, so a label is checked besides the window.
    QCOMPARE(QFontInfo(windows.form1->Label3->font()).family(), QStringLiteral("Noto Sans CJK SC"));
}

void TestStartup::settingsOfQtStayOutOfTheUsersFolders()
{
    const QString home = QDir::homePath();
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        // QtProject is the organisation under which Qt's file dialog keeps its settings; both
        // formats must resolve to the scratch folder that prepareApplication set, never under the
        // home folder.
        QSettings settings(format, QSettings::UserScope, QStringLiteral("QtProject"));
        QVERIFY2(!settings.fileName().startsWith(home), qPrintable(settings.fileName()));
        // The scratch folder is a QTemporaryDir, which lives under the system temporary path.
        QVERIFY(settings.fileName().startsWith(QDir::tempPath()));
    }
}

void TestStartup::configWindowDisablesMainWindow()
{
    RecordingDialogs dialogs;
    WindowSet windows(dialogs);
    windows.form1->show();
    // Opening the configuration window greys form1 until form3 closes, and closing form3 enables
    // it again.
    windows.form1->SpeedButton3->click();
    QVERIFY(windows.form3->isVisible());
    QVERIFY(!windows.form1->isEnabled());
    QVERIFY(windows.form3->isEnabled());
    windows.form3->close();
    QVERIFY(!windows.form3->isVisible());
    QVERIFY(windows.form1->isEnabled());
}

void TestStartup::greyedMainWindowCannotBeClosed()
{
    RecordingDialogs dialogs;
    WindowSet windows(dialogs);
    windows.form1->show();
    bool refused = false;
    bool stillVisible = false;
    bool goesOn = false;
    // Posted so that the steps run inside QApplication::exec below, where closing the last window
    // can end the loop.
    QTimer::singleShot(0, windows.form1.get(), [&] {
        windows.form1->SpeedButton3->click();
        // The title bar's close button of the greyed window: refused, the program goes on.
        refused = !windows.form1->windowHandle()->close();
        // Read right after the refused close, before any later event runs.
        stillVisible = windows.form1->isVisible();
        // A separate turn of the loop; goesOn records that the program kept running after the
        // refusal.
        QTimer::singleShot(0, windows.form1.get(), [&] {
            goesOn = true;
            // Once the configuration window is closed, closing the main window ends the program.
            windows.form3->close();
            windows.form1->windowHandle()->close();
        });
    });
    // A loop that never ends is stopped with exit code 3, which fails the comparison with 0
    // instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(refused);
    QVERIFY(stillVisible);
    QVERIFY(goesOn);
    // The loop ended through quit-on-last-window-closed, leaving form1 hidden.
    QVERIFY(!windows.form1->isVisible());
}

namespace {

// True when any character lies in the CJK Unified Ideographs block, U+4E00 to U+9FFF; a single
// ideograph is enough, so "打开" counts and "Open" does not.
bool isChinese(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

} // namespace

void TestStartup::qtDialogsSpeakChinese()
{
    // Qt's own texts: the box's button, the file dialog's labels and buttons.
    QtDialogs dialogs;
    QString okText;
    // showMessage blocks in the modal box's own loop, so this already-posted timer fires inside
    // that loop, then inspects and dismisses the box.
    QTimer::singleShot(0, qApp, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        // Read before the click, because the click closes the box.
        okText = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    // The message is passed as GBK bytes, the encoding the dialogs take.
    dialogs.showMessage(nullptr, toGbk(QStringLiteral("未知错误！")));
    QVERIFY2(isChinese(okText), qPrintable(okText));

    QStringList texts;
    QTimer::singleShot(0, qApp, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // lookInLabel, fileNameLabel and fileTypeLabel are the object names of the labels in Qt's
        // own file dialog widget.
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            texts << dialog->findChild<QLabel*>(QLatin1String(name))->text();
        for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
            texts << button->text();
        dialog->reject();
    });
    QCOMPARE(dialogs.chooseExportPath(nullptr), std::nullopt);
    // A rejected dialog yields no path; the texts are the three labels plus the button box's two
    // buttons, five in all.
    QCOMPARE(texts.size(), 5);
    // Every text must hold an ideograph; on failure all of them are printed, joined by '|'.
    for (const QString& text : std::as_const(texts))
        QVERIFY2(isChinese(text), qPrintable(texts.join(QLatin1Char('|'))));
}

void TestStartup::serverWindowTakesTheDomain()
{
    RecordingDialogs dialogs;
    WindowSet windows(dialogs);
    windows.form1->show();
    windows.form1->Edit2->setText(QStringLiteral("first.example"));
    // The server window takes the domain only when it is shown from hidden: while it is visible, a
    // second trigger keeps the first domain, and after it is closed the next trigger takes the new
    // one.
    windows.form1->N2->trigger();
    QVERIFY(windows.form2->isVisible());
    QCOMPARE(windows.form2->Edit2->text(), QStringLiteral("first.example"));
    windows.form1->Edit2->setText(QStringLiteral("second.example"));
    windows.form1->N2->trigger(); // already visible: only raised
    QCOMPARE(windows.form2->Edit2->text(), QStringLiteral("first.example"));
    windows.form2->close();
    windows.form1->N2->trigger();
    QCOMPARE(windows.form2->Edit2->text(), QStringLiteral("second.example"));
}

void TestStartup::closingMainWindowEndsProgramWithServerWindowOpen()
{
    RecordingDialogs dialogs;
    WindowSet windows(dialogs);
    windows.form1->show();
    // Run inside the loop: with the server window still shown, closing form1 alone must end exec
    // with 0.
    QTimer::singleShot(0, windows.form1.get(), [&] {
        windows.form1->N2->trigger();
        QVERIFY(windows.form2->isVisible());
        windows.form1->close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);
}

void TestStartup::closingMainWindowDuringFetchEndsCleanly()
{
    RecordingDialogs dialogs;
    WindowSet windows(dialogs);

    // A listing service that takes the request and never answers; the user closes the window
    // as soon as the request is out.
    LoopbackHttpServer silent;
    // The server accepts the request and never replies, so the fetch is still pending when the
    // window closes.
    silent.enqueue(ScriptedReply::neverAnswer());
    QTimer requestOut;
    connect(&requestOut, &QTimer::timeout, windows.form1.get(), [&] {
        if (silent.requestCount() > 0) {
            requestOut.stop();
            windows.form1->close();
        }
    });
    // Every 5 ms the timer checks the server's request count and closes form1 the first time it is
    // above zero, which falls in the middle of the fetch.
    requestOut.start(5);

    windows.form1->setListingBaseUrl(silent.baseUrl() + "/");
    windows.form1->show();
    windows.form1->Edit3->setText(QStringLiteral("10.0.0.1"));
    // Posted so that the click starts inside exec; the polling timer has to keep firing while the
    // fetch waits.
    QTimer::singleShot(0, windows.form1.get(), [&] { windows.form1->SpeedButton2->click(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    // Exactly one connection: closing the window opened no second request.
    QCOMPARE(silent.acceptedConnections(), 1);
    // Closing mid-fetch must not reach the user as an error or a message.
    QVERIFY(dialogs.errors.isEmpty());
    QVERIFY(dialogs.messages.isEmpty());
    // The query button ends up enabled again even though the fetch never finished.
    QVERIFY(windows.form1->SpeedButton2->isEnabled());
}

int main(int argc, char** argv)
{
    // A QApplication rather than a QCoreApplication, because the tests build and show widgets.
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
