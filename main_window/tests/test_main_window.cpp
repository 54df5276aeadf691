/*
 * Checks the main window TForm1 without any listing traffic: start state, layout and resizing, the
 * rules that enable and reset the IP controls, name resolution, the splitter, tree browsing,
 * selection display, tab order and field lengths. init builds a fresh LookupState with the default
 * markers, a fresh RecordingDialogs and a shown window, and cleanup destroys the window. fillTree
 * builds a listing page in memory, parses it with readListing and passes the result to SplitCode,
 * so the tree fills without HTTP. Tests that browse serve pages from a LoopbackHttpServer, and
 * main maps the test host to the loopback address for the embedded browser.
 */
#include "artwork/artwork.h"
#include "common/gbk.h"
#include "http/tests/loopback_http_server.h"
#include "main_window/app_title.h"
#include "main_window/browser_pane.h"
#include "main_window/link_label.h"
#include "main_window/main_window.h"
#include "main_window/splitter_bar.h"
#include "main_window/tests/window_test_support.h"

#include "main_window/browser_view.h"
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include <memory>

namespace {

// Through the window system, as the user clicks: the double click arrives as press, release,
// press, double click, release.
void clickThroughWindow(QWidget* widget, QPoint at, bool twice = false)
{
    // Events sent to the QWindow go through Qt's normal delivery, including hit testing and focus
    // changes. The point is mapped into window coordinates because QWindow events take
    // window-relative positions.
    QWindow* window = widget->window()->windowHandle();
    const QPoint inWindow = widget->mapTo(widget->window(), at);
    if (twice)
        QTest::mouseDClick(window, Qt::LeftButton, {}, inWindow);
    else
        QTest::mouseClick(window, Qt::LeftButton, {}, inWindow);
}

void pressEnter(QWidget* field)
{
    QTest::keyClick(field, Qt::Key_Return);
}

QByteArray firstLine(const QByteArray& request)
{
    // If there is no CRLF, indexOf returns -1 and left returns the whole request.
    return request.left(request.indexOf("\r\n"));
}

} // namespace

// m_form is built with references to m_state and m_dialogs. Being declared last, it is destroyed
// first, so the window never outlives the objects it refers to.
class TestMainWindow final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startState();
    void controlBounds_data();
    void controlBounds();
    void lastDotRule_data();
    void lastDotRule();
    void ipChangeResetsOnlyTheLookup();
    void unchangedIpTextRunsNoReset();
    void enterInIpFieldRunsQueryEvenWhenDisabled();
    void enterInDomainFieldResolves();
    void statusBarFollowsWidth_data();
    void statusBarFollowsWidth();
    void splitterRefusesNarrowTree();
    void splitterKeepsBrowserVisible();
    void doubleClickWithoutSelectionDoesNothing();
    void doubleClickNavigatesBrowser();
    void doubleClickThroughTheWindow_data();
    void doubleClickThroughTheWindow();
    void nodesKeepTheirBytes();
    void selectionShowsOnlyWithFocus();
    void rightClickKeepsTheSelection();
    void treeDrawsLines();
    void fieldsTakeAnyLength_data();
    void fieldsTakeAnyLength();
    void tabOrderThroughTheWindow();

private:
    void fillTree(const QByteArray& ip, const QByteArrayList& domains);
    void activate();
    QPoint itemCentre(QTreeWidgetItem* item) const;

    LookupState m_state;
    RecordingDialogs m_dialogs;
    std::unique_ptr<TForm1> m_form;
};

