#pragma once

// The failure texts of the HTTP client: every message its HttpError can carry. They follow the
// wording of the Windows HTTP component the users of this tool know from its messages.

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include <string>

namespace http_detail {

// "Socket Error # <code>\r\n<text>" with the Windows Sockets code and text for a socket error;
// detail is Qt's error string, which tells apart the system errors Qt folds into one.
QString socketErrorText(QAbstractSocket::SocketError error, const QString& detail);
QString hostNotFoundText();

// A status line that is not a success, shown exactly as received (GBK).
QString statusLineText(const QByteArray& statusLine);

QString unknownProtocolText();
QString invalidPortText(const QByteArray& portText);
QString closedGracefullyText();
QString undefinedSituationText(); // the close cut a header line of a 2xx answer
QString maxLineExceededText();
QString headerTooLargeText();
QString bodyTooLargeText(qint64 limit);
QString invalidHeaderText(const std::string& reason);
QString invalidBodyText(const std::string& reason);
QString readTimeoutText();
QString requestInProgressText();

} // namespace http_detail
