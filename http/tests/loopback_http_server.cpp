#include "http/tests/loopback_http_server.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

// One piece with no pause, so send() writes the bytes at once when the reply is taken.
ScriptedReply ScriptedReply::raw(QByteArray bytes, After after)
{
    ScriptedReply reply;
    reply.pieces.append({std::chrono::milliseconds(0), std::move(bytes)});
    reply.after = after;
    return reply;
}

// The length comes from body.size(): body "abc" gives "Content-Length: 3\r\n", then extraHeaders,
// then the empty line and the body.
ScriptedReply ScriptedReply::ok(const QByteArray& body, const QByteArray& extraHeaders, After after)
{
    return raw("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
                   extraHeaders + "\r\n" + body,
               after);
}

// With no pieces and hold set, finishReply() returns at once and leaves the connection busy for
// good.
ScriptedReply ScriptedReply::neverAnswer()
{
    ScriptedReply reply;
    reply.hold = true;
    return reply;
}

// With no pieces, send() goes straight to finishReply(), which closes the connection.
ScriptedReply ScriptedReply::closeWithoutAnswer()
{
    ScriptedReply reply;
    reply.after = After::Close;
    return reply;
}

ScriptedReply& ScriptedReply::then(std::chrono::milliseconds pause, QByteArray bytes)
{
    pieces.append({pause, std::move(bytes)});
    return *this;
}

struct LoopbackHttpServer::Shared
{
    mutable QMutex mutex;
    mutable QWaitCondition changed;
    std::deque<ScriptedReply> queue;
    std::optional<ScriptedReply> fallback;
    QList<QByteArray> requests;
    int accepted = 0;
    int peerClosed = 0;
    quint16 port = 0;
    bool started = false;
    bool listening = false;

    // A queued reply is moved out and used once. The fallback is copied, so it serves every later
    // request.
    ScriptedReply takeReply()
    {
        QMutexLocker lock(&mutex);
        if (!queue.empty()) {
            ScriptedReply reply = std::move(queue.front());
            queue.pop_front();
            return reply;
        }
        if (fallback) {
            return *fallback;
        }
        return ScriptedReply::raw("HTTP/1.1 500 Unscripted\r\nContent-Length: 0\r\n\r\n");
    }

    // Waking every waiter under the lock makes each waitUntil() check its condition again after
    // any change.
    template <typename Change> void update(Change change)
    {
        QMutexLocker lock(&mutex);
        change();
        changed.wakeAll();
    }

    // The loop is needed because a wake may come from an unrelated change. On timeout, done() is
    // checked once more, so a change that lands at the deadline still counts.
    template <typename Done> bool waitUntil(std::chrono::milliseconds limit, Done done) const
    {
        QDeadlineTimer deadline(limit);
        QMutexLocker lock(&mutex);
        while (!done()) {
            if (!changed.wait(&mutex, deadline)) {
                return done();
            }
        }
        return true;
    }
};

// Lives in the server thread; owns the listening socket and every connection.
class LoopbackHttpServer::Worker final : public QObject
{
public:
    Worker(std::shared_ptr<Shared> shared, quint16 port) : m_shared(std::move(shared)), m_port(port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Worker::accept);
    }

    // Disconnecting first also keeps closed() from running during abort(). closed() would erase
    // entries from the map that is being iterated here.
    ~Worker() override
    {
        // Closing here keeps the peer-close count honest: these closes are ours.
        for (auto& [socket, connection] : m_connections) {
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
        }
    }

    // Port 0 lets the system choose one; port() reads the port actually bound.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, m_port); }
    quint16 port() const { return m_server.serverPort(); }

