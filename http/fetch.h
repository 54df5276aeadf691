#pragma once

// One get() of the HTTP client: the request on the connection, the reading of its answer (status
// line, header lines, body) with the line limits, the progress the client reports, the cookies the
// answer sets, the time limits, and how the fetch ends. Lives on get()'s stack.

#include "http/connection.h"
#include "http/response_parser.h"
#include "http/url.h"

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <exception>
#include <memory>

class HttpClient;
class QNetworkCookieJar;

namespace http_detail {

class Fetch final : public Connection::Listener
{
public:
    // cookies: the store that takes the answer's cookies, or null when cookies are off. alive
    // turns false when the client is destroyed; nothing of it may be touched after that.
    Fetch(HttpClient& client, Connection& connection, QNetworkCookieJar* cookies, QUrl url,
          std::shared_ptr<bool> alive);
    ~Fetch();

    // Sends the request; timeout 0: no limit on the whole fetch.
    void start(const RequestTarget& target, const QByteArray& request,
               std::chrono::milliseconds timeout);
    // Waits in a nested event loop that takes no user input, until the fetch ends or abandon().
    void wait();
    void abandon() { m_loop.exit(0); }

    bool finished() const { return m_finished; }
    // The answer left the connection fit for the next request.
    bool keepAlive() const { return m_keepAlive; }
    // The body, or the failure rethrown.
    QByteArray takeResult();

private:
    enum class Phase
    {
        Connecting,
        StatusLine,
        Continue, // header lines of a "100 Continue", skipped
        Headers,
        Body,
        Done
    };

    void requestSent() override { m_phase = Phase::StatusLine; }
    bool received(QByteArrayView data) override;
    void closed() override;
    void failed(const QString& message) override { fail(message); }

    // These return false when the client was destroyed meanwhile; then nothing may be touched.
    bool consume(QByteArrayView data);
    bool handleLine(const QByteArray& line);
    bool headerDone();
    bool feedBody(QByteArrayView data);
    bool flushProgress();

    void complete();
    void fail(const QString& message);
    void finish(std::exception_ptr error);

    HttpClient& m_client;
    Connection& m_connection;
    QNetworkCookieJar* m_cookies;
    QUrl m_url;
    std::shared_ptr<bool> m_alive;
    QEventLoop m_loop;
    QTimer m_deadline;
    QTimer m_bodyWait;

    Phase m_phase = Phase::Connecting;
    bool m_finished = false;
    bool m_keepAlive = false;
    std::exception_ptr m_error;

    QByteArray m_line; // unfinished status or header line
    QByteArray m_head; // normalised header block for the parser
    QByteArray m_statusLine;
    StatusLine m_status;
    bool m_fieldSeen = false;
    bool m_failing = false; // not a success: the body is read, then the fetch fails

    ParsedAnswer m_answer;
    std::unique_ptr<ResponseParser> m_parser;
    QByteArray m_pending; // body bytes the parser has not taken yet
    bool m_workOpen = false;
};

} // namespace http_detail
