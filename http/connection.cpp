/*
 * Drives one TCP socket per request for the HTTP client, reporting socket events to the current
 * Listener. send reuses the kept socket when it fits, or drops it and opens a new one. Socket
 * handlers ignore signals from sockets that are no longer current. A reused socket that closes or
 * fails before any answer byte is retired, and the request is sent once more on a new socket.
 * Retired sockets are deleted later by releaseRetired or release.
 */
#include "http/connection.h"

#include "http/failure_texts.h"
#include "http/limits.h"

#include <QNetworkProxy>
#include <QObject>
#include <QTcpSocket>

#include <utility>

namespace http_detail {

Connection::~Connection()
{
    release(false);
}

void Connection::send(const QByteArray& host, quint16 port, const QByteArray& request,
                      Listener& listener)
{
    m_listener = &listener;
    m_request = request;
    m_reused = false;
    m_gotByte = false;
    m_retried = false;
    // Reuse needs an open socket to the same host and port with no unread bytes; leftover bytes
    // would be taken as the start of this answer.
    const bool reusable = m_socket && m_open &&
                          m_socket->state() == QAbstractSocket::ConnectedState && m_host == host &&
                          m_port == port && m_socket->bytesAvailable() == 0;
    if (reusable) {
        m_reused = true;
        // The listener hears of the send before the write, as on a new connection in onConnected.
        listener.requestSent();
        m_socket->write(request);
    } else {
        drop();
        open(host, port);
    }
}

bool Connection::isOpen() const
{
    return m_open && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Connection::open(const QByteArray& host, quint16 port)
{
    auto* s = new QTcpSocket;
    m_socket = s;
    m_host = host;
    m_port = port;
    m_open = false;
    s->setProxy(QNetworkProxy::NoProxy);
    // Bounds how much the socket buffers ahead of readAll.
    s->setReadBufferSize(http_limits::kSocketReadBytes);
    QObject::connect(s, &QTcpSocket::connected, m_context, [this, s] {
        // The guard drops signals from a socket that has since been replaced or retired.
        if (s == m_socket) {
            onConnected();
        }
    });
    QObject::connect(s, &QTcpSocket::readyRead, m_context, [this, s] {
        if (s == m_socket) {
            onReadyRead();
        }
    });
    QObject::connect(s, &QTcpSocket::disconnected, m_context, [this, s] {
        if (s == m_socket) {
            onClosed();
        }
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, m_context,
                     [this, s](QAbstractSocket::SocketError error) {
                         if (s == m_socket) {
                             onError(error);
                         }
                     });
    s->connectToHost(QString::fromLatin1(host), port);
}

void Connection::drop()
{
    if (m_socket) {
        // Disconnected first, so that the signals abort may emit reach no handler while the socket
        // is being deleted.
        QObject::disconnect(m_socket, nullptr, m_context, nullptr);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    m_open = false;
}

void Connection::releaseRetired()
{
    // The list is emptied before the deletes, so it never holds deleted sockets.
    for (QTcpSocket* s : std::exchange(m_retired, {})) {
        s->abort();
        delete s;
    }
}

void Connection::release(bool deferred)
{
    auto release = [&](QTcpSocket* s) {
        QObject::disconnect(s, nullptr, m_context, nullptr);
        s->abort();
        // deleteLater lets an emission from this same socket finish before the object goes away.
        if (deferred) {
            s->deleteLater();
        } else {
            delete s;
        }
    };
    if (m_socket) {
        release(std::exchange(m_socket, nullptr));
    }
    for (QTcpSocket* s : std::exchange(m_retired, {})) {
        release(s);
    }
    m_open = false;
}

// The server dropped the kept connection just as it was used: the same request on a new one.
void Connection::retry()
{
    // With m_retried set, mayRetry is false from here on, so a request is retried at most once.
    m_retried = true;
    m_reused = false;
    QObject::disconnect(m_socket, nullptr, m_context, nullptr);
    // Retired instead of deleted, since retry runs inside that socket's own signal.
    m_retired.push_back(std::exchange(m_socket, nullptr));
    open(m_host, m_port);
}

void Connection::onConnected()
{
    m_open = true;
    // The request ended before the connection was made: the socket stays open, but nothing is
    // sent.
    if (!m_listener) {
        return;
    }
    m_listener->requestSent();
    m_socket->write(m_request);
}

void Connection::onReadyRead()
{
    if (!m_listener) {
        return; // an idle connection with data waiting is not reused
    }
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty()) {
        return;
    }
    m_gotByte = true;
    m_listener->received(data);
}

void Connection::onClosed()
{
    m_open = false;
    if (!m_listener) {
        return;
    }
    // Bytes that arrived before the close are passed on first; if the listener reports the request
    // ended, nothing more is done.
    if (m_socket->bytesAvailable() > 0) {
        const QByteArray rest = m_socket->readAll();
        m_gotByte = true;
        if (!m_listener->received(rest)) {
            return;
        }
    }
    // A retry is only made for a reused socket with no answer byte yet and no earlier retry, as
    // mayRetry checks.
    if (mayRetry()) {
        retry();
        return;
    }
    m_listener->closed();
}

void Connection::onError(QAbstractSocket::SocketError error)
{
    // A remote close arrives as an error too and is handled as a close, so it can still be
    // retried.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    // A temporary error neither ends nor fails the request.
    if (error == QAbstractSocket::TemporaryError) {
        return;
    }
    m_open = false;
    if (!m_listener) {
        return;
    }
    if (mayRetry()) {
        retry();
        return;
    }
    m_listener->failed(socketErrorText(error, m_socket->errorString()));
}

} // namespace http_detail
