/*
 * Tests the dialog layer against real Qt boxes. Before each showing call, a test arms a zero-delay
 * timer that runs once the modal box or file dialog is up inside its own loop. The timer records
 * what the box shows and then closes it, and the test compares the record after the call returns.
 * The cases cover the full-stop rule for error texts, the plain message box and its centring,
 * error boxes raised through runGuarded for program and library exceptions, and the export
 * dialog's settings.
 */
#include "common/gbk.h"
#include "main_window/app_title.h"
#include "main_window/dialogs.h"
#include "main_window/guard.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

// Holds what answerNextBox read from a box, kept after the box has closed so that the test can
// compare it.
struct SeenBox
{
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QString okText;
    QPoint offCentre; // of the box's frame from the centre of its screen's work area
};

// Reads the modal box once it is up, then presses its OK button.
void answerNextBox(SeenBox& seen)
{
    // A zero-delay timer fires only once an event loop runs, here the box's own modal loop, so it
    // must be armed before the call that shows the box.
    QTimer::singleShot(0, qApp, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = int(box->buttons().size());
        seen.okText = box->button(QMessageBox::Ok)->text();
        seen.offCentre =
            box->frameGeometry().center() - box->screen()->availableGeometry().center();
        box->button(QMessageBox::Ok)->click();
    });
}

} // namespace

class TestDialogs final : public QObject
{
    Q_OBJECT

private slots:
    void fullStopRule_data();
    void fullStopRule();
    void plainBox();
    void plainBoxIsCentred_data();
    void plainBoxIsCentred();
    void errorBoxThroughTheGuard_data();
    void errorBoxThroughTheGuard();
    void exportDialogSettings();
};

// Per these rows, a full stop is added only after a letter or a digit, Chinese characters
// included; text ending in punctuation or a space, and empty text, are shown unchanged.
void TestDialogs::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "HTTP/1.1 404 Not Found"
                            << "HTTP/1.1 404 Not Found.";
    QTest::newRow("full stop") << "Connection refused."
                               << "Connection refused.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("space") << "trailing "
                           << "trailing ";
    QTest::newRow("digit") << "code 7"
                           << "code 7.";
    QTest::newRow("Chinese") << QStringLiteral("错误") << QStringLiteral("错误.");
    QTest::newRow("empty") << ""
                           << "";
}

void TestDialogs::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorBoxText(message), shown);
}

void TestDialogs::plainBox()
{
    QtDialogs dialogs;
    SeenBox seen;
    answerNextBox(seen);
    dialogs.showMessage(nullptr, toGbk(QStringLiteral("未知错误！")));
    QCOMPARE(seen.caption, applicationTitle());
    QCOMPARE(seen.text, QStringLiteral("未知错误！"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, 1);
}

void TestDialogs::plainBoxIsCentred_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << QStringLiteral("未知错误！");
    QTest::newRow("one character") << QStringLiteral("x");
    QTest::newRow("long") << QStringLiteral(
        "第一次查询请在网页中输入验证码！输过后再点一次域名数量按钮！");
    QTest::newRow("several lines") << QStringLiteral("北京市 电信\nline two\nline three");
}

void TestDialogs::plainBoxIsCentred()
{
    QFETCH(QString, text);
    QtDialogs dialogs;
    SeenBox seen;
    answerNextBox(seen);
    dialogs.showMessage(nullptr, toGbk(text));
    // Centred in its final size, to the pixel (an odd difference of widths rounds).
    QVERIFY2(qAbs(seen.offCentre.x()) <= 1 && qAbs(seen.offCentre.y()) <= 1,
             qPrintable(QStringLiteral("%1, %2").arg(seen.offCentre.x()).arg(seen.offCentre.y())));
}

void TestDialogs::errorBoxThroughTheGuard_data()
{
    // kind picks what the handler throws: 0 an AppError, 1 a standard library length_error; both
    // texts come out with a full stop added.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("program failure") << 0 << QStringLiteral("'x' is not a valid integer value.");
    QTest::newRow("library failure") << 1 << QStringLiteral("vector too long.");
}

void TestDialogs::errorBoxThroughTheGuard()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    QtDialogs dialogs;
    SeenBox seen;
    answerNextBox(seen);
    bool cleanedUp = false;
    runGuarded(nullptr, dialogs, [&] {
        // Its destructor sets the flag, showing that the throw unwound the handler's locals on its
        // way to the guard.
        struct CleanUp
        {
            bool& flag;
            ~CleanUp() { flag = true; }
        } cleanUp{cleanedUp};
        if (kind == 0)
            throw AppError(QStringLiteral("'x' is not a valid integer value"));
        throw std::length_error("vector too long");
    });
    QVERIFY(cleanedUp);
    QCOMPARE(seen.caption, applicationTitle());
    QCOMPARE(seen.text, shown);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, 1);
}

void TestDialogs::exportDialogSettings()
{
    QtDialogs dialogs;
    QString title;
    QStringList filters;
    QString suffix;
    bool confirmsOverwrite = true;
    // Runs inside the file dialog's modal loop; rejecting the dialog there is what makes
    // chooseExportPath return no path.
    QTimer::singleShot(0, qApp, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        // With DontConfirmOverwrite set, the dialog does not ask before replacing an existing
        // file; the test expects that option to be on.
        confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        dialog->reject();
    });
    QCOMPARE(dialogs.chooseExportPath(nullptr), std::nullopt);
    QCOMPARE(title, QStringLiteral("选择导出的路径"));
    QCOMPARE(filters, QStringList{QStringLiteral("文本文件 (*.txt)")});
    QCOMPARE(suffix, QStringLiteral("txt"));
    QVERIFY(!confirmsOverwrite);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The file dialog saves its state on closing; keep it out of the user's settings.
    QTemporaryDir settings;
    // Sends native user-scope settings into the temporary directory, which lives until main
    // returns and so outlasts every test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    TestDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_dialogs.moc"
