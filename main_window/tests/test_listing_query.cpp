/*
 * Drives the main window's IP listing query from end to end against the scripted loopback HTTP
 * server that ListingWindowFixture provides. Each test queues replies on m_server, then works the
 * window through its IP field, page links, location button or export action. It then checks the
 * request bytes sent, the tree, the labels, the title, the dialogs recorded in m_dialogs and the
 * shared lookup state in m_state. init shows a fresh window and cleanup closes it, so every test
 * starts with an empty tree and request log. The checks after each query() call read their results
 * at once, with no waiting, so they rely on the query having finished when the Return key click
 * returns.
 */
#include "common/gbk.h"
#include "http/http_client.h"
#include "main_window/app_title.h"
#include "main_window/browser_pane.h"
#include "main_window/link_label.h"
#include "main_window/main_window.h"
#include "main_window/tests/listing_window_fixture.h"

#include "main_window/browser_view.h"
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

using namespace std::chrono_literals;

namespace {

// A listing page in the service's format with `count` domains numbered from `first`.
QByteArray listingPage(const QByteArray& total, int first, int count)
{
    // The header must read exactly "IP hosts <b>N</b> Total", because that is how the reader finds
    // the total. The total is passed as bytes, so a test can give a value that is not an integer.
    QByteArray page = "<html><body><h1>IP hosts <b>" + total + "</b> Total</h1>\r\n";
    for (int i = first; i < first + count; ++i) {
        const QByteArray domain = "Site" + QByteArray::number(i) + ".example";
        // Each domain appears in the href and as the link text, and both end in a dot. For
        // example, listingPage("2", 1, 2) yields links to Site1.example. and Site2.example. The
        // tests expect the tree to show them as site1.example and site2.example: lower case, with
        // no trailing dot.
        page += "<a href=\"/d/" + domain + ".\">" + domain + ".</a>\r\n";
    }
    return page + "</body></html>";
}

// Collects the texts of the first root's children only. If the tree has no root it returns an
// empty list, so tests can compare against an empty result before any query has filled the tree.
QStringList childTexts(QTreeWidget* tree)
{
    QStringList texts;
    if (tree->topLevelItemCount() == 0)
        return texts;
    for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i)
        texts << tree->topLevelItem(0)->child(i)->text(0);
    return texts;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // On failure it returns the marker "<missing>" instead of empty bytes, so a failed comparison
    // shows that the file could not be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Gets m_form, m_server, m_state and m_dialogs from ListingWindowFixture. Each slot below is one
// test, and each *_data slot feeds rows to the test of the same name.
class TestListingQuery final : public ListingWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestBytes();
    void outcomes_data();
    void outcomes();
    void codeRequiredOpensThePageInTheBrowser();
    void pagingSequence();
    void pageLinkWithEmptyIpMakesNoRequest();
    void doubleClickOnPageLinkMovesOnePage();
    void totalThatIsNoInteger();
    void failedRequests_data();
    void failedRequests();
    void progressFollowsTheBody();
    void busyWhileFetchingAndWhileOutcomeBoxIsUp_data();
    void busyWhileFetchingAndWhileOutcomeBoxIsUp();
    void queryBlanksTheBrowserFirst();
    void progressOfChunkedBody();
    void exportWritesTheTree();
    void exportDoesNothingForRootOnly();
    void exportCancelledLeavesFileAlone();
    void exportFailures_data();
    void exportFailures();
    void locationQuery_data();
    void locationQuery();

private:
    void query(const QByteArray& ip);
    void expectRestored();
};

void TestListingQuery::init()
{
    showWindow();
}

void TestListingQuery::cleanup()
{
    closeWindow();
}

// Types the IP the way a user would and presses Return. Later checks read results right after this
// returns.
void TestListingQuery::query(const QByteArray& ip)
{
    // If the text equals what the field already holds, no change is signalled, and the page state
    // set beforehand survives the query.
    m_form->Edit3->setText(fromGbk(ip));
    // The key click goes to the field directly, but focus is set first so the field behaves as it
    // does when a user types.
    m_form->Edit3->setFocus();
    QTest::keyClick(m_form->Edit3, Qt::Key_Return);
}

