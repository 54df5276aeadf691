#pragma once

// What the tests that run quorvel-service whole share: an HTTP GET on loopback, `serve` started
// on a free port, and the pairs a run left in a database.

#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

// The whole answer, headers and body; empty when nothing listens.
inline QByteArray httpGet(quint16 port, const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + target +
                 " HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1\r\nAccept: text/html, "
                 "*/*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\nConnection: "
                 "close\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(5000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

// Starts `program... serve ARGS --listen 127.0.0.1:0` and waits for its start-up line; gives
// the port it serves on, 0 when it ended instead. startUpLine receives that line.
inline quint16 startServe(QProcess& process, const QString& program, const QStringList& args,
                          QString* startUpLine = nullptr)
{
    process.start(program, args + QStringList{"--listen", "127.0.0.1:0"});
    if (!process.waitForStarted())
        return 0;
    QByteArray out;
    while (!out.contains('\n') && process.state() == QProcess::Running) {
        process.waitForReadyRead(10000);
        out += process.readAllStandardOutput();
    }
    const QString line = QString::fromUtf8(out).trimmed();
    if (startUpLine)
        *startUpLine = line;
    const QRegularExpressionMatch port = QRegularExpression(":(\\d+)/$").match(line);
    return port.hasMatch() ? quint16(port.captured(1).toUInt()) : 0;
}

// The pairs held by the database at db.
inline std::int64_t rowsIn(const QString& db)
{
    return lookup::openStore(db.toStdString())->reader()->summary().rows;
}
