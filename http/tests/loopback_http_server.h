#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>

// One scripted answer of the loopback server to one request.
struct ScriptedReply
{
    struct Piece
    {
        std::chrono::milliseconds pauseBefore{0};
        QByteArray bytes;
    };
    enum class After
    {
        KeepOpen, // the connection waits for the next request
        Close     // graceful close once the pieces are sent
    };

    QList<Piece> pieces; // sent in order, each after its pause
    // After the pieces: more bytes, asked for whenever the connection has sent most of what it
    // had, until it returns none (then `after` and `hold` apply) or the client hangs up. Called
    // in the server's thread.
    std::function<QByteArray()> feed;
    After after = After::KeepOpen;
    bool hold = false; // after the pieces, take no further request and keep the connection open

    // Bytes sent as they are, with no framing added.
    static ScriptedReply raw(QByteArray bytes, After after = After::KeepOpen);
    // "HTTP/1.1 200 OK" with a Content-Length and the given extra header lines (each ending in CR
    // LF).
    static ScriptedReply ok(const QByteArray& body, const QByteArray& extraHeaders = {},
                            After after = After::KeepOpen);
    // Takes the request and sends nothing; the connection stays open until the client closes it.
    static ScriptedReply neverAnswer();
    // Takes the request and closes the connection without a byte.
    static ScriptedReply closeWithoutAnswer();

    // Adds a piece sent after a pause; chainable.
    ScriptedReply& then(std::chrono::milliseconds pause, QByteArray bytes);
};

// A tiny scripted HTTP server on 127.0.0.1 (port from the system) that runs in a thread of its
// own, so that a blocking client on the test's thread can talk to it. Replies are taken from one
// queue in the order the requests arrive, whatever connection carries them; a request ends at its
// empty line. All accessors may be called from any thread.
class LoopbackHttpServer final
{
public:
    // Listening when it returns; throws std::runtime_error when the port cannot be bound.
    explicit LoopbackHttpServer(quint16 port = 0);
    ~LoopbackHttpServer(); // closes every connection and stops the thread

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    quint16 port() const;
    QByteArray baseUrl() const;    // "http://127.0.0.1:<port>", no trailing slash
    QByteArray hostHeader() const; // "127.0.0.1:<port>", as the client names this server
    // The request the HTTP client sends to this server for target (see expectedRequest below).
    QByteArray expectedRequest(const QByteArray& target, const QByteArray& cookie = {}) const;

    void enqueue(ScriptedReply reply);
    // Used once the queue is empty; without one such a request gets "HTTP/1.1 500 Unscripted".
    void setDefaultReply(ScriptedReply reply);
    int pendingReplies() const;

    QList<QByteArray> requests() const; // exact bytes of each complete request so far
    QByteArray request(int index) const;
    int requestCount() const;
    bool waitForRequests(int count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    int acceptedConnections() const;
    // Connections that the client side closed (not counting those the server closed itself).
    int peerClosedConnections() const;
    bool waitForPeerClosed(int count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct Shared;
    class Worker;
    class Thread;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Thread> m_thread;
};

// The exact bytes of the HTTP client's GET: the request line, Content-Type, Host, Accept and
// User-Agent in this order, a Cookie line when cookie is not empty, then the empty line.
QByteArray expectedRequest(const QByteArray& target, const QByteArray& hostHeader,
                           const QByteArray& cookie = {});

// A port on 127.0.0.1 that nothing listens on: bound a moment ago, then released. 0 when none
// could be bound.
quint16 refusedPort();
// "http://127.0.0.1:<refusedPort()>", no trailing slash: a connection to it is refused.
QByteArray refusedBaseUrl();