void TestMainWindow::init()
{
    // Replaced before the new window is built, so no state from a previous test reaches it.
    m_state = LookupState{};
    m_state.setMarkers(defaultMarkers());
    m_dialogs = RecordingDialogs{};
    m_form = std::make_unique<TForm1>(m_state, m_dialogs);
    m_form->show();
    // Geometry and focus checks need the window to be mapped, so init waits until it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestMainWindow::cleanup()
{
    // Destroys the window before init replaces the state and dialogs it refers to.
    m_form.reset();
}

void TestMainWindow::fillTree(const QByteArray& ip, const QByteArrayList& domains)
{
    // The total equals the number of links, and each link ends in a dot, as in a real listing
    // page.
    QByteArray page = "<h1>IP hosts <b>" + QByteArray::number(domains.size()) + "</b> Total</h1>";
    for (const QByteArray& domain : domains)
        page += "<a href=\"/x/" + domain + ".\">" + domain + ".</a>";
    // The IP text is set first, because changing it resets the lookup fields. Setting it after
    // reading would clear the parse state; PageText survives the reset.
    m_form->Edit3->setText(fromGbk(ip));
    m_state.PageText = page;
    // readListing parses m_state.PageText, and SplitCode fills the tree from the result.
    m_form->SplitCode(readListing(m_state, ip));
}

// Clicks and keys move the focus only in the active window.
void TestMainWindow::activate()
{
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// Viewport coordinates, suitable for mouse events sent to the tree's viewport.
QPoint TestMainWindow::itemCentre(QTreeWidgetItem* item) const
{
    return m_form->TreeView1->visualItemRect(item).center();
}

void TestMainWindow::startState()
{
    QCOMPARE(m_form->windowTitle(), applicationTitle());
    // Compared as GBK bytes, so the title's encoded form is fixed exactly.
    QCOMPARE(toGbk(applicationTitle()), QByteArray("Quorvelv1.1  \xD6\xC6\xD7\xF7\xA3\xBATamsiro"));
    QCOMPARE(m_form->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    QVERIFY(!m_form->Edit2->text().isEmpty());
    QVERIFY(m_form->Edit3->text().isEmpty());
    QCOMPARE(m_form->Edit1->text(), QStringLiteral("/"));
    QVERIFY(!m_form->SpeedButton2->isEnabled());
    QVERIFY(!m_form->SpeedButton4->isEnabled());
    QVERIFY(m_form->SpeedButton1->isEnabled());
    QVERIFY(m_form->SpeedButton3->isEnabled());
    QVERIFY(!m_form->Label3->isEnabled());
    QVERIFY(!m_form->Label4->isEnabled());
    QCOMPARE(m_form->TreeView1->topLevelItemCount(), 0);
    QCOMPARE(m_form->Label1->text(), QStringLiteral("域名总数:"));
    QCOMPARE(m_form->Label5->text(), QStringLiteral("本页显示:"));
    QCOMPARE(m_form->transferBar(), nullptr);
    // The design size, which controlBounds and statusBarFollowsWidth also assume.
    QCOMPARE(m_form->size(), QSize(595, 437));
    QCOMPARE(m_form->SpeedButton2->text(), QStringLiteral("域名数量"));
    QCOMPARE(m_form->SpeedButton3->text(), QStringLiteral("参数配置"));
    QCOMPARE(m_form->N1->text(), QStringLiteral("导出到文件"));
    QCOMPARE(m_form->N2->text(), QStringLiteral("服务器信息"));
    QCOMPARE(m_form->SpeedButton1->toolTip(), QStringLiteral("将域名转化为IP"));
    QCOMPARE(m_form->Edit3->toolTip(), QStringLiteral("这里只能输IP"));
    QCOMPARE(m_form->SpeedButton4->toolTip(), QStringLiteral("查看地理位置"));
    QCOMPARE(m_form->SpeedButton2->toolTip(), QStringLiteral("查看这个IP上有多少国际域名"));
    QCOMPARE(m_form->Edit1->toolTip(), QStringLiteral("此处为域名加这里组合成一个网址"));
    QVERIFY(m_form->Edit2->toolTip().isEmpty());
    QVERIFY(m_form->SpeedButton3->toolTip().isEmpty());
    for (QToolButton* button :
         {m_form->SpeedButton1, m_form->SpeedButton2, m_form->SpeedButton3, m_form->SpeedButton4}) {
        QVERIFY(button->autoRaise());
        // The buttons never take focus, so tabbing skips them.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QVERIFY(!button->icon().isNull());
    }
    // Tab order: top bar, work area, status bar.
    auto nextTabStop = [](QWidget* widget) {
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(widget->window()));
        return widget;
    };
    QCOMPARE(nextTabStop(m_form->Edit2), m_form->Edit3);
    QCOMPARE(nextTabStop(m_form->Edit3), m_form->TreeView1);
}

void TestMainWindow::controlBounds_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("bounds");
    // Heights in the window: 36 + 374 + 27 = 437. Widths in Panel2: tree 231, splitter 2 and
    // browser 362 add up to 595. Each rectangle is relative to the control's parent.
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 595, 36);
    QTest::newRow("Panel2") << "Panel2" << QRect(0, 36, 595, 374);
    QTest::newRow("Panel3") << "Panel3" << QRect(0, 410, 595, 27);
    QTest::newRow("Label2") << "Label2" << QRect(8, 10, 60, 12);
    QTest::newRow("Edit2") << "Edit2" << QRect(64, 7, 168, 20);
    QTest::newRow("SpeedButton1") << "SpeedButton1" << QRect(235, 7, 23, 22);
    QTest::newRow("Edit3") << "Edit3" << QRect(260, 7, 92, 20);
    QTest::newRow("SpeedButton4") << "SpeedButton4" << QRect(360, 7, 23, 22);
    QTest::newRow("SpeedButton2") << "SpeedButton2" << QRect(389, 5, 84, 25);
    QTest::newRow("SpeedButton3") << "SpeedButton3" << QRect(506, 5, 84, 25);
    QTest::newRow("TreeView1") << "TreeView1" << QRect(0, 0, 231, 374);
    QTest::newRow("Splitter1") << "Splitter1" << QRect(231, 0, 2, 374);
    QTest::newRow("WebBrowser1") << "WebBrowser1" << QRect(233, 0, 362, 374);
    QTest::newRow("Label1") << "Label1" << QRect(7, 7, 90, 13);
    QTest::newRow("Label5") << "Label5" << QRect(99, 7, 124, 13);
    QTest::newRow("Label6") << "Label6" << QRect(240, 7, 64, 13);
    QTest::newRow("Edit1") << "Edit1" << QRect(304, 4, 154, 20);
    QTest::newRow("Label3") << "Label3" << QRect(477, 8, 40, 13);
    QTest::newRow("Label4") << "Label4" << QRect(544, 8, 40, 13);
}

