/*
 * Turns the HTTP client's failure causes into the message texts its errors carry. Socket errors
 * map, case by case, to a numeric code and a fixed English text, which one helper lays out in two
 * lines. The other functions return a fixed phrase, or a phrase followed by the bytes or reason
 * received. None keeps state, so any of them may be called at any time.
 */
#include "http/failure_texts.h"

#include "common/gbk.h"

namespace http_detail {

namespace {

// The code and the text are separated by CRLF, so the message always spans two lines; the text is
// read as Latin-1, which takes each byte of the ASCII literals passed here as one character.
QString socketError(int code, const char* text)
{
    return QStringLiteral("Socket Error # %1\r\n%2").arg(code).arg(QLatin1String(text));
}

} // namespace

QString socketErrorText(QAbstractSocket::SocketError error, const QString& detail)
{
    switch (error) {
    // Shares its text with hostNotFoundText, so both ways of reporting a missing host give the
    // same message.
    case QAbstractSocket::HostNotFoundError:
        return hostNotFoundText();
    case QAbstractSocket::ConnectionRefusedError:
        return socketError(10061, "Connection refused.");
    case QAbstractSocket::SocketTimeoutError:
        return socketError(10060, "Connection timed out.");
    case QAbstractSocket::RemoteHostClosedError:
        return socketError(10054, "Connection reset by peer.");
    case QAbstractSocket::SocketAccessError:
        return socketError(10013, "Permission denied.");
    case QAbstractSocket::SocketResourceError:
        return socketError(10055, "No buffer space available.");
    case QAbstractSocket::AddressInUseError:
        return socketError(10048, "Address already in use.");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return socketError(10049, "Cannot assign requested address.");
    case QAbstractSocket::UnsupportedSocketOperationError:
        return socketError(10047, "Address family not supported by protocol family.");
    case QAbstractSocket::OperationError:
        return socketError(10057, "Socket is not connected.");
    case QAbstractSocket::NetworkError:
        // Qt folds several system errors into this one; its text tells them apart.
        if (detail.contains(QLatin1String("Network unreachable"), Qt::CaseInsensitive)) {
            return socketError(10051, "Network is unreachable.");
        }
        if (detail.contains(QLatin1String("Host unreachable"), Qt::CaseInsensitive)) {
            return socketError(10065, "No route to host.");
        }
        if (detail.contains(QLatin1String("timed out"), Qt::CaseInsensitive)) {
            return socketError(10060, "Connection timed out.");
        }
        return socketError(10053, "Software caused connection abort.");
    default:
        return socketError(10053, "Software caused connection abort.");
    }
}

QString hostNotFoundText()
{
    return socketError(11001, "Host not found.");
}

QString statusLineText(const QByteArray& statusLine)
{
    return fromGbk(statusLine);
}

QString unknownProtocolText()
{
    return QStringLiteral("Unknown Protocol");
}

QString invalidPortText(const QByteArray& portText)
{
    // Latin-1 maps each byte to one character, so any bytes of the port text show without a
    // decoding failure.
    return QStringLiteral("Invalid Port Number: ") + QString::fromLatin1(portText);
}

QString closedGracefullyText()
{
    return QStringLiteral("Connection Closed Gracefully.");
}

QString undefinedSituationText()
{
    return QStringLiteral("Undefined situation");
}

QString maxLineExceededText()
{
    return QStringLiteral("Max line length exceeded.");
}

QString headerTooLargeText()
{
    return QStringLiteral("Header too large.");
}

QString bodyTooLargeText(qint64 limit)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    // A whole number of mebibytes is shown in MiB, anything else in bytes: 2097152 gives "2 MiB",
    // 1000 gives "1000 bytes", and 0 gives "0 MiB".
    const QString size = limit % mebibyte == 0 ? QStringLiteral("%1 MiB").arg(limit / mebibyte)
                                               : QStringLiteral("%1 bytes").arg(limit);
    return QStringLiteral("Response too large: the body exceeds %1.").arg(size);
}

QString invalidHeaderText(const std::string& reason)
{
    // fromStdString decodes the reason as UTF-8.
    return QStringLiteral("Invalid header: ") + QString::fromStdString(reason);
}

QString invalidBodyText(const std::string& reason)
{
    return QStringLiteral("Invalid body: ") + QString::fromStdString(reason);
}

QString readTimeoutText()
{
    return QStringLiteral("Read Timeout");
}

QString requestInProgressText()
{
    return QStringLiteral("A request is already in progress.");
}

} // namespace http_detail
