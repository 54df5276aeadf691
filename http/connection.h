#pragma once

// The HTTP client's connection: one TCP socket to a server, kept open between requests while the
// server allows it and reused by the next request to the same server; when a kept connection
// turns out to be dead before the first byte of the answer, the request is sent once more on a new
// one. Sockets are deleted only outside their own signal emissions.

#include <QAbstractSocket>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

class QObject;
class QTcpSocket;

namespace http_detail {

class Connection final
{
public:
    // Receives what happens to the request in flight, from inside the socket's signals.
    class Listener
    {
    public:
        virtual void requestSent() = 0;
        // Bytes of the answer. Returns false when the request has ended or the client is gone;
        // then the connection touches nothing more.
        virtual bool received(QByteArrayView data) = 0;
        // The server closed the connection, or a socket error; the request ends with it.
        virtual void closed() = 0;
        virtual void failed(const QString& message) = 0;

    protected:
        ~Listener() = default;
    };

    // Socket signals are connected with context as their receiver.
    explicit Connection(QObject* context) : m_context(context) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the request over the kept connection when it goes to the same server and has nothing
    // unread waiting, else over a new connection; listener hears of it until endRequest().
    void send(const QByteArray& host, quint16 port, const QByteArray& request, Listener& listener);
    void endRequest() { m_listener = nullptr; }

    // Still connected, as far as the socket knows.
    bool isOpen() const;
    // Closes and deletes the socket; only outside its signal emissions.
    void drop();
    // Deletes the sockets left behind by a retry; only outside their signal emissions.
    void releaseRetired();
    // For the client's destructor: aborts every socket; deferred deletes them later, for when
    // this may run inside one of their signals.
    void release(bool deferred);

private:
    void open(const QByteArray& host, quint16 port);
    void retry();
    bool mayRetry() const { return m_reused && !m_gotByte && !m_retried; }
    void onConnected();
    void onReadyRead();
    void onClosed();
    void onError(QAbstractSocket::SocketError error);

    QObject* m_context;
    QTcpSocket* m_socket = nullptr; // no parent
    QByteArray m_host;
    quint16 m_port = 0;
    bool m_open = false;
    std::vector<QTcpSocket*> m_retired;

    // The request in flight.
    Listener* m_listener = nullptr;
    QByteArray m_request;
    bool m_reused = false;
    bool m_gotByte = false;
    bool m_retried = false;
};

} // namespace http_detail