// The final step of every query.
void TestListingQuery::expectRestored()
{
    QVERIFY(m_form->SpeedButton2->isEnabled());
    // The transfer bar is created by the first transfer, so its existence is checked before it is
    // dereferenced.
    QVERIFY(m_form->transferBar());
    QVERIFY(!m_form->transferBar()->isVisible());
    // WA_SetCursor stays set whenever any cursor is set on the viewport. Its absence shows the
    // wait cursor was unset, not just replaced.
    QVERIFY(!m_form->TreeView1->viewport()->testAttribute(Qt::WA_SetCursor));
}

void TestListingQuery::requestBytes()
{
    // The first reply sets a cookie. The second request must carry it back, so the cookie persists
    // from one query to the next.
    m_server->enqueue(ScriptedReply::ok(listingPage("1", 1, 1), "Set-Cookie: sid=abc; Path=/\r\n"));
    m_server->enqueue(ScriptedReply::ok(listingPage("1", 1, 1)));
    query("10.0.0.1");
    query("10.0.0.2");
    // expectedRequest builds the exact request bytes, so any change in header order or spelling
    // breaks this comparison.
    QCOMPARE(m_server->request(0), m_server->expectedRequest("/10.0.0.1"));
    QCOMPARE(m_server->request(1), m_server->expectedRequest("/10.0.0.2", "sid=abc"));
    // The service kept the connection open, so the second query used it.
    QCOMPARE(m_server->acceptedConnections(), 1);
}

// The message column holds GBK bytes, and an empty value means no message box is expected. read is
// true only when the reader should replace the tree.
void TestListingQuery::outcomes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("read");
    QTest::newRow("no domain bound")
        << QByteArray("<p>IP Details - N/A</p>") << gbk("此IP没有绑定国际域名！") << false;
    // This body holds text from both the no-domain page and the code page, and only the no-domain
    // message is expected.
    QTest::newRow("no domain wins over code") << QByteArray("Enter the security IP Details - N/A")
                                              << gbk("此IP没有绑定国际域名！") << false;
    QTest::newRow("listing page") << listingPage("2", 1, 2) << QByteArray() << true;
    QTest::newRow("unrecognised") << QByteArray("<html>maintenance</html>") << gbk("未知错误！")
                                  << false;
    // An empty body counts as unrecognised rather than as a listing with no domains.
    QTest::newRow("empty body") << QByteArray() << gbk("未知错误！") << false;
}

void TestListingQuery::outcomes()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, message);
    QFETCH(bool, read);
    // A previous result that only a listing page replaces.
    m_server->enqueue(ScriptedReply::ok(listingPage("1", 100, 1)));
    query("10.0.0.1");
    QCOMPARE(childTexts(m_form->TreeView1), QStringList{"site100.example"});

    m_server->enqueue(ScriptedReply::ok(body));
    query("10.0.0.1");
    // m_dialogs.messages records each message box's text, in the order shown.
    QCOMPARE(m_dialogs.messages, message.isEmpty() ? QByteArrayList{} : QByteArrayList{message});
    QVERIFY(m_dialogs.errors.isEmpty());
    if (!read)
        QCOMPARE(m_state.PageText, body);
    const QStringList expected =
        read ? QStringList{"site1.example", "site2.example"} : QStringList{"site100.example"};
    QCOMPARE(childTexts(m_form->TreeView1), expected);
    QCOMPARE(m_form->windowTitle(), applicationTitle());
    expectRestored();
}

void TestListingQuery::codeRequiredOpensThePageInTheBrowser()
{
    // This page carries both the code prompt and a total. The expected result shows that the code
    // prompt stops the reader.
    const QByteArray page = "<form>Enter the security code</form> IP hosts <b>3</b> Total";
    m_server->enqueue(ScriptedReply::ok(page));
    // Answers the browser's own requests once it opens the listing page; the queued reply answers
    // only the query.
    m_server->setDefaultReply(ScriptedReply::ok("<html><title>code page</title></html>"));
    const QByteArray text = gbk("第一次查询请在网页中输入验证码！输过后再点一次域名数量按钮！");
    QString captionWhileBoxShown;
    // Runs while the box is up, so it records the title at that moment. The title changes to the
    // message text only after the box closes.
    m_dialogs.onMessage = [&](const QByteArray&) { captionWhileBoxShown = m_form->windowTitle(); };
    // The field gets its text before Page and PageSuffix are set. query() then sets the same text,
    // so no reset runs and the page state reaches the browser's URL.
    m_form->Edit3->setText(QStringLiteral("10.0.0.1"));
    m_state.Page = 2;
    m_state.PageSuffix = "?pi=2&ob=SLD&oo=ASC";
    query("10.0.0.1");
    QCOMPARE(m_dialogs.messages, QByteArrayList{text});
    QCOMPARE(captionWhileBoxShown, applicationTitle());
    QCOMPARE(m_form->windowTitle(), fromGbk(text));
    QCOMPARE(m_form->TreeView1->topLevelItemCount(), 0); // the reader did not run
    expectRestored();
    // The browser opens the listing page so that the code can be entered there.
    const QUrl listing(QString::fromLatin1(m_server->baseUrl() + "/10.0.0.1?pi=2&ob=SLD&oo=ASC"));
    // The browser loads asynchronously, so the URL and title are polled for up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->WebBrowser1->view()->url(), listing, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_form->WebBrowser1->view()->title(), QStringLiteral("code page"),
                              20000);
}

