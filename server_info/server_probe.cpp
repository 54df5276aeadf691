#include "server_info/server_probe.h"

#include "common/gbk.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

#include <algorithm>

ServerProbe::ServerProbe(QObject* parent) : QObject(parent) {}

ServerProbe::~ServerProbe()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    // Destroying a connected socket emits disconnected(); no handler may see that.
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        delete m_socket;
    }
}

bool ServerProbe::isUsableHost(const QByteArray& host)
{
    if (host.isEmpty())
        return false;
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

void ServerProbe::start(const QByteArray& host, quint16 port)
{
    dropSocket();
    if (!isUsableHost(host)) {
        setState(State::Idle);
        return;
    }

    // The name is resolved first, so that the probe connects to its first IPv4 address only,
    // as the resolve button reads it: never over IPv6, and no second address when it refuses.
    setState(State::Resolving);
    const quint64 probe = ++m_probe;
    m_lookupId =
        QHostInfo::lookupHost(fromGbk(host), this, [this, probe, port](const QHostInfo& info) {
            if (probe == m_probe)
                onResolved(info, port);
        });
}

void ServerProbe::onResolved(const QHostInfo& info, quint16 port)
{
    m_lookupId = -1;
    const QList<QHostAddress> addresses = info.addresses();
    const auto first = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    if (info.error() != QHostInfo::NoError || first == addresses.end()) {
        setState(State::Idle);
        emit failed();
        return;
    }

    // A fresh socket per probe: nothing of an abandoned one can reach this probe's handlers.
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    connect(socket, &QAbstractSocket::stateChanged, this, &ServerProbe::onSocketStateChanged);
    connect(socket, &QAbstractSocket::connected, this, &ServerProbe::onConnected);
    connect(socket, &QIODevice::readyRead, this, &ServerProbe::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &ServerProbe::onError);
    connect(socket, &QAbstractSocket::disconnected, this, &ServerProbe::onDisconnected);
    socket->connectToHost(*first, port);
}

void ServerProbe::stop()
{
    dropSocket();
    setState(State::Idle);
}

void ServerProbe::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void ServerProbe::onSocketStateChanged()
{
    if (!m_socket)
        return;
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
        setState(State::Resolving);
        break;
    case QAbstractSocket::ConnectingState:
        setState(State::Connecting);
        break;
    case QAbstractSocket::ConnectedState:
        setState(State::Connected);
        break;
    default:
        break;
    }
}

void ServerProbe::onConnected()
{
    if (!m_socket)
        return;
    setState(State::Connected);
    emit connected();
}

void ServerProbe::send(const QByteArray& bytes)
{
    if (!m_socket || m_state != State::Connected)
        return;
    if (m_socket->write(bytes) != bytes.size())
        onError();
}

void ServerProbe::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray piece = m_socket->readAll();
    emit pieceReceived(piece);
}

void ServerProbe::onError()
{
    if (!m_socket)
        return;
    // The server closing its side is the normal end of a reply, not a failure.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    dropSocket();
    setState(State::Idle);
    emit failed();
}

void ServerProbe::onDisconnected()
{
    if (!m_socket)
        return;
    dropSocket();
    setState(State::Idle);
}

void ServerProbe::dropSocket()
{
    // A lookup still running belongs to the abandoned probe; its answer is ignored.
    ++m_probe;
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    if (!socket)
        return;
    // Cut every link first: aborting or destroying the socket emits signals of its own.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Its signal may be on the stack right now; delete it once control is back in the loop.
    socket->deleteLater();
}
