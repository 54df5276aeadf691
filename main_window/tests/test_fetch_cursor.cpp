// While a listing fetch waits, the tree shows the hour-glass as its own cursor: the mouse over
// the tree shows it, the mouse anywhere else in the window shows that place's usual cursor.
// The test moves the platform's cursor; the window hears of it from the window system.

#include "http/http_client.h"
#include "main_window/browser_pane.h"
#include "main_window/tests/listing_window_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>

namespace {

struct Place
{
    QString name;
    QWidget* widget;
    QPoint at;                     // in the widget
    Qt::CursorShape whileFetching; // what the window shows there during a fetch
};

QString describe(const QString& place, Qt::CursorShape shape)
{
    return QStringLiteral("%1: %2").arg(place).arg(int(shape));
}

} // namespace

class TestFetchCursor final : public ListingWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void busyOnlyOverTheTree_data();
    void busyOnlyOverTheTree();

private:
    QList<Place> places() const;
    Qt::CursorShape moveTo(const Place& place, Qt::CursorShape expected);
};

void TestFetchCursor::init()
{
    showWindow();
}

void TestFetchCursor::cleanup()
{
    closeWindow();
}

QList<Place> TestFetchCursor::places() const
{
    QWidget* viewport = m_form->TreeView1->viewport();
    return {
        {"tree", viewport, viewport->rect().center(), Qt::WaitCursor},
        // Between the count and configuration buttons.
        {"top bar", m_form->Panel1, QPoint(490, 18), Qt::ArrowCursor},
        {"domain field", m_form->Edit2, m_form->Edit2->rect().center(), Qt::IBeamCursor},
        {"browser", m_form->WebBrowser1, m_form->WebBrowser1->rect().center(), Qt::ArrowCursor},
        {"status bar", m_form->Panel3, QPoint(150, 13), Qt::ArrowCursor},
        {"tree again", viewport, viewport->rect().center() / 2, Qt::WaitCursor},
    };
}

// Returns the cursor the window shows once the mouse is there: the expected one as soon as it
// shows, whatever shows after a while otherwise. A window system may report the move later.
Qt::CursorShape TestFetchCursor::moveTo(const Place& place, Qt::CursorShape expected)
{
    QTest::mouseMove(place.widget, place.at);
    const QWindow* window = m_form->windowHandle();
    QTest::qWaitFor([&] { return window->cursor().shape() == expected; }, 1000);
    return window->cursor().shape();
}

void TestFetchCursor::busyOnlyOverTheTree_data()
{
    QTest::addColumn<QString>("start");
    QTest::newRow("query started over the tree") << "tree";
    QTest::newRow("query started over the top bar") << "top bar";
}

void TestFetchCursor::busyOnlyOverTheTree()
{
    QFETCH(QString, start);
    const QList<Place> all = places();
    const auto startPlace =
        std::find_if(all.begin(), all.end(), [&](const Place& p) { return p.name == start; });
    QVERIFY(startPlace != all.end());
    QCOMPARE(moveTo(*startPlace, Qt::ArrowCursor), Qt::ArrowCursor);

    // From inside the fetch, once the answer's body starts, the mouse visits every place.
    QStringList shown;
    bool overridden = true;
    connect(m_form->IdHTTP1, &HttpClient::workBegin, this, [&] {
        overridden = QApplication::overrideCursor() != nullptr;
        for (const Place& place : all)
            shown << describe(place.name, moveTo(place, place.whileFetching));
    });
    m_server->enqueue(ScriptedReply::ok("<html>maintenance</html>"));
    m_form->Edit3->setText(QStringLiteral("10.0.0.1"));
    m_form->Edit3->setFocus();
    QTest::keyClick(m_form->Edit3, Qt::Key_Return);

    QStringList expected;
    for (const Place& place : all)
        expected << describe(place.name, place.whileFetching);
    QCOMPARE(shown, expected);
    QVERIFY(!overridden);
    // After the query the tree shows the arrow again.
    QCOMPARE(moveTo(all.first(), Qt::ArrowCursor), Qt::ArrowCursor);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestFetchCursor test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fetch_cursor.moc"
