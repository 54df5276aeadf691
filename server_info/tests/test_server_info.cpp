/*
 * Qt Test suite for ServerProbe, ReplyFeed and TForm2, run against LoopbackServer on 127.0.0.1.
 * Before every test function, init builds a fresh main domain field and window, and cleanup
 * destroys them afterwards. Most tests start a probe through startProbe or startWithRequest. They
 * then wait with the QTRY_ macros for the server's records and the box's plain text, because
 * lookup, connection and feed slices all happen on later turns of the event loop. A data-driven
 * test reads the rows of its _data function through QFETCH.
 */
#include "server_info/reply_feed.h"
#include "server_info/server_info_window.h"
#include "server_info/server_probe.h"
#include "server_info/tests/loopback_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

using State = ServerProbe::State;

namespace {

QByteArray requestFor(const QByteArray& host)
{
    return "OPTIONS / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// A port on which nobody listens: taken from the system, then given back.
quint16 closedPort()
{
    QTcpServer server;
    // Returns 0 when no port could be taken, and callers check for that before using the result.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    // Closing gives the port back, so a connection to it is refused unless something else binds it
    // in the meantime.
    server.close();
    return port;
}

bool allClosed(const LoopbackServer& server)
{
    // Also true for a server that accepted nothing, since then no record is open.
    for (int i = 0; i < server.count(); ++i) {
        if (!server.at(i).closed)
            return false;
    }
    return true;
}

} // namespace

class TestServerInfo final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The probe alone.
    void probeStatesAndRequest();
    void probeRejectsUnusableHosts_data();
    void probeRejectsUnusableHosts();
    void probeStopClosesConnection();

    // The window.
    void windowSettings();
    void requestBytes_data();
    void requestBytes();
    void replyPieces_data();
    void replyPieces();
    void serverClosingKeepsText();
    void refusedConnectionShowsNothing_data();
    void refusedConnectionShowsNothing();
    void probeNeverConnectsOverIpv6();
    void secondProbeShowsOnlyItsReply_data();
    void secondProbeShowsOnlyItsReply();
    void emptyDomainEndsEarlierProbe();
    void controlCharactersNeverReachTheRequest_data();
    void controlCharactersNeverReachTheRequest();
    void userTextStaysAndNextPieceStartsNewLine();
    void hideAndShowKeepReplyAndRefreshDomain();
    void enterInDomainFieldStartsProbe_data();
    void enterInDomainFieldStartsProbe();
    void destroyingWindowClosesConnection();
    void longReplyIsCutAndProbeHangsUp();
    void bigPieceLeavesWindowResponsive();
    void newProbeDropsTextStillWaiting();

private:
    // Sets the port, the domain field and clicks, just as the user's path through the window
    // would.
    void startProbe(const QByteArray& domain, quint16 port);

    std::unique_ptr<QLineEdit> m_mainDomain;
    std::unique_ptr<TForm2> m_form;
};

void TestServerInfo::init()
{
    // FormShow copies this field into Edit2 each time the hidden window is shown.
    m_mainDomain = std::make_unique<QLineEdit>(QStringLiteral("127.0.0.1"));
    m_form = std::make_unique<TForm2>(m_mainDomain.get());
}

void TestServerInfo::cleanup()
{
    // The window goes first; deleting it deletes its probe, which aborts any connection a test
    // left open.
    m_form.reset();
    m_mainDomain.reset();
}

void TestServerInfo::startProbe(const QByteArray& domain, quint16 port)
{
    // Set before the click, because SpeedButton1Click passes m_port to start.
    m_form->setProbePort(port);
    // fromLatin1 keeps each byte as one character, so for the ASCII hosts used here toGbk gives
    // the same bytes back.
    m_form->Edit2->setText(QString::fromLatin1(domain));
    m_form->SpeedButton1Click();
}

namespace {

// Sends the request once the probe reports its connection, as the window does.
void startWithRequest(ServerProbe& probe, const QByteArray& host, quint16 port,
                      const QByteArray& request)
{
    // Deleting the helper from an earlier call also removes its connection, so a restarted probe
    // sends only the newest request, and sends it once.
    delete probe.findChild<QObject*>(QStringLiteral("requestSender"));
    auto* sender = new QObject(&probe);
    sender->setObjectName(QStringLiteral("requestSender"));
    QObject::connect(&probe, &ServerProbe::connected, sender,
                     [&probe, request] { probe.send(request); });
    probe.start(host, port);
}

} // namespace