void TestMainWindow::controlBounds()
{
    QFETCH(QString, control);
    QFETCH(QRect, bounds);
    const QHash<QString, QWidget*> controls{{"Panel1", m_form->Panel1},
                                            {"Panel2", m_form->Panel2},
                                            {"Panel3", m_form->Panel3},
                                            {"Label2", m_form->Label2},
                                            {"Edit2", m_form->Edit2},
                                            {"SpeedButton1", m_form->SpeedButton1},
                                            {"Edit3", m_form->Edit3},
                                            {"SpeedButton4", m_form->SpeedButton4},
                                            {"SpeedButton2", m_form->SpeedButton2},
                                            {"SpeedButton3", m_form->SpeedButton3},
                                            {"TreeView1", m_form->TreeView1},
                                            {"Splitter1", m_form->Splitter1},
                                            {"WebBrowser1", m_form->WebBrowser1},
                                            {"Label1", m_form->Label1},
                                            {"Label5", m_form->Label5},
                                            {"Label6", m_form->Label6},
                                            {"Edit1", m_form->Edit1},
                                            {"Label3", m_form->Label3},
                                            {"Label4", m_form->Label4}};
    // If the row names a control missing from the hash, value() returns null and the test crashes
    // rather than failing.
    QCOMPARE(controls.value(control)->geometry(), bounds);
}

void TestMainWindow::lastDotRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("dotted quad of single digits: dot at 6") << "1.2.3.4" << true;
    QTest::newRow("three groups: dot at 4") << "1.2.3" << false;
    QTest::newRow("dot at 5") << "12.3.4" << false;
    QTest::newRow("dot at 6") << "12.34.5" << true;
    QTest::newRow("full address") << "192.168.100.200" << true;
    QTest::newRow("ends in a dot") << "abcdef." << true;
    QTest::newRow("no dot") << "abcdefghij" << false;
    QTest::newRow("empty") << "" << false;
    // Positions count GBK bytes: the dot is the 4th character but the 6th byte.
    QTest::newRow("double-byte characters") << QStringLiteral("中文a.1") << true;
    // "中文" takes 4 GBK bytes, so the dot falls on byte 5 and the buttons stay disabled.
    QTest::newRow("double-byte, dot at byte 5") << QStringLiteral("中文.12") << false;
}

