#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QHostInfo;
class QTcpSocket;

// One web server probe at a time: resolves a host, connects to its first IPv4 address (no other
// address is tried), and reports every arrival of
// data; the owner sends its request when told the connection is up. Asynchronous on the caller's
// thread. Failures end the probe silently; the connection stays open until the server closes it or
// the next probe starts.
class ServerProbe final : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Idle,
        Resolving,
        Connecting,
        Connected
    };
    Q_ENUM(State)

    explicit ServerProbe(QObject* parent = nullptr);
    ~ServerProbe() override;

    // Abandons the previous probe (no event of it arrives any more) and starts a new one.
    // The host is GBK text; an empty host or one with control characters ends at once.
    void start(const QByteArray& host, quint16 port);
    // One write of the whole text on the established connection; a refused or partial write
    // ends the probe like any failure.
    void send(const QByteArray& bytes);
    // Abandons the current probe, closing its connection.
    void stop();

    State state() const { return m_state; }

    // A host name never holds control characters; such a text must not reach a request line.
    static bool isUsableHost(const QByteArray& host);

signals:
    // The connection is established.
    void connected();
    // All bytes waiting at one arrival of data.
    void pieceReceived(const QByteArray& piece);
    // Resolution, connection, sending or receiving failed; the probe is idle again.
    void failed();
    void stateChanged(ServerProbe::State state);

private:
    void setState(State state);
    void onResolved(const QHostInfo& info, quint16 port);
    void onSocketStateChanged();
    void onConnected();
    void onReadyRead();
    void onError();
    void onDisconnected();
    void dropSocket();

    QPointer<QTcpSocket> m_socket;
    int m_lookupId = -1;
    quint64 m_probe = 0; // counts probes, so that a late lookup answer of an old one is dropped
    State m_state = State::Idle;
};