void TestServerInfo::probeStatesAndRequest()
{
    LoopbackServer server;
    QVERIFY(server.isListening());
    // Declared after server, so it is destroyed first and aborts its socket while the server still
    // exists.
    ServerProbe probe;
    QCOMPARE(probe.state(), State::Idle);
    QSignalSpy states(&probe, &ServerProbe::stateChanged);
    QSignalSpy connected(&probe, &ServerProbe::connected);
    QSignalSpy pieces(&probe, &ServerProbe::pieceReceived);

    startWithRequest(probe, "localhost", server.port(), "PING\r\n");
    // start sets Resolving before it returns, even for localhost; everything after that needs the
    // event loop.
    QCOMPARE(probe.state(), State::Resolving);
    QTRY_COMPARE(probe.state(), State::Connected);
    QCOMPARE(connected.count(), 1);
    QTRY_COMPARE(server.count(), 1);
    QTRY_COMPARE(server.at(0).received, QByteArray("PING\r\n"));
    // Each spy entry is the argument list of one emission: states.first() is the earliest
    // emission, and its first() is the State.
    QCOMPARE(states.first().first().value<State>(), State::Resolving);
    QCOMPARE(states.last().first().value<State>(), State::Connected);

    server.send(0, "PONG");
    // wait runs the event loop until the next emission or its timeout.
    QVERIFY(pieces.wait());
    QCOMPARE(pieces.first().first().toByteArray(), QByteArray("PONG"));

    // The server ends the conversation: the probe goes idle without a failure.
    QSignalSpy failed(&probe, &ServerProbe::failed);
    // The probe treats RemoteHostClosedError as the normal end, so only the disconnected path runs
    // and makes it idle.
    server.close(0);
    QTRY_COMPARE(probe.state(), State::Idle);
    QCOMPARE(failed.count(), 0);
}

void TestServerInfo::probeRejectsUnusableHosts_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("CR LF and a header") << QByteArray("127.0.0.1\r\nX-Injected: 1");
    QTest::newRow("trailing LF") << QByteArray("127.0.0.1\n");
    QTest::newRow("tab") << QByteArray("127.0.0.1\t");
    // The explicit length 11 keeps the bytes after the zero, which the plain char pointer
    // constructor would stop at.
    QTest::newRow("zero byte") << QByteArray("127.0.0.1\0x", 11);
    QTest::newRow("DEL") << QByteArray("127.0.0.1\x7f");
}