private:
    // busy is set from taking a reply until finishReply() frees it. closedByUs is set before the
    // server's own close, so closed() does not count that close. feeding holds the bytesWritten
    // link while a feed runs.
    struct Connection
    {
        QByteArray buffer;
        QList<QByteArray> waiting; // complete requests not yet answered
        bool busy = false;
        bool closedByUs = false;
        QMetaObject::Connection feeding;
    };

    // Bytes of a fed reply waiting in the socket; the feed is asked for more below this.
    static constexpr qint64 kFeedBuffer = 1024 * 1024;

    // The loop takes every pending socket. Bytes that arrived before readyRead was connected are
    // read at once, since no signal would come for them.
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_connections.emplace(socket, Connection{});
            m_shared->update([this] { ++m_shared->accepted; });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { closed(socket); });
            if (socket->bytesAvailable() > 0) {
                read(socket);
            }
        }
    }

    // Each request ends at its first CRLFCRLF. A buffer "GET /a ...\r\n\r\nGET /b" yields one
    // request and keeps "GET /b" until more bytes come.
    void read(QTcpSocket* socket)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end()) {
            return;
        }
        Connection& connection = it->second;
        connection.buffer += socket->readAll();
        qsizetype end;
        while ((end = connection.buffer.indexOf("\r\n\r\n")) >= 0) {
            QByteArray request = connection.buffer.left(end + 4);
            connection.buffer.remove(0, end + 4);
            m_shared->update([&] { m_shared->requests.append(request); });
            connection.waiting.append(std::move(request));
        }
        answerNext(socket);
    }

    // Requests that come while a reply is in progress stay queued in order; finishReply() calls
    // back here to answer the next one.
    void answerNext(QTcpSocket* socket)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end() || it->second.busy || it->second.waiting.isEmpty()) {
            return;
        }
        it->second.waiting.removeFirst();
        it->second.busy = true;
        send(socket, std::make_shared<ScriptedReply>(m_shared->takeReply()), 0);
    }

    // Runs recursively, one piece per call. The shared_ptr keeps the reply alive across timers.
    // The lambda checks the map again, because the connection may close during a pause. The socket
    // as timer context drops the timer if the socket is deleted.
    void send(QTcpSocket* socket, std::shared_ptr<ScriptedReply> reply, qsizetype index)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end()) {
            return;
        }
        if (index < reply->pieces.size()) {
            const ScriptedReply::Piece& piece = reply->pieces.at(index);
            auto sendPiece = [this, socket, reply, index] {
                if (m_connections.count(socket) == 0) {
                    return;
                }
                socket->write(reply->pieces.at(index).bytes);
                send(socket, reply, index + 1);
            };
            if (piece.pauseBefore.count() > 0) {
                QTimer::singleShot(piece.pauseBefore, socket, sendPiece);
            } else {
                sendPiece();
            }
            return;
        }
        if (reply->feed) {
            feed(socket, std::move(reply));
            return;
        }
        finishReply(socket, *reply);
    }

    // topUp writes until 1 MiB is queued and runs again on each bytesWritten. With 256 KiB from
    // the feed and nothing flushed, it writes four times and then stops. An empty result unhooks
    // it and finishes the reply.
    void feed(QTcpSocket* socket, std::shared_ptr<ScriptedReply> reply)
    {
        auto topUp = [this, socket, reply] {
            const auto it = m_connections.find(socket);
            if (it == m_connections.end()) {
                return;
            }
            while (socket->bytesToWrite() < kFeedBuffer) {
                const QByteArray more = reply->feed();
                if (more.isEmpty()) {
                    disconnect(std::exchange(it->second.feeding, {}));
                    finishReply(socket, *reply);
                    return;
                }
                socket->write(more);
            }
        };
        m_connections[socket].feeding = connect(socket, &QTcpSocket::bytesWritten, this, topUp);
        topUp();
    }

    // A held reply leaves busy set, so later requests on this socket wait forever. A closing reply
    // marks closedByUs before the graceful close.
    void finishReply(QTcpSocket* socket, const ScriptedReply& reply)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end()) {
            return;
        }
        if (reply.hold) {
            return; // stays busy: no further request is answered on this connection
        }
        if (reply.after == ScriptedReply::After::Close) {
            it->second.closedByUs = true;
            socket->disconnectFromHost();
            return;
        }
        it->second.busy = false;
        answerNext(socket);
    }

    // deleteLater is used because this runs inside the socket's own disconnected signal.
    void closed(QTcpSocket* socket)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end()) {
            return;
        }
        if (!it->second.closedByUs) {
            m_shared->update([this] { ++m_shared->peerClosed; });
        }
        m_connections.erase(it);
        disconnect(socket, nullptr, this, nullptr);
        socket->deleteLater();
    }

    std::shared_ptr<Shared> m_shared;
    quint16 m_port;
    QTcpServer m_server;
    std::unordered_map<QTcpSocket*, Connection> m_connections;
};