void TestMainWindow::lastDotRule()
{
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    // Each row's text differs from "x", so setting it is always a change and the handler runs.
    m_form->Edit3->setText(QStringLiteral("1.2.3.4")); // start from the other state
    m_form->Edit3->setText(QStringLiteral("x"));
    m_form->Edit3->setText(text);
    QCOMPARE(m_form->SpeedButton2->isEnabled(), enabled);
    QCOMPARE(m_form->SpeedButton4->isEnabled(), enabled);
}

void TestMainWindow::ipChangeResetsOnlyTheLookup()
{
    fillTree("10.0.0.1", {"a.com", "b.com"});
    m_form->Label4->setEnabled(true);
    // Puts nonzero values in every lookup field, so the reset must clear each one.
    m_state.Cursor = 7;
    m_state.EndPos = 8;
    m_state.Base = 50;
    m_state.Last = 100;
    m_state.Page = 2;
    m_state.TotalText = "120";
    m_state.PageSuffix = "?pi=2&ob=SLD&oo=ASC";
    m_state.PageText = "kept";
    m_state.ItemText = "kept too";
    const QString total = m_form->Label1->text();
    const QString range = m_form->Label5->text();

    // Typed by the user, key by key.
    m_form->Edit3->setFocus();
    QTest::keyClick(m_form->Edit3, Qt::Key_End);
    QTest::keyClicks(m_form->Edit3, "0");

    // A single keystroke clears the position, range and page fields. The page text, item text,
    // markers, tree, labels and next link stay as they were.
    QCOMPARE(m_state.Cursor, 0);
    QCOMPARE(m_state.EndPos, 0);
    QCOMPARE(m_state.Base, 0);
    QCOMPARE(m_state.Last, 0);
    QCOMPARE(m_state.Page, 0);
    QVERIFY(m_state.TotalText.isEmpty());
    QVERIFY(m_state.PageSuffix.isEmpty());
    QCOMPARE(m_state.PageText, QByteArray("kept"));
    QCOMPARE(m_state.ItemText, QByteArray("kept too"));
    QCOMPARE(m_state.markers(), defaultMarkers());
    QCOMPARE(m_form->TreeView1->topLevelItem(0)->childCount(), 2);
    QCOMPARE(m_form->Label1->text(), total);
    QCOMPARE(m_form->Label5->text(), range);
    QVERIFY(m_form->Label4->isEnabled());
    QVERIFY(m_form->SpeedButton2->isEnabled());
}

void TestMainWindow::unchangedIpTextRunsNoReset()
{
    m_form->Edit3->setText(QStringLiteral("10.0.0.1"));
    m_state.Page = 3;
    m_state.PageSuffix = "?pi=3&ob=SLD&oo=ASC";
    m_form->SpeedButton2->setEnabled(false);
    // Setting the same text signals no change, so neither the reset nor the enabling rule runs.
    // The button stays disabled even though the IP is valid.
    m_form->Edit3->setText(QStringLiteral("10.0.0.1"));
    QCOMPARE(m_state.Page, 3);
    QCOMPARE(m_state.PageSuffix, QByteArray("?pi=3&ob=SLD&oo=ASC"));
    QVERIFY(!m_form->SpeedButton2->isEnabled());
}

void TestMainWindow::enterInIpFieldRunsQueryEvenWhenDisabled()
{
    // The button is disabled because the field is empty, yet Return still starts the query.
    QVERIFY(!m_form->SpeedButton2->isEnabled());
    QSignalSpy returnPressed(m_form->Edit3, &QLineEdit::returnPressed);
    m_form->Edit3->setFocus();
    pressEnter(m_form->Edit3);
    QCOMPARE(m_dialogs.messages, QByteArrayList{gbk("IP地址不能为空！")});
    // The empty field stops the query before it changes anything.
    QVERIFY(!m_form->SpeedButton2->isEnabled());
    QCOMPARE(m_form->transferBar(), nullptr);
    // The field still receives the key.
    QCOMPARE(returnPressed.count(), 1);
}