void TestServerInfo::probeRejectsUnusableHosts()
{
    QFETCH(QByteArray, host);
    QVERIFY(!ServerProbe::isUsableHost(host));

    LoopbackServer server;
    QVERIFY(server.isListening());
    ServerProbe probe;
    // A working probe comes first, so the test can show that an unusable host also drops it.
    startWithRequest(probe, "127.0.0.1", server.port(), "first");
    QTRY_COMPARE(server.count(), 1);
    QTRY_COMPARE(server.at(0).received, QByteArray("first"));

    QSignalSpy pieces(&probe, &ServerProbe::pieceReceived);
    // Had this host been accepted, its control bytes would have gone into the request;
    // server.count() staying at one until the next usable probe shows no connection was made.
    startWithRequest(probe, host, server.port(), "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    // Ends at once, like a name that cannot be resolved; the earlier probe is closed.
    QCOMPARE(probe.state(), State::Idle);
    QTRY_VERIFY(server.at(0).closed);
    // Written after the hang-up. pieces stays at zero only if the dropped socket's readyRead no
    // longer reaches the probe.
    server.send(0, "late");

    // The next usable probe is the only other connection the server ever sees.
    startWithRequest(probe, "127.0.0.1", server.port(), "second");
    QTRY_COMPARE(server.count(), 2);
    QTRY_COMPARE(server.at(1).received, QByteArray("second"));
    QCOMPARE(pieces.count(), 0);
}

void TestServerInfo::probeStopClosesConnection()
{
    // The greeting arrives without any request, so pieces.wait has something to catch.
    LoopbackServer server("hello");
    QVERIFY(server.isListening());
    ServerProbe probe;
    QSignalSpy pieces(&probe, &ServerProbe::pieceReceived);
    startWithRequest(probe, "127.0.0.1", server.port(), "x");
    QVERIFY(pieces.wait());
    probe.stop();
    QCOMPARE(probe.state(), State::Idle);
    QTRY_VERIFY(server.at(0).closed);
}

void TestServerInfo::windowSettings()
{
    TForm2& form = *m_form;
    QVERIFY(form.isWindow());
    QCOMPARE(form.parentWidget(), nullptr);
    // A new window is hidden until show is called.
    QVERIFY(!form.isVisible());
    QCOMPARE(form.windowTitle(), QStringLiteral("WEB服务器信息查询"));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what setFixedSize leaves behind.
    QCOMPARE(form.minimumSize(), QSize(370, 302));
    QCOMPARE(form.maximumSize(), QSize(370, 302));
    QVERIFY(!form.testAttribute(Qt::WA_QuitOnClose));
    // Without WA_DeleteOnClose, close only hides the window, and its probe and text survive.
    QVERIFY(!form.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(form.palette().color(QPalette::Window), QColor(230, 230, 230));
    QCOMPARE(form.font().family(), QStringLiteral("宋体"));
    QCOMPARE(form.font().pixelSize(), 12);

    QCOMPARE(form.Label2->text(), QStringLiteral("域 名："));
    QCOMPARE(form.Label2->geometry(), QRect(8, 10, 42, 12));
    QCOMPARE(form.Edit2->geometry(), QRect(61, 6, 168, 20));
    QCOMPARE(form.SpeedButton1->geometry(), QRect(237, 5, 124, 22));
    QCOMPARE(form.ServerInfo->geometry(), QRect(10, 32, 351, 257));
    QCOMPARE(form.SpeedButton1->text(), QStringLiteral("WEB服务器信息"));
    QVERIFY(form.SpeedButton1->autoRaise());
    QVERIFY(form.SpeedButton1->icon().isNull());
    QCOMPARE(form.SpeedButton1->focusPolicy(), Qt::NoFocus);
    QVERIFY(!form.ServerInfo->isReadOnly());
    QVERIFY(!form.ServerInfo->acceptRichText());
    QCOMPARE(form.ServerInfo->lineWrapMode(), QTextEdit::WidgetWidth);
    QCOMPARE(form.ServerInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(form.ServerInfo->toPlainText().isEmpty());
    QCOMPARE(form.ClientSocket1->state(), State::Idle);

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(370, 302));
    // Key clicks move focus only in the active window.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Edit2->setFocus();
    // Tab leaves the box because of tabChangesFocus. The button has NoFocus, so Edit2 and
    // ServerInfo are the only stops, and Tab from the box wraps back to the field.
    QTest::keyClick(form.Edit2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.ServerInfo);
    QTest::keyClick(form.ServerInfo, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.Edit2);
}

void TestServerInfo::requestBytes_data()
{
    QTest::addColumn<QByteArray>("domain");
    QTest::newRow("address") << QByteArray("127.0.0.1");
    QTest::newRow("name") << QByteArray("localhost");
}

void TestServerInfo::requestBytes()
{
    QFETCH(QByteArray, domain);
    LoopbackServer server;
    QVERIFY(server.isListening());
    startProbe(domain, server.port());
    // ServerRequest is built synchronously in the click, before any connection exists.
    QCOMPARE(m_form->ServerRequest, requestFor(domain));
    QTRY_COMPARE(server.count(), 1);
    QTRY_COMPARE(server.at(0).received, requestFor(domain));
    // Sending the request adds nothing to the box; only reply pieces are shown.
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
}

void TestServerInfo::replyPieces_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QString>("shown");

    // CRLF becomes \n, and the entry adds one break of its own at its end, so the closing
    // "\r\n\r\n" shows as three \n.
    QTest::newRow("whole reply in one piece")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nAllow: OPTIONS, GET\r\nContent-Length: 0\r\n\r\n"}
        << QStringLiteral("HTTP/1.1 200 OK\nAllow: OPTIONS, GET\nContent-Length: 0\n\n\n");
    // The first piece has no line end, but its entry closes with a break, so "Ser" and "ver: test"
    // show on separate lines.
    QTest::newRow("split inside a header line")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nSer", "ver: test\r\n\r\n"}
        << QStringLiteral("HTTP/1.1 200 OK\nSer\nver: test\n\n\n");
    // Only abc shows; def after the zero byte is dropped, and next starts a new entry.
    QTest::newRow("zero byte ends the piece")
        << QByteArrayList{QByteArray("abc\0def", 7), "next"} << QStringLiteral("abc\nnext\n");
    QTest::newRow("GBK text") << QByteArrayList{"Server: \xC4\xE3\xBA\xC3"}
                              << QStringLiteral("Server: 你好\n");
    // In "a\rb\nc" the lone CR and the lone LF each end a line, and the entry's own end adds the
    // final \n.
    QTest::newRow("lone CR and lone LF break lines")
        << QByteArrayList{"a\rb\nc"} << QStringLiteral("a\nb\nc\n");
}

void TestServerInfo::replyPieces()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QString, shown);

    LoopbackServer server;
    QVERIFY(server.isListening());
    QSignalSpy reads(m_form->ClientSocket1, &ServerProbe::pieceReceived);
    startProbe("127.0.0.1", server.port());
    QTRY_COMPARE(server.count(), 1);
    QTRY_COMPARE(server.at(0).received, requestFor("127.0.0.1"));
    for (int i = 0; i < pieces.size(); ++i) {
        server.send(0, pieces.at(i));
        // Waiting for each read keeps the pieces apart; sent together, they could arrive and show
        // as one piece.
        QTRY_COMPARE(reads.count(), i + 1);
    }
    // This is compared with no further wait. Each piece is shorter than kStepBytes, and enqueue
    // inserts it at once when nothing is queued and no step is posted.
    QCOMPARE(m_form->ServerInfo->toPlainText(), shown);
    // The program does not hang up after the reply.
    QCOMPARE(m_form->ClientSocket1->state(), State::Connected);
    QVERIFY(!server.at(0).closed);
}