void TestListingQuery::pagingSequence()
{
    // A step names the action to take, the request target it must produce, the page that answers,
    // the range label expected, and whether the next and previous links end up enabled.
    struct Step
    {
        const char* action;
        const char* target;
        int first, count;
        const char* range;
        bool next, previous;
    };
    // The range label keeps counting on from its last end, whatever the direction. After 101 -
    // 120, going back to page 2 shows 121 - 170, then page 1 shows 171 - 220. The next link stays
    // disabled from the third step on.
    const Step steps[] = {
        {"query", "/10.0.0.1", 1, 50, "1 - 50", true, false},
        {"next", "/10.0.0.1?pi=2&ob=SLD&oo=ASC", 51, 50, "51 - 100", true, true},
        {"next", "/10.0.0.1?pi=3&ob=SLD&oo=ASC", 101, 20, "101 - 120", false, true},
        {"previous", "/10.0.0.1?pi=2&ob=SLD&oo=ASC", 51, 50, "121 - 170", false, true},
        {"previous", "/10.0.0.1?pi=1&ob=SLD&oo=ASC", 1, 50, "171 - 220", false, true},
    };
    int index = 0;
    for (const Step& step : steps) {
        // Exactly one reply is queued per step, and the total in every reply is 120.
        m_server->enqueue(ScriptedReply::ok(listingPage("120", step.first, step.count)));
        if (qstrcmp(step.action, "query") == 0)
            query("10.0.0.1");
        else if (qstrcmp(step.action, "next") == 0)
            QTest::mouseClick(m_form->Label4, Qt::LeftButton);
        else
            QTest::mouseClick(m_form->Label3, Qt::LeftButton);
        // The request count must equal the steps taken so far, so each action sent exactly one
        // request.
        QVERIFY2(m_server->requestCount() == index + 1, step.action);
        // The second space-separated field of the request line is the target, with the path and
        // the page suffix.
        QCOMPARE(m_server->request(index).split(' ').value(1), QByteArray(step.target));
        QCOMPARE(m_form->Label1->text(), QStringLiteral("域名总数：120"));
        QCOMPARE(m_form->Label5->text(), QStringLiteral("本页显示： ") + QLatin1String(step.range));
        QCOMPARE(m_form->Label4->isEnabled(), step.next);
        QCOMPARE(m_form->Label3->isEnabled(), step.previous);
        // The next link's cursor follows its enabled state: a pointing hand only when it can be
        // clicked.
        const Qt::CursorShape nextCursor = step.next ? Qt::PointingHandCursor : Qt::ArrowCursor;
        QCOMPARE(m_form->Label4->cursor().shape(), nextCursor);
        QCOMPARE(m_form->TreeView1->topLevelItem(0)->text(0), QStringLiteral("10.0.0.1"));
        QCOMPARE(m_form->TreeView1->topLevelItem(0)->childCount(), step.count);
        QCOMPARE(m_form->TreeView1->topLevelItem(0)->child(0)->text(0),
                 QStringLiteral("site%1.example").arg(step.first));
        QVERIFY(m_form->TreeView1->topLevelItem(0)->isExpanded());
        expectRestored();
        ++index;
    }
    QVERIFY(m_dialogs.messages.isEmpty());
    QVERIFY(m_dialogs.errors.isEmpty());
}

