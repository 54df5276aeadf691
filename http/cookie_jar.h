#pragma once

// The client's cookie store for its life. Qt's rules decide which cookie a server may set and
// which go back with a request; the store keeps within the limits in http/limits.h, evicting the
// oldest cookie of a domain, then the oldest of all, and takes an answer's cookies in time linear
// in their number, however full it is.

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

class QUrl;

namespace http_detail {

class CookieJar final : public QNetworkCookieJar
{
public:
    // The Set-Cookie and Set-Cookie2 values of one answer to url, in the order received. Only
    // the last kCookiesInAll are read: the store could not keep more.
    void takeAnswer(const QList<QByteArray>& setCookieValues, const QUrl& url);

    // "name=value; name=value" for the cookies that go with a request to url; empty when none.
    QByteArray headerFor(const QUrl& url) const;

    qsizetype count() const { return allCookies().size(); }
};

} // namespace http_detail