void TestServerInfo::serverClosingKeepsText()
{
    LoopbackServer server("HTTP/1.1 400 Bad Request\r\n");
    QVERIFY(server.isListening());
    QSignalSpy failed(m_form->ClientSocket1, &ServerProbe::failed);
    startProbe("127.0.0.1", server.port());
    // The greeting's CRLF gives one \n, and the end of the entry gives the second.
    QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("HTTP/1.1 400 Bad Request\n\n"));
    server.close(0);
    QTRY_COMPARE(m_form->ClientSocket1->state(), State::Idle);
    QCOMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("HTTP/1.1 400 Bad Request\n\n"));
    // A hang-up by the server is not reported as a failure.
    QCOMPARE(failed.count(), 0);
}

void TestServerInfo::refusedConnectionShowsNothing_data()
{
    QTest::addColumn<QByteArray>("domain");
    // Every row ends in exactly one failed signal, from the lookup or from the refused connection.
    QTest::newRow("nobody listens") << QByteArray("127.0.0.1");
    QTest::newRow("unknown name") << QByteArray("no-such-host.invalid");
    QTest::newRow("name with a port") << QByteArray("127.0.0.1:80");
    QTest::newRow("whole URL") << QByteArray("http://127.0.0.1/");
}

void TestServerInfo::refusedConnectionShowsNothing()
{
    QFETCH(QByteArray, domain);
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    // This old text shows that the click clears the box before anything arrives.
    m_form->ServerInfo->setPlainText(QStringLiteral("old reply"));
    QSignalSpy failed(m_form->ClientSocket1, &ServerProbe::failed);
    startProbe(domain, port);
    // Checked right after the click, because the clear happens synchronously.
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(m_form->ClientSocket1->state(), State::Idle);
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
}