void TestListingQuery::pageLinkWithEmptyIpMakesNoRequest()
{
    // The link starts disabled, so it is enabled by hand to let the click reach its handler while
    // the IP field is empty.
    m_form->Label4->setEnabled(true);
    QTest::mouseClick(m_form->Label4, Qt::LeftButton);
    // The handler has already moved the page state to 1 and rebuilt the suffix before it rejects
    // the empty IP.
    QCOMPARE(m_state.Page, 1);
    QCOMPARE(m_state.PageSuffix, QByteArray("?pi=1&ob=SLD&oo=ASC"));
    QCOMPARE(m_dialogs.messages, QByteArrayList{gbk("IP地址不能为空！")});
    QCOMPARE(m_server->requestCount(), 0);
    // No transfer began, so the transfer bar was never created.
    QCOMPARE(m_form->transferBar(), nullptr);
}

void TestListingQuery::doubleClickOnPageLinkMovesOnePage()
{
    // The queued reply answers the first query. The default reply answers every page request after
    // it.
    m_server->setDefaultReply(ScriptedReply::ok(listingPage("500", 51, 50)));
    m_server->enqueue(ScriptedReply::ok(listingPage("500", 1, 50)));
    query("10.0.0.1");
    QVERIFY(m_form->Label4->isEnabled());

    // What the platform sends for a double click: press, release, double click, release.
    LinkLabel* next = m_form->Label4;
    const QPoint at = next->rect().center();
    QTest::mousePress(next, Qt::LeftButton, {}, at);
    QTest::mouseRelease(next, Qt::LeftButton, {}, at);
    // The double-click event is built and sent directly, so the widget sees the sequence given in
    // the comment above.
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(at), next->mapToGlobal(QPointF(at)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(next, &second);
    QTest::mouseRelease(next, Qt::LeftButton, {}, at);

    // The double click must add only one request: the first press moves one page and the
    // double-click event does not count as a second press.
    QCOMPARE(m_server->requestCount(), 2);
    QCOMPARE(m_server->request(1).split(' ').value(1), QByteArray("/10.0.0.1?pi=2&ob=SLD&oo=ASC"));
    QCOMPARE(m_state.Page, 2);

    // The next click is a click again.
    QTest::mouseClick(next, Qt::LeftButton, {}, at);
    QCOMPARE(m_server->requestCount(), 3);
    QCOMPARE(m_server->request(2).split(' ').value(1), QByteArray("/10.0.0.1?pi=3&ob=SLD&oo=ASC"));
}

void TestListingQuery::totalThatIsNoInteger()
{
    // Enabled by hand, to check that the failure leaves the link as it was.
    m_form->Label4->setEnabled(true);
    // "1,200" cannot be converted to an integer. The link text "One." becomes the tree node "one".
    m_server->enqueue(ScriptedReply::ok("IP hosts <b>1,200</b> Total <a x=\".\">One.</a>"));
    query("10.0.0.1");
    // m_dialogs.errors records the text of each error the window reports.
    QCOMPARE(m_dialogs.errors,
             QStringList{QStringLiteral("'1,200' is not a valid integer value.")});
    // Everything before the link rules took effect; the links kept their states.
    QCOMPARE(childTexts(m_form->TreeView1), QStringList{"one"});
    QCOMPARE(m_form->Label1->text(), QStringLiteral("域名总数：1,200"));
    QCOMPARE(m_form->Label5->text(), QStringLiteral("本页显示： 1 - 1"));
    QVERIFY(m_form->Label4->isEnabled());
    QCOMPARE(m_state.Page, 1);
    expectRestored();
}

void TestListingQuery::failedRequests_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    // An HTTP failure is reported as its status line followed by a full stop.
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!")
                         << QStringLiteral("HTTP/1.1 404 Not Found.");
    QTest::newRow("redirect")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")
        << QStringLiteral("HTTP/1.1 302 Found.");
    // An empty reply stands for a refused connection. The test then points the listing URL at
    // refusedBaseUrl, and the error gives a socket error number and "Connection refused".
    QTest::newRow("refused") << QByteArray()
                             << QStringLiteral("Socket Error # 10061\r\nConnection refused.");
}