class LoopbackHttpServer::Thread final : public QThread
{
public:
    Thread(std::shared_ptr<Shared> shared, quint16 port) : m_shared(std::move(shared)), m_port(port)
    {
    }

protected:
    // The Worker is created here, so its server and sockets belong to this thread. started is set
    // even when listening fails, so the waiting constructor wakes up. exec() only runs when the
    // server listens.
    void run() override
    {
        Worker worker(m_shared, m_port);
        const bool listening = worker.listen();
        const quint16 port = worker.port();
        m_shared->update([&] {
            m_shared->listening = listening;
            m_shared->port = port;
            m_shared->started = true;
        });
        if (listening) {
            exec();
        }
    }

private:
    std::shared_ptr<Shared> m_shared;
    quint16 m_port;
};

// The one-hour wait only bounds a thread that never starts. On failure, the thread has already
// returned from run(), so wait() joins it before the throw.
LoopbackHttpServer::LoopbackHttpServer(quint16 port)
    : m_shared(std::make_shared<Shared>()), m_thread(std::make_unique<Thread>(m_shared, port))
{
    m_thread->setObjectName(QStringLiteral("loopback_http_server"));
    m_thread->start();
    m_shared->waitUntil(std::chrono::hours(1), [this] { return m_shared->started; });
    if (!m_shared->listening) {
        m_thread->wait();
        throw std::runtime_error("loopback server cannot listen on 127.0.0.1:" +
                                 std::to_string(port));
    }
}

// quit() ends exec(), and run() returns, destroying the Worker in its own thread. That closes the
// remaining sockets.
LoopbackHttpServer::~LoopbackHttpServer()
{
    m_thread->quit();
    m_thread->wait();
}

quint16 LoopbackHttpServer::port() const
{
    // The lock is needed because the server thread writes port.
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->port;
}

QByteArray LoopbackHttpServer::baseUrl() const
{
    return "http://" + hostHeader();
}

QByteArray LoopbackHttpServer::hostHeader() const
{
    return "127.0.0.1:" + QByteArray::number(port());
}

// Fills in this server's host header, so tests compare against the bytes the client would send
// here.
QByteArray LoopbackHttpServer::expectedRequest(const QByteArray& target,
                                               const QByteArray& cookie) const
{
    return ::expectedRequest(target, hostHeader(), cookie);
}

void LoopbackHttpServer::enqueue(ScriptedReply reply)
{
    m_shared->update([&] { m_shared->queue.push_back(std::move(reply)); });
}

void LoopbackHttpServer::setDefaultReply(ScriptedReply reply)
{
    m_shared->update([&] { m_shared->fallback = std::move(reply); });
}

int LoopbackHttpServer::pendingReplies() const
{
    QMutexLocker lock(&m_shared->mutex);
    return int(m_shared->queue.size());
}

QList<QByteArray> LoopbackHttpServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests;
}

QByteArray LoopbackHttpServer::request(int index) const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests.value(index);
}

int LoopbackHttpServer::requestCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return int(m_shared->requests.size());
}

bool LoopbackHttpServer::waitForRequests(int count, std::chrono::milliseconds limit) const
{
    return m_shared->waitUntil(limit, [&] { return m_shared->requests.size() >= count; });
}

int LoopbackHttpServer::acceptedConnections() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->accepted;
}

int LoopbackHttpServer::peerClosedConnections() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->peerClosed;
}

bool LoopbackHttpServer::waitForPeerClosed(int count, std::chrono::milliseconds limit) const
{
    return m_shared->waitUntil(limit, [&] { return m_shared->peerClosed >= count; });
}

// Keeps the header order of HttpClient's buildRequest. The Cookie line appears only for a
// non-empty cookie, matching the client, which leaves it out when the jar gives nothing.
QByteArray expectedRequest(const QByteArray& target, const QByteArray& hostHeader,
                           const QByteArray& cookie)
{
    return "GET " + target +
           " HTTP/1.1\r\n"
           "Content-Type: text/html\r\n"
           "Host: " +
           hostHeader +
           "\r\n"
           "Accept: text/html, */*\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
           (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n") + "\r\n";
}

// Binds port 0 to learn a free port, then closes it, so a connection to that port finds no
// listener. Returns 0 when nothing could be bound.
quint16 refusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QByteArray refusedBaseUrl()
{
    return "http://127.0.0.1:" + QByteArray::number(refusedPort());
}