void TestServerInfo::probeNeverConnectsOverIpv6()
{
    // A host with only an IPv6 address has no first IPv4 address: nothing to connect to, even
    // though a server listens there.
    QTcpServer ipv6Server;
    if (!ipv6Server.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback on this machine");
    QSignalSpy failed(m_form->ClientSocket1, &ServerProbe::failed);
    startProbe("::1", ipv6Server.serverPort());
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(m_form->ClientSocket1->state(), State::Idle);
    // No pending connection shows that ::1 was never even tried.
    QVERIFY(!ipv6Server.hasPendingConnections());
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
}

void TestServerInfo::secondProbeShowsOnlyItsReply_data()
{
    QTest::addColumn<QByteArray>("firstDomain");
    QTest::addColumn<bool>("waitForFirstReply");
    QTest::newRow("first still connecting") << QByteArray("127.0.0.1") << false;
    // localhost needs a lookup, so the first probe is still Resolving when the second starts.
    QTest::newRow("first still resolving") << QByteArray("localhost") << false;
    // The abandoned lookup's answer must neither fail nor touch the second probe; start aborts it
    // and raises the probe counter.
    QTest::newRow("first lookup failing later") << QByteArray("no-such-host.invalid") << false;
    QTest::newRow("first connected and answering") << QByteArray("127.0.0.1") << true;
}

void TestServerInfo::secondProbeShowsOnlyItsReply()
{
    QFETCH(QByteArray, firstDomain);
    QFETCH(bool, waitForFirstReply);

    // The first server greets every connection at once, so a probe left alive would show it.
    LoopbackServer first("FIRST\r\n");
    LoopbackServer second;
    QVERIFY(first.isListening() && second.isListening());

    // Right after start the state is Resolving, so the rows without waiting catch the first probe
    // before it connects.
    startProbe(firstDomain, first.port());
    if (waitForFirstReply)
        QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("FIRST\n\n"));
    else
        QVERIFY(m_form->ClientSocket1->state() != State::Connected);

    startProbe("127.0.0.1", second.port());
    // The second click clears the box synchronously, even of FIRST.
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
    for (int i = 0; i < first.count(); ++i) {
        // Only connections whose socket still exists are written to; LATE must never show.
        if (first.at(i).socket)
            first.send(i, "LATE\r\n");
    }
    QTRY_COMPARE(second.count(), 1);
    QTRY_COMPARE(second.at(0).received, requestFor("127.0.0.1"));
    second.send(0, "SECOND\r\n");
    QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("SECOND\n\n"));
    // Whatever the first probe reached is hung up, so nothing of it can come any more.
    QTRY_VERIFY(allClosed(first));
    QCOMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("SECOND\n\n"));
    // The second probe stays connected, because the program never hangs up after a reply.
    QCOMPARE(m_form->ClientSocket1->state(), State::Connected);
}

void TestServerInfo::emptyDomainEndsEarlierProbe()
{
    LoopbackServer server("reply");
    QVERIFY(server.isListening());
    startProbe("127.0.0.1", server.port());
    // "reply" has no line end, so the entry's closing break is its only \n.
    QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("reply\n"));

    // start drops the earlier socket before it rejects the empty host, so the first connection is
    // hung up.
    startProbe("", server.port());
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
    QCOMPARE(m_form->ClientSocket1->state(), State::Idle);
    QTRY_VERIFY(server.at(0).closed);
    // An empty host never connects, so no second connection appears.
    QCOMPARE(server.count(), 1);
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
}

void TestServerInfo::controlCharactersNeverReachTheRequest_data()
{
    QTest::addColumn<QString>("domain");
    QTest::newRow("CR LF and a header") << QStringLiteral("127.0.0.1\r\nX-Injected: 1");
    QTest::newRow("LF only") << QStringLiteral("127.0.0.1\nX-Injected: 1");
    QTest::newRow("CR only") << QStringLiteral("127.0.0.1\r");
    QTest::newRow("other control character") << QStringLiteral("127.0.0.1\x01");
}

void TestServerInfo::controlCharactersNeverReachTheRequest()
{
    QFETCH(QString, domain);
    LoopbackServer server;
    QVERIFY(server.isListening());
    m_form->setProbePort(server.port());
    m_form->Edit2->setText(domain);
    // This confirms the field kept the control characters, so the click really passes them on.
    QCOMPARE(m_form->Edit2->text(), domain);
    m_form->SpeedButton1Click();
    // Such a text cannot be a host name: the probe ends as if the lookup had failed.
    QCOMPARE(m_form->ClientSocket1->state(), State::Idle);
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());

    // A usable name afterwards is the first and only connection the server sees.
    startProbe("127.0.0.1", server.port());
    QTRY_COMPARE(server.count(), 1);
    QTRY_COMPARE(server.at(0).received, requestFor("127.0.0.1"));
}