void TestListingQuery::failedRequests()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    m_server->enqueue(ScriptedReply::ok(listingPage("1", 7, 1)));
    query("10.0.0.1");
    // Saves the range and the page text from the successful query, to show that the failure leaves
    // both unchanged.
    const QString range = m_form->Label5->text();
    const QByteArray page = m_state.PageText;
    if (reply.isEmpty()) {
        m_form->setListingBaseUrl(refusedBaseUrl() + "/");
    } else {
        m_server->enqueue(ScriptedReply::raw(reply));
    }
    // Created after the first query, so it counts only the title changes of the failing query.
    QSignalSpy titles(m_form.get(), &QWidget::windowTitleChanged);
    query("10.0.0.2");
    QCOMPARE(m_dialogs.errors, QStringList{error});
    QCOMPARE(childTexts(m_form->TreeView1), QStringList{"site7.example"});
    QCOMPARE(m_form->Label5->text(), range);
    QCOMPARE(m_state.PageText, page);
    if (reply.isEmpty())
        QCOMPARE(titles.count(), 0); // no progress events for a failed connection
    expectRestored();
}

void TestListingQuery::progressFollowsTheBody()
{
    const QByteArray body = listingPage("3", 1, 3);
    // Content-Length gives the full size, so the window can size its bar before the body arrives.
    const QByteArray head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    // The body is sent as 40 bytes first and the rest after 50 ms, so the client reports progress
    // at least twice.
    ScriptedReply reply = ScriptedReply::raw(head + body.left(40));
    reply.then(50ms, body.mid(40));
    m_server->enqueue(reply);
    QStringList titles;
    QList<bool> barVisible;
    // Records each new title together with whether the bar was showing at that moment.
    connect(m_form.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) {
        titles << title;
        barVisible << (m_form->transferBar() && m_form->transferBar()->isVisible());
    });
    // After the window's own handler of each work event: the bar stands at the count reported.
    QList<qint64> counts;
    QList<int> positions;
    connect(m_form->IdHTTP1, &HttpClient::work, this, [&](qint64 count) {
        counts << count;
        positions << m_form->transferBar()->value();
    });
    query("10.0.0.1");
    // While the transfer runs, the title shows the application title, a space and the total byte
    // count. At the end it returns to the plain title.
    const QString sized = applicationTitle() + QLatin1Char(' ') + QString::number(body.size());
    QCOMPARE(titles, (QStringList{sized, applicationTitle()}));
    QCOMPARE(barVisible.value(0), true);
    QVERIFY(counts.size() >= 2); // the body came in two parts
    QCOMPARE(counts.last(), body.size());
    // At each work event the bar's value equals the bytes received so far.
    for (int i = 0; i < counts.size(); ++i)
        QCOMPARE(qint64(positions.at(i)), counts.at(i));
    // The bar covers the whole status panel.
    QCOMPARE(m_form->transferBar()->geometry(), m_form->Panel3->rect());
    // The bar's maximum comes from Content-Length.
    QCOMPARE(m_form->transferBar()->maximum(), body.size());
    expectRestored();
}

// Each row produces exactly one message box: no domain, code required or an unknown page.
void TestListingQuery::busyWhileFetchingAndWhileOutcomeBoxIsUp_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no domain") << QByteArray("<p>IP Details - N/A</p>");
    QTest::newRow("code required") << QByteArray("<p>Enter the security code</p>");
    QTest::newRow("unknown") << QByteArray("<html>maintenance</html>");
}

void TestListingQuery::busyWhileFetchingAndWhileOutcomeBoxIsUp()
{
    QFETCH(QByteArray, body);
    m_server->enqueue(ScriptedReply::ok(body));
    // The empty page answers the browser if the code page is opened.
    m_server->setDefaultReply(ScriptedReply::ok("<html></html>")); // the code page, if opened
    m_form->Edit3->setText(QStringLiteral("10.0.0.1"));
    QVERIFY(m_form->SpeedButton2->isEnabled());
    // Busy means the query button is disabled and a wait cursor is set on the tree's viewport.
    auto busy = [this] {
        const QWidget* viewport = m_form->TreeView1->viewport();
        return !m_form->SpeedButton2->isEnabled() && viewport->testAttribute(Qt::WA_SetCursor) &&
               viewport->cursor().shape() == Qt::WaitCursor;
    };
    QList<bool> busyWhileFetching;
    // Checked at both workBegin and workEnd, so the window must be busy for the whole transfer.
    connect(m_form->IdHTTP1, &HttpClient::workBegin, this, [&] { busyWhileFetching << busy(); });
    connect(m_form->IdHTTP1, &HttpClient::workEnd, this, [&] { busyWhileFetching << busy(); });
    bool busyWhileBoxUp = false;
    // Still busy while the message box is up, so the idle state returns only after the box closes.
    m_dialogs.onMessage = [&](const QByteArray&) { busyWhileBoxUp = busy(); };
    query("10.0.0.1");
    QCOMPARE(busyWhileFetching, (QList<bool>{true, true}));
    QCOMPARE(m_dialogs.messages.size(), 1);
    QVERIFY(busyWhileBoxUp);
    expectRestored();
}

