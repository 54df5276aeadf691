/*
 * Listens on a free loopback port and keeps one record per accepted connection, filled by that
 * socket's own signals. Tests read the records through count and at, and drive each connection
 * through send and close by its index, in the order the connections were accepted. A non-empty
 * greeting is written to each connection before any bytes from the client are read.
 */
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A web server stand-in on 127.0.0.1: records what each connection sends and answers on demand.
class LoopbackServer final : public QObject
{
    Q_OBJECT

public:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QByteArray received;
        // Set by the socket's disconnected signal; it stays false while both sides keep the
        // connection open.
        bool closed = false;
    };

    // greeting: written to every connection as soon as it is accepted (if not empty).
    explicit LoopbackServer(QByteArray greeting = {}) : m_greeting(std::move(greeting))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::acceptAll);
        // Port 0 lets the system choose a free port, which port() then reports. A failed listen is
        // only recorded, so every test checks isListening first.
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }

    // Closing the sockets emits disconnected(); their records must not be written to then.
    ~LoopbackServer() override
    {
        for (const auto& connection : std::as_const(m_connections))
            if (connection->socket)
                connection->socket->disconnect(this);
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    int count() const { return int(m_connections.size()); }
    const Connection& at(int i) const { return *m_connections.at(i); }

    void send(int i, const QByteArray& bytes)
    {
        m_connections.at(i)->socket->write(bytes);
        m_connections.at(i)->socket->flush();
    }
    void close(int i) { m_connections.at(i)->socket->disconnectFromHost(); }

private:
    void acceptAll()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // The records are held through shared_ptr, so the raw pointer the lambdas capture
            // stays valid when m_connections grows and reallocates.
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            m_connections.append(connection);
            Connection* c = connection.get();
            connect(socket, &QIODevice::readyRead, this,
                    [c, socket] { c->received += socket->readAll(); });
            connect(socket, &QAbstractSocket::disconnected, this, [c] { c->closed = true; });
            if (!m_greeting.isEmpty()) {
                socket->write(m_greeting);
                socket->flush();
            }
        }
    }

    QTcpServer m_server;
    QList<std::shared_ptr<Connection>> m_connections;
    QByteArray m_greeting;
    bool m_listening = false;
};