void TestServerInfo::userTextStaysAndNextPieceStartsNewLine()
{
    LoopbackServer server;
    QVERIFY(server.isListening());
    // Shown, so that the typed keys reach the box.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    startProbe("127.0.0.1", server.port());
    QTRY_COMPARE(server.count(), 1);
    server.send(0, "one");
    QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("one\n"));

    m_form->ServerInfo->moveCursor(QTextCursor::End);
    // The typed text ends the document without a line break.
    QTest::keyClicks(m_form->ServerInfo, "my note");
    QCOMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("one\nmy note"));

    server.send(0, "two");
    // The new entry starts with an inserted \n, because the cursor at the end is not at the start
    // of a block.
    QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("one\nmy note\ntwo\n"));
}

void TestServerInfo::hideAndShowKeepReplyAndRefreshDomain()
{
    LoopbackServer server;
    QVERIFY(server.isListening());
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("example.com")); // the design-time sample
    m_mainDomain->setText(QStringLiteral("127.0.0.1"));
    m_form->setProbePort(server.port());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // show sends a non-spontaneous show event, so FormShow has copied the main field.
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("127.0.0.1"));

    m_form->SpeedButton1Click();
    QTRY_COMPARE(server.count(), 1);
    QTRY_COMPARE(server.at(0).received, requestFor("127.0.0.1"));
    server.send(0, "before");
    QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("before\n"));

    // close returns true and only hides the window, since WA_DeleteOnClose is off.
    QVERIFY(m_form->close());
    QVERIFY(!m_form->isVisible());
    // The probe goes on while the window is hidden.
    server.send(0, "while hidden");
    // The feed still inserts text while the window is hidden.
    QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("before\nwhile hidden\n"));
    QVERIFY(!server.at(0).closed);

    m_mainDomain->setText(QStringLiteral("other.example"));
    m_form->show();
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("other.example"));
    QCOMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("before\nwhile hidden\n"));

    // Shown again while visible: no refresh.
    m_mainDomain->setText(QStringLiteral("third.example"));
    // Calling show on a window that is already visible sends no show event, so FormShow does not
    // run.
    m_form->show();
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("other.example"));
    // Restored from minimised: it was never hidden, so no refresh either.
    m_form->showMinimized();
    QTRY_VERIFY(m_form->isMinimized());
    // The restore's show event is spontaneous, so showEvent skips FormShow.
    m_form->showNormal();
    QTRY_VERIFY(!m_form->isMinimized());
    QCOMPARE(m_form->Edit2->text(), QStringLiteral("other.example"));

    // An empty main field is copied too.
    m_form->hide();
    m_mainDomain->clear();
    m_form->show();
    // FormShow copies the main field even when it is empty.
    QCOMPARE(m_form->Edit2->text(), QString());
}

void TestServerInfo::enterInDomainFieldStartsProbe_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("starts");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    // Space passes through the filter without starting anything.
    QTest::newRow("other key") << int(Qt::Key_Space) << false;
}

void TestServerInfo::enterInDomainFieldStartsProbe()
{
    QFETCH(int, key);
    QFETCH(bool, starts);

    LoopbackServer server;
    QVERIFY(server.isListening());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->setProbePort(server.port());
    // A started probe clears this text, so when it is still there, no probe was started.
    m_form->ServerInfo->setPlainText(QStringLiteral("old"));
    QSignalSpy returnPressed(m_form->Edit2, &QLineEdit::returnPressed);

    // keyClick sends press and release to Edit2; the event filter sees the press before the field
    // does.
    QTest::keyClick(m_form->Edit2, Qt::Key(key));
    if (!starts) {
        QCOMPARE(m_form->ClientSocket1->state(), State::Idle);
        QCOMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("old"));
        return;
    }
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
    QTRY_COMPARE(server.count(), 1);
    QTRY_COMPARE(server.at(0).received, requestFor("127.0.0.1"));
    // The field still got the key.
    QCOMPARE(returnPressed.count(), 1);
}