void TestListingQuery::queryBlanksTheBrowserFirst()
{
    // The browser shows a page; the query blanks it before it asks for the listing. The page
    // comes from a server of its own: the browser's later requests (its icon) must not take the
    // listing's answer.
    LoopbackHttpServer pages;
    pages.setDefaultReply(ScriptedReply::ok("<html><title>before</title></html>"));
    const QUrl page(QString::fromLatin1(pages.baseUrl() + "/page.html"));
    m_form->WebBrowser1->navigate(page);
    QTRY_COMPARE_WITH_TIMEOUT(m_form->WebBrowser1->view()->title(), QStringLiteral("before"),
                              20000);
    m_server->enqueue(ScriptedReply::ok(listingPage("1", 1, 1)));
    query("10.0.0.1");
    // about:blank appears during the query and the listing is still read, so blanking the browser
    // does not get in the way of the fetch.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->WebBrowser1->view()->url(),
                              QUrl(QStringLiteral("about:blank")), 20000);
    QCOMPARE(childTexts(m_form->TreeView1), QStringList{"site1.example"});
}

void TestListingQuery::progressOfChunkedBody()
{
    const QByteArray first = "IP hosts <b>1</b> Total";
    const QByteArray second = "<a x=\".\">One.</a>";
    // Chunk sizes are written in hexadecimal, as chunked encoding requires.
    ScriptedReply reply =
        ScriptedReply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                           QByteArray::number(first.size(), 16) + "\r\n" + first + "\r\n");
    // The second chunk comes 50 ms later and is followed by the zero-length chunk that ends the
    // body.
    reply.then(50ms, QByteArray::number(second.size(), 16) + "\r\n" + second + "\r\n0\r\n\r\n");
    m_server->enqueue(reply);
    QStringList titles;
    QList<bool> barVisible;
    connect(m_form.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) {
        titles << title;
        barVisible << m_form->transferBar()->isVisible();
    });
    query("10.0.0.1");
    // Each chunk shows its own size; the end of the first hides the bar for good.
    const QString title = applicationTitle();
    // The size in each title is that chunk's byte count, not a running total.
    QCOMPARE(titles, (QStringList{title + " " + QString::number(first.size()), title,
                                  title + " " + QString::number(second.size()), title}));
    QCOMPARE(barVisible, (QList<bool>{true, true, false, false}));
    QCOMPARE(childTexts(m_form->TreeView1), QStringList{"one"});
    expectRestored();
}

