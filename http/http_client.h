#pragma once

#include "http/http_error.h"
#include "http/limits.h"

#include <QByteArray>
#include <QObject>

#include <memory>

// Blocking HTTP/1.1 GET client of the listing and location queries. One connection is kept open
// between requests while the server allows it; cookies live as long as the client.
class HttpClient final : public QObject
{
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Fetches an absolute http:// URL and returns the body unchanged. Waits in a nested event loop
    // that takes no user input. Throws HttpError on failure (a body over the limit, silence or a
    // whole fetch over its time included), SilentAbort when the application is told to exit
    // while it waits.
    QByteArray get(const QByteArray& url);

    void setCookiesEnabled(bool enabled); // default true
    // The listing query's limits unless set otherwise.
    void setLimits(const FetchLimits& limits);
    const FetchLimits& limits() const;
    // true (default): user input waits until get() returns. false: the wait delivers it, for a
    // caller that filters it itself.
    void setHoldUserInput(bool hold);
    // Cookies in the store, for tests.
    qsizetype cookieCount() const;

signals:
    // Progress of reading the body only.
    void workBegin(qint64 workCountMax);
    void work(qint64 workCount);
    void workEnd();

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};