void TestMainWindow::enterInDomainFieldResolves()
{
    m_form->Edit2->setText(QStringLiteral("localhost"));
    m_state.Page = 4;
    QSignalSpy returnPressed(m_form->Edit2, &QLineEdit::returnPressed);
    m_form->Edit2->setFocus();
    pressEnter(m_form->Edit2);
    // The system resolver maps localhost to 127.0.0.1. The new text changes the field, which
    // resets Page and enables both buttons.
    QCOMPARE(m_form->Edit3->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m_state.Page, 0);
    QVERIFY(m_form->SpeedButton2->isEnabled());
    QVERIFY(m_form->SpeedButton4->isEnabled());
    QTRY_VERIFY(m_form->Edit3->hasFocus());
    // After resolving, focus moves to the IP field with its text selected, so typing replaces it.
    QCOMPARE(m_form->Edit3->selectedText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(returnPressed.count(), 1);

    // The same address again: no change, so no reset.
    m_state.Page = 4;
    m_form->SpeedButton1Click();
    QCOMPARE(m_state.Page, 4);

    // A name that does not resolve empties the field, which resets and disables.
    m_form->Edit2->setText(QStringLiteral("no-such-host.invalid"));
    m_form->SpeedButton1Click();
    QVERIFY(m_form->Edit3->text().isEmpty());
    QCOMPARE(m_state.Page, 0);
    QVERIFY(!m_form->SpeedButton2->isEnabled());
    QVERIFY(m_dialogs.messages.isEmpty());
    QVERIFY(m_dialogs.errors.isEmpty());
}

void TestMainWindow::statusBarFollowsWidth_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider") << QSize(800, 437);
    QTest::newRow("narrower than the suffix field's end") << QSize(500, 437);
    QTest::newRow("height only") << QSize(595, 600);
    QTest::newRow("back to the design size") << QSize(595, 437);
}

void TestMainWindow::statusBarFollowsWidth()
{
    QFETCH(QSize, size);
    m_form->resize(size);
    const int w = size.width();
    // The status panel keeps its 27 px height at the bottom and spans the full width.
    QCOMPARE(m_form->Panel3->geometry(), QRect(0, size.height() - 27, w, 27));
    // The page links and the settings button stay anchored to the right. At 595 px, 595 - 118 =
    // 477, 595 - 51 = 544 and 595 - 89 = 506, which match controlBounds.
    QCOMPARE(m_form->Label3->x(), w - 118);
    QCOMPARE(m_form->Label4->x(), w - 51);
    QCOMPARE(m_form->SpeedButton3->x(), w - 89);
    // Left-anchored controls keep their places. At a width of 500 the previous link, at 382,
    // overlaps the suffix field, which ends at 458.
    QCOMPARE(m_form->Edit1->x(), 304);
    QCOMPARE(m_form->Label1->x(), 7);
    QCOMPARE(m_form->WebBrowser1->geometry().right(), w - 1);
}

void TestMainWindow::splitterRefusesNarrowTree()
{
    SplitterBar* bar = m_form->Splitter1;
    // Point in the bar's own coordinates. The bar starts at x 231, so a tree width of w needs an
    // offset of w - 231.
    const QPoint grab(1, 100);
    QTest::mousePress(bar, Qt::LeftButton, {}, grab);
    // Each move is relative to the bar's original place (tree width 231).
    auto moveTo = [&](int treeWidth) {
        QMouseEvent move(QEvent::MouseMove, QPointF(grab.x() + treeWidth - 231, grab.y()),
                         bar->mapToGlobal(QPointF(grab.x() + treeWidth - 231, grab.y())),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    };
    moveTo(150);
    // 99 is below the narrowest width allowed. The drag keeps the last accepted position rather
    // than clamping to the limit.
    moveTo(99); // refused: the line stays at 150
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grab.x() + 99 - 231, grab.y()));
    QCOMPARE(m_form->TreeView1->width(), 150);
    QCOMPARE(m_form->Splitter1->x(), 150);
    // The browser starts right after the 2 px bar.
    QCOMPARE(m_form->WebBrowser1->x(), 152);

    QTest::mousePress(bar, Qt::LeftButton, {}, grab);
    // The bar now sits at 150, so offsets for the second drag are measured from there.
    const int at150 = 150;
    QMouseEvent move(QEvent::MouseMove, QPointF(grab.x() + 100 - at150, grab.y()),
                     bar->mapToGlobal(QPointF(grab.x() + 100 - at150, grab.y())), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grab.x() + 100 - at150, grab.y()));
    // Exactly 100 is accepted, so the tree's lower limit is 100.
    QCOMPARE(m_form->TreeView1->width(), 100);
}

