// The client itself: its settings, the cookie store of its life, the request bytes, and get(),
// which runs one Fetch over the kept Connection. URL parsing, the answer's parsing, the socket
// and the failure texts live in files of their own beside this one.

#include "http/http_client.h"

#include "http/connection.h"
#include "http/cookie_jar.h"
#include "http/failure_texts.h"
#include "http/fetch.h"
#include "http/url.h"

#include <QUrl>

using namespace http_detail;

struct HttpClient::Private
{
    explicit Private(HttpClient* owner) : connection(owner) {}

    QByteArray buildRequest(const RequestTarget& target, const QUrl& url)
    {
        QByteArray request = "GET " + target.requestTarget +
                             " HTTP/1.1\r\n"
                             "Content-Type: text/html\r\n"
                             "Host: " +
                             target.hostHeader +
                             "\r\n"
                             "Accept: text/html, */*\r\n"
                             "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
        if (cookiesEnabled) {
            if (const QByteArray cookies = cookieJar.headerFor(url); !cookies.isEmpty()) {
                request += "Cookie: " + cookies + "\r\n";
            }
        }
        request += "\r\n";
        return request;
    }

    CookieJar cookieJar;
    bool cookiesEnabled = true;
    FetchLimits limits = kListingLimits;
    bool holdUserInput = true;
    Connection connection;
    Fetch* fetch = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

HttpClient::HttpClient(QObject* parent) : QObject(parent), m_d(std::make_unique<Private>(this)) {}

HttpClient::~HttpClient()
{
    Private& d = *m_d;
    *d.alive = false;
    const bool fetching = d.fetch != nullptr;
    if (fetching) {
        d.fetch->abandon(); // get() sees the client gone and leaves quietly
    }
    // We may be inside one of the sockets' signals here.
    d.connection.release(fetching);
}

QByteArray HttpClient::get(const QByteArray& url)
{
    Private& d = *m_d;
    if (d.fetch) {
        throw HttpError(requestInProgressText());
    }
    const RequestTarget target = parseUrl(url);
    const QUrl cookieUrl = QUrl::fromEncoded("http://" + target.hostHeader + target.requestTarget);
    Fetch fetch(*this, d.connection, d.cookiesEnabled ? &d.cookieJar : nullptr, cookieUrl, d.alive,
                d.limits);
    const QByteArray request = d.buildRequest(target, cookieUrl);

    const std::shared_ptr<bool> alive = d.alive;
    d.fetch = &fetch;
    try {
        fetch.start(target, request);
    } catch (...) {
        d.fetch = nullptr;
        d.connection.drop();
        throw;
    }
    fetch.wait(d.holdUserInput);
    if (!*alive) {
        throw SilentAbort(); // destroyed while waiting
    }
    d.fetch = nullptr;
    d.connection.releaseRetired();
    if (!fetch.finished()) {
        // The application is quitting; the loop was ended from outside.
        d.connection.drop();
        throw SilentAbort();
    }
    if (!fetch.keepAlive()) {
        d.connection.drop();
    }
    return fetch.takeResult();
}

void HttpClient::setCookiesEnabled(bool enabled)
{
    m_d->cookiesEnabled = enabled;
}

void HttpClient::setLimits(const FetchLimits& limits)
{
    m_d->limits = limits;
}

const FetchLimits& HttpClient::limits() const
{
    return m_d->limits;
}

void HttpClient::setHoldUserInput(bool hold)
{
    m_d->holdUserInput = hold;
}

qsizetype HttpClient::cookieCount() const
{
    return m_d->cookieJar.count();
}