void TestListingQuery::exportWritesTheTree()
{
    m_server->enqueue(ScriptedReply::ok(listingPage("3", 1, 3)));
    query("10.0.0.1");
    // An edited node is exported as edited; the others keep their exact bytes.
    m_form->TreeView1->topLevelItem(0)->child(1)->setText(0, QStringLiteral("改名.example"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    {
        // The old file holds 4096 bytes, more than the export writes. The expected contents
        // therefore show that the export replaces the file rather than overwriting only its start.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    // The path the recording save dialog returns.
    m_dialogs.exportPath = path;
    m_form->N1->trigger();
    QCOMPARE(m_dialogs.exportDialogs, 1);
    // The root IP comes first, then each child on its own line, indented by a tab, with every line
    // ending in CRLF.
    QCOMPARE(readFile(path),
             "10.0.0.1\r\n\tsite1.example\r\n\t" + gbk("改名.example") + "\r\n\tsite3.example\r\n");
    QVERIFY(m_dialogs.errors.isEmpty());
}

void TestListingQuery::exportDoesNothingForRootOnly()
{
    // This path cannot be written. If the export ran, an error would be recorded, so the empty
    // error list shows it did not run.
    m_dialogs.exportPath = QStringLiteral("/nonexistent/never.txt");
    m_form->N1->trigger(); // empty tree
    // A total of 0 with no links leaves the tree with a root and no children.
    m_server->enqueue(ScriptedReply::ok("IP hosts <b>0</b> Total"));
    query("10.0.0.1");
    QCOMPARE(m_form->TreeView1->topLevelItemCount(), 1);
    m_form->N1->trigger(); // root only
    // Neither trigger showed a save dialog, for the empty tree or for the root-only tree.
    QCOMPARE(m_dialogs.exportDialogs, 0);
    QVERIFY(m_dialogs.errors.isEmpty());
}

void TestListingQuery::exportCancelledLeavesFileAlone()
{
    m_server->enqueue(ScriptedReply::ok(listingPage("1", 1, 1)));
    query("10.0.0.1");
    // With no path, the recording dialog acts as cancelled. One dialog is counted and no error or
    // file follows.
    m_dialogs.exportPath.reset();
    m_form->N1->trigger();
    QCOMPARE(m_dialogs.exportDialogs, 1);
    QVERIFY(m_dialogs.errors.isEmpty());
}

// errorStart is the message text up to the system's reason, including the space before it.
void TestListingQuery::exportFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("folder missing")
        << QStringLiteral("/nonexistent-dir/out.txt")
        << QStringLiteral("Cannot create file \"/nonexistent-dir/out.txt\". ");
    // /dev/full opens but fails every write, which exercises the write error rather than the
    // create error.
    QTest::newRow("disk full") << QStringLiteral("/dev/full")
                               << QStringLiteral("Cannot write file \"/dev/full\". ");
}

void TestListingQuery::exportFailures()
{
    QFETCH(QString, path);
    QFETCH(QString, errorStart);
    m_server->enqueue(ScriptedReply::ok(listingPage("2", 1, 2)));
    query("10.0.0.1");
    m_dialogs.exportPath = path;
    m_form->N1->trigger();
    QCOMPARE(m_dialogs.errors.size(), 1);
    QVERIFY2(m_dialogs.errors.first().startsWith(errorStart), qPrintable(m_dialogs.errors.first()));
    // Longer than the prefix by more than one character, so a system reason text follows.
    QVERIFY(m_dialogs.errors.first().size() > errorStart.size() + 1); // the system's reason
    // A failed export leaves the tree as it was.
    QCOMPARE(m_form->TreeView1->topLevelItem(0)->childCount(), 2);
}

void TestListingQuery::locationQuery_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArrayList>("shown");
    // GBK bytes, markup and a CRLF, all of which must reach the message box unchanged.
    const QByteArray answer = "<b>" + gbk("北京市 电信") + "</b>\r\nline two";
    QTest::newRow("answer shown as is")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(answer.size()) + "\r\n\r\n" +
               answer
        << QByteArrayList{answer};
    QTest::newRow("empty answer") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                                  << QByteArrayList{QByteArray()};
    QTest::newRow("404 is silent")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << QByteArrayList{};
    // An empty reply means the server never answers, so the 300 ms timeout set below ends the
    // request.
    QTest::newRow("no answer ends silently") << QByteArray() << QByteArrayList{};
}

void TestListingQuery::locationQuery()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArrayList, shown);
    // neverAnswer keeps the connection silent, so the window must give up by itself.
    m_server->enqueue(reply.isEmpty() ? ScriptedReply::neverAnswer() : ScriptedReply::raw(reply));
    // The IP is appended directly after "IP=", as the request line check below expects.
    m_form->setLocationBaseUrl(m_server->baseUrl() + "/doorway/cgi-bin/getclientip.asp?IP=");
    m_form->setLocationTimeout(300ms);
    m_form->Edit3->setText(QStringLiteral("10.0.0.1"));
    // The location button becomes enabled because the IP text has a dot at its 6th byte or later.
    QVERIFY(m_form->SpeedButton4->isEnabled());
    QTest::mouseClick(m_form->SpeedButton4, Qt::LeftButton);
    QCOMPARE(m_dialogs.messages, shown);
    QVERIFY(m_dialogs.errors.isEmpty());
    QCOMPARE(m_server->request(0).left(m_server->request(0).indexOf("\r\n")),
             QByteArray("GET /doorway/cgi-bin/getclientip.asp?IP=10.0.0.1 HTTP/1.1"));
    // A location query leaves the tree and the title alone.
    QCOMPARE(m_form->TreeView1->topLevelItemCount(), 0);
    QCOMPARE(m_form->windowTitle(), applicationTitle());
}

int main(int argc, char** argv)
{
    // QApplication must exist before any widget the tests create.
    QApplication app(argc, argv);
    TestListingQuery test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_listing_query.moc"