void TestMainWindow::splitterKeepsBrowserVisible()
{
    SplitterBar* bar = m_form->Splitter1;
    const QPoint grab(1, 50);
    QTest::mousePress(bar, Qt::LeftButton, {}, grab);
    // A drag far past the right edge.
    QMouseEvent move(QEvent::MouseMove, QPointF(grab.x() + 2000, grab.y()),
                     bar->mapToGlobal(QPointF(grab.x() + 2000, grab.y())), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grab.x() + 2000, grab.y()));
    QCOMPARE(m_form->WebBrowser1->width(), SplitterBar::kMinPane);
    // The tree takes what is left: 595 minus the 2 px bar minus the browser's minimum.
    QCOMPARE(m_form->TreeView1->width(), 595 - 2 - SplitterBar::kMinPane);
}

void TestMainWindow::doubleClickWithoutSelectionDoesNothing()
{
    fillTree("10.0.0.1", {"a.com"});
    m_form->TreeView1->clearSelection();
    // A point near the bottom of the viewport, below the only rows.
    QTest::mouseDClick(m_form->TreeView1->viewport(), Qt::LeftButton, {},
                       QPoint(150, m_form->TreeView1->viewport()->height() - 5));
    // The title is unchanged, so no browse began.
    QCOMPARE(m_form->windowTitle(), applicationTitle());
}

void TestMainWindow::doubleClickNavigatesBrowser()
{
    // One fixed HTML page for every request of the browser.
    LoopbackHttpServer server;
    // Every browser request gets the same red page, and the connection closes after each reply.
    server.setDefaultReply(ScriptedReply::ok("<html><head><title>served on loopback</title></head>"
                                             "<body style=\"background:#ff0000\">ok</body></html>",
                                             "Content-Type: text/html\r\nConnection: close\r\n",
                                             ScriptedReply::After::Close));
    fillTree("127.0.0.1", {"Quorvel.TEST"});
    QTreeWidgetItem* child = m_form->TreeView1->topLevelItem(0)->child(0);
    // The node text comes out lower case and without the link's trailing dot.
    QCOMPARE(child->text(0), QStringLiteral("quorvel.test"));
    m_form->Edit1->setText(QStringLiteral(":%1/page.html").arg(server.port()));

    m_form->TreeView1->setCurrentItem(child);
    QTest::mouseDClick(m_form->TreeView1->viewport(), Qt::LeftButton, {}, itemCentre(child));

    const QString address =
        QStringLiteral("http://www.quorvel.test:%1/page.html").arg(server.port());
    QCOMPARE(m_form->windowTitle(), QStringLiteral("浏览：") + address);
    BrowserView* view = m_form->WebBrowser1->view();
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("served on loopback"), 30000);
    QCOMPARE(view->url(), QUrl(address));
    QCOMPARE(firstLine(server.request(0)), QByteArray("GET /page.html HTTP/1.1"));
    // The page is drawn in the pane, inside the main window.
    const QPoint middle = m_form->WebBrowser1->rect().center();
    // The pixel at the pane's centre turns red only if the page is drawn inside the pane.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->WebBrowser1->grab().toImage().pixelColor(middle),
                              QColor(Qt::red), 20000);

    // Double click on empty space while a node is selected browses that node.
    m_form->setWindowTitle(applicationTitle());
    QTest::mouseDClick(m_form->TreeView1->viewport(), Qt::LeftButton, {},
                       QPoint(150, m_form->TreeView1->viewport()->height() - 5));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("浏览：") + address);
}

void TestMainWindow::doubleClickThroughTheWindow_data()
{
    QTest::addColumn<bool>("selectFirst");
    QTest::addColumn<bool>("onTheNode");
    QTest::addColumn<bool>("browses");
    QTest::newRow("on the node") << false << true << true;
    QTest::newRow("empty space, a node selected") << true << false << true;
    QTest::newRow("empty space, nothing selected") << false << false << false;
}