void TestServerInfo::destroyingWindowClosesConnection()
{
    LoopbackServer server("hi");
    QVERIFY(server.isListening());
    startProbe("127.0.0.1", server.port());
    QTRY_COMPARE(m_form->ServerInfo->toPlainText(), QStringLiteral("hi\n"));
    // Deleting the window deletes its child probe, whose destructor aborts the socket.
    m_form.reset();
    QTRY_VERIFY(server.at(0).closed);
}

// Past 1 MiB the box says the rest was not shown and the probe hangs up; no shown line is longer
// than the box can lay out quickly.
void TestServerInfo::longReplyIsCutAndProbeHangsUp()
{
    LoopbackServer server;
    QVERIFY(server.isListening());
    startProbe("127.0.0.1", server.port());
    QTRY_COMPARE(server.count(), 1);
    QByteArray reply;
    // Half the limit again, in 37-character runs with no line breaks, so only kLineChars breaks
    // the shown lines.
    while (reply.size() < ReplyFeed::kShownReplyBytes * 3 / 2)
        reply += "0123456789abcdefghijklmnopqrstuvwxyz ";
    server.send(0, reply);

    // The note is an entry of its own, so it also ends with a break.
    const QString note = ReplyFeed::truncatedNote() + QLatin1Char('\n');
    // A long timeout, because 1 MiB goes in at kStepBytes per loop turn: 512 turns at the least.
    QTRY_VERIFY_WITH_TIMEOUT(m_form->ServerInfo->toPlainText().endsWith(note), 20000);
    // addPiece returned false at the limit, so the window called stop and the probe hung up.
    QTRY_VERIFY(server.at(0).closed);
    QCOMPARE(m_form->ClientSocket1->state(), State::Idle);
    const QString shown = m_form->ServerInfo->toPlainText();
    for (const QString& line : shown.split(QLatin1Char('\n')))
        QVERIFY(line.size() <= ReplyFeed::kLineChars);
    // Line breaks are all the feed adds besides the note, so removing every \n leaves exactly the
    // first kShownReplyBytes bytes followed by the note. For ASCII, fromLatin1 matches the GBK
    // decoding.
    QCOMPARE(QString(shown).remove(QLatin1Char('\n')),
             QString::fromLatin1(reply.left(ReplyFeed::kShownReplyBytes)) + note.chopped(1));
}

// A big piece goes into the box a slice at a time: the event loop runs before it is all in.
void TestServerInfo::bigPieceLeavesWindowResponsive()
{
    QByteArray piece;
    // Each line is 20 bytes including CRLF, far below kLineChars, so no forced breaks appear.
    while (piece.size() < 512 * 1024)
        piece += "Header-Line: value\r\n";
    // Each CRLF becomes one \n, and the single entry adds a final \n.
    QString expected =
        QString::fromLatin1(piece).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    expected += QLatin1Char('\n');

    qsizetype shownAtFirstTurn = -1;
    // Queued before the read, this timer runs ahead of the step that the read posts. It records
    // what the box held after the first, synchronous slice.
    QTimer::singleShot(0, m_form.get(),
                       [&] { shownAtFirstTurn = m_form->ServerInfo->toPlainText().size(); });
    // Called directly, without a probe. enqueue inserts the first slice at once and posts the
    // rest.
    m_form->ClientSocket1Read(piece);
    QTRY_COMPARE_WITH_TIMEOUT(m_form->ServerInfo->toPlainText(), expected, 20000);
    QVERIFY(shownAtFirstTurn >= 0);
    // Less than the whole text means the insertion was spread over several loop turns.
    QVERIFY(shownAtFirstTurn < expected.size());
}

void TestServerInfo::newProbeDropsTextStillWaiting()
{
    // 256 KiB in one piece: only the first kStepBytes slice is in the box after the call.
    m_form->ClientSocket1Read(QByteArray(256 * 1024, 'x'));
    QVERIFY(m_form->ServerInfo->toPlainText().size() < 256 * 1024);
    // An empty domain still clears the box and resets the feed, which empties its queue.
    startProbe("", 80);
    // The step that is still posted gets its turn here; with the queue empty, it inserts nothing.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QVERIFY(m_form->ServerInfo->toPlainText().isEmpty());
}

QTEST_MAIN(TestServerInfo)
#include "test_server_info.moc"
