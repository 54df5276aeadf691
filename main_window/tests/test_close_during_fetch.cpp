// The way out of a listing fetch that never ends: a close request for the main window, as the
// window manager sends it, ends the fetch and the program's loop with exit code 0 and no box.
// Other input stays held while the fetch waits. Everything runs inside the application's own
// loop, as in the program.

#include "main_window/tests/listing_window_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Runs step once condition holds, checking from inside whatever event loop is running, for as
// long as scope lives.
void when(QObject& scope, std::function<bool()> condition, std::function<void()> step)
{
    auto* poll = new QTimer(&scope);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, condition, step] {
        if (!condition())
            return;
        poll->deleteLater();
        poll->stop();
        step();
    });
    poll->start(10);
}

// What the window system delivers for a typed character.
void typeThroughWindowSystem(QWindow* window, Qt::Key key, const QString& text)
{
    QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier, text);
    QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier, text);
}

} // namespace

class TestCloseDuringFetch final : public ListingWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closeRequestEndsFetchAndProgram();
    void inputIsHeldOnlyWhileFetching();

private:
    void startQuery();
};

void TestCloseDuringFetch::init()
{
    showWindow();
    if (QTest::currentTestFailed())
        return;
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TestCloseDuringFetch::cleanup()
{
    closeWindow();
}

// Enter in the IP field, as the user starts a query; the fetch runs inside this call.
void TestCloseDuringFetch::startQuery()
{
    m_form->Edit3->setText(QStringLiteral("10.0.0.1"));
    m_form->Edit3->setFocus();
    QTest::keyClick(m_form->Edit3, Qt::Key_Return);
}

void TestCloseDuringFetch::closeRequestEndsFetchAndProgram()
{
    m_server->enqueue(ScriptedReply::neverAnswer());
    const QString domain = m_form->Edit2->text();
    QElapsedTimer sinceClose;
    bool fetchStarted = false;
    QObject scope;

    QTimer::singleShot(0, &scope, [this] { startQuery(); });
    when(
        scope, [this] { return m_server->requestCount() == 1; },
        [&] {
            fetchStarted = true;
            // Typing meanwhile reaches nothing.
            m_form->Edit2->setFocus();
            typeThroughWindowSystem(m_form->windowHandle(), Qt::Key_X, QStringLiteral("x"));
            sinceClose.start();
            QWindowSystemInterface::handleCloseEvent(m_form->windowHandle());
        });
    // A fetch that the close request could not end fails the test instead of hanging it.
    QTimer::singleShot(10s, &scope, [] { QCoreApplication::exit(7); });

    const int exitCode = QApplication::exec();
    QVERIFY(fetchStarted);
    QCOMPARE(exitCode, 0);
    QVERIFY2(sinceClose.elapsed() < 2000, qPrintable(QString::number(sinceClose.elapsed())));
    QVERIFY(m_dialogs.messages.isEmpty());
    QVERIFY(m_dialogs.errors.isEmpty());
    QCOMPARE(m_form->Edit2->text(), domain);
    QVERIFY(m_server->waitForPeerClosed(1)); // the fetch's connection is given up
}

void TestCloseDuringFetch::inputIsHeldOnlyWhileFetching()
{
    m_server->enqueue(
        ScriptedReply::raw("HTTP/1.1 200 OK\r\n").then(400ms, "Content-Length: 0\r\n\r\n"));
    const QString domain = m_form->Edit2->text();
    QString duringFetch;
    QObject scope;

    QTimer::singleShot(0, &scope, [&] {
        startQuery();
        // The fetch is over: input reaches the window again.
        m_form->Edit2->setFocus();
        m_form->Edit2->setText(QString());
        typeThroughWindowSystem(m_form->windowHandle(), Qt::Key_Y, QStringLiteral("y"));
        QTimer::singleShot(100ms, &scope, [] { QCoreApplication::exit(0); });
    });
    when(
        scope, [this] { return m_server->requestCount() == 1; },
        [&] {
            m_form->Edit2->setFocus();
            typeThroughWindowSystem(m_form->windowHandle(), Qt::Key_X, QStringLiteral("x"));
            QTimer::singleShot(50ms, &scope, [&] { duringFetch = m_form->Edit2->text(); });
        });
    QTimer::singleShot(10s, &scope, [] { QCoreApplication::exit(7); });

    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(duringFetch, domain);
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("y"));
    QVERIFY(m_form->isVisible());
    QCOMPARE(m_dialogs.messages, QByteArrayList{gbk("未知错误！")});
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestCloseDuringFetch test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_close_during_fetch.moc"