void TestMainWindow::doubleClickThroughTheWindow()
{
    QFETCH(bool, selectFirst);
    QFETCH(bool, onTheNode);
    QFETCH(bool, browses);
    // A QVERIFY inside activate only returns from activate, so the test checks for the failure
    // here and stops.
    activate();
    if (QTest::currentTestFailed())
        return;
    LoopbackHttpServer server;
    server.setDefaultReply(ScriptedReply::ok("<html><title>abc</title></html>"));
    fillTree("10.0.0.1", {"quorvel.test"});
    QTreeWidget* tree = m_form->TreeView1;
    QTreeWidgetItem* node = tree->topLevelItem(0)->child(0);
    if (selectFirst)
        clickThroughWindow(tree->viewport(), itemCentre(node));
    // The suffix is typed next, so the tree has lost the focus when the double click comes.
    clickThroughWindow(m_form->Edit1, m_form->Edit1->rect().center());
    QTRY_VERIFY(m_form->Edit1->hasFocus());
    // Selecting all first lets the typed suffix replace the default "/".
    m_form->Edit1->selectAll();
    const QString suffix = QStringLiteral(":%1/abc").arg(server.port());
    QTest::keyClicks(m_form->Edit1, suffix);
    QCOMPARE(m_form->Edit1->text(), suffix);

    const QPoint blank(150, tree->viewport()->height() - 5);
    // Makes sure the blank point really has no row under it.
    QVERIFY(!tree->itemAt(blank));
    clickThroughWindow(tree->viewport(), onTheNode ? itemCentre(node) : blank, true);

    const QString address = QStringLiteral("http://www.quorvel.test") + suffix;
    if (browses) {
        // A double click on the node selects it. A double click on empty space keeps the earlier
        // selection.
        QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>{node});
        QCOMPARE(m_form->windowTitle(), QStringLiteral("浏览：") + address);
        QVERIFY(m_form->WebBrowser1->view());
        QTRY_COMPARE_WITH_TIMEOUT(m_form->WebBrowser1->view()->url(), QUrl(address), 20000);
    } else {
        QVERIFY(tree->selectedItems().isEmpty());
        QCOMPARE(m_form->windowTitle(), applicationTitle());
    }
}

void TestMainWindow::nodesKeepTheirBytes()
{
    // Bytes that GBK cannot decode survive untouched; an edited node yields its new text.
    const QByteArray odd("\x80\xFF"
                         "a.com");
    fillTree("10.0.0.1", {odd});
    QTreeWidgetItem* child = m_form->TreeView1->topLevelItem(0)->child(0);
    // nodeBytes returns the bytes stored when the node was filled, not the text shown.
    QCOMPARE(TForm1::nodeBytes(child), odd);
    child->setText(0, QStringLiteral("改.com"));
    QCOMPARE(TForm1::nodeBytes(child), gbk("改.com"));

    m_form->Edit1->setText(QString());
    m_form->TreeView1->setCurrentItem(child);
    m_form->TreeView1DblClick();
    QCOMPARE(m_form->windowTitle(), QStringLiteral("浏览：http://www.改.com"));
}

void TestMainWindow::selectionShowsOnlyWithFocus()
{
    fillTree("10.0.0.1", {"a.com"});
    QTreeWidget* tree = m_form->TreeView1;
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    auto selectionVisible = [tree] {
        const QPalette& p = tree->palette();
        // The selection counts as hidden when the highlight colour equals the base colour in the
        // active palette.
        return p.color(QPalette::Active, QPalette::Highlight) !=
               p.color(QPalette::Active, QPalette::Base);
    };
    m_form->Edit3->setFocus();
    QTRY_VERIFY(m_form->Edit3->hasFocus());
    QVERIFY(!selectionVisible());
    tree->setFocus();
    QTRY_VERIFY(tree->hasFocus());
    QVERIFY(selectionVisible());
    m_form->Edit2->setFocus();
    QTRY_VERIFY(!tree->hasFocus());
    QVERIFY(!selectionVisible());
}

void TestMainWindow::rightClickKeepsTheSelection()
{
    fillTree("10.0.0.1", {"a.com", "b.com"});
    QTreeWidget* tree = m_form->TreeView1;
    QTreeWidgetItem* first = tree->topLevelItem(0)->child(0);
    QTreeWidgetItem* second = tree->topLevelItem(0)->child(1);
    tree->setCurrentItem(first);

    // A right click on the other node: the press, then the context menu the platform raises.
    const QPoint at = itemCentre(second);
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, at);
    // The press alone does not raise the menu, so the context-menu event that the platform would
    // send is sent too.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &menuEvent);
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, at);
    QTRY_VERIFY(m_form->PopupMenu1->isVisible());
    m_form->PopupMenu1->close();
    // The right click raised the menu but left both the selection and the current item on the
    // first node.
    QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>{first});
    QCOMPARE(tree->currentItem(), first);

    // So a double click on empty space still browses the node selected before.
    m_form->Edit1->setText(QString());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {},
                       QPoint(150, tree->viewport()->height() - 5));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("浏览：http://www.a.com"));
}

void TestMainWindow::treeDrawsLines()
{
    fillTree("10.0.0.1", {"a.com", "b.com", "c.com"});
    QTreeWidget* tree = m_form->TreeView1;
    // Grabbed once after filling, so all three rows are measured in the same image.
    const QImage image = tree->viewport()->grab().toImage();
    const QColor background = tree->palette().color(QPalette::Base);
    // The branch area of a child row, left of its image: a line joins it to its siblings.
    auto inkInBranchArea = [&](QTreeWidgetItem* item) {
        const QRect row = tree->visualItemRect(item);
        const int left = row.left() - tree->indentation();
        int ink = 0;
        for (int x = qMax(0, left); x < row.left(); ++x)
            for (int y = row.top(); y <= row.bottom(); ++y)
                ink += QColor(image.pixel(x, y)) != background;
        return ink;
    };
    for (int i = 0; i < 3; ++i)
        QVERIFY2(inkInBranchArea(tree->topLevelItem(0)->child(i)) > 0,
                 qPrintable(QString::number(i)));
}

void TestMainWindow::fieldsTakeAnyLength_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("domain field") << "Edit2";
    QTest::newRow("IP field") << "Edit3";
    QTest::newRow("suffix field") << "Edit1";
}

void TestMainWindow::fieldsTakeAnyLength()
{
    QFETCH(QString, field);
    QLineEdit* edit = field == "Edit2"   ? m_form->Edit2
                      : field == "Edit3" ? m_form->Edit3
                                         : m_form->Edit1;
    // Past Qt's default limit of 32,767 characters.
    const QString text = QStringLiteral("a.") + QString(40000, QLatin1Char('x'));
    edit->setText(text);
    QCOMPARE(edit->text().size(), text.size());
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, "yz");
    QCOMPARE(edit->text(), text + QStringLiteral("yz"));
}

void TestMainWindow::tabOrderThroughTheWindow()
{
    // The browser's view exists, as it does once the window has been drawn.
    QTRY_VERIFY_WITH_TIMEOUT(m_form->WebBrowser1->view(), 20000);
    activate();
    if (QTest::currentTestFailed())
        return;
    m_form->Edit2->setFocus();
    QTRY_VERIFY(m_form->Edit2->hasFocus());

    // Top bar, the tree and the browser of the middle panel, the status bar, round again.
    const QList<QWidget*> order{m_form->Edit2,       m_form->Edit3, m_form->TreeView1,
                                m_form->WebBrowser1, m_form->Edit1, m_form->Edit2};
    // Focus inside the browser lands on a child of the pane, so a descendant of the stop also
    // counts.
    auto focusedIn = [](QWidget* stop) {
        QWidget* focused = QApplication::focusWidget();
        return focused == stop || (focused && stop->isAncestorOf(focused));
    };
    // Forward through the list, then backward, ending in the field where it started.
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(m_form->windowHandle(), Qt::Key_Tab);
        QTRY_VERIFY2(focusedIn(order.at(i)), qPrintable(QStringLiteral("Tab %1").arg(i)));
    }
    for (qsizetype i = order.size() - 2; i >= 0; --i) {
        QTest::keyClick(m_form->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY2(focusedIn(order.at(i)), qPrintable(QStringLiteral("Shift+Tab to %1").arg(i)));
    }
}

int main(int argc, char** argv)
{
    // Test host names of the form www.<name>.test reach the loopback page server.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP www.quorvel.test 127.0.0.1\"";
    // Appended to any flags already set, and set before QApplication is created, because the
    // browser engine reads them when it starts.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    QApplication app(argc, argv);
    // startState compares the window's icon with this application icon.
    QApplication::setWindowIcon(appIcon());
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
