#pragma once

// One get() of the HTTP client: the request on the connection, the reading of its answer (status
// line, header lines, body) with the line limits, the progress the client reports, the cookies the
// answer sets, the time limits, and how the fetch ends. Lives on get()'s stack.

#include "http/connection.h"
#include "http/limits.h"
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

namespace http_detail {

class CookieJar;

class Fetch final : public Connection::Listener
{
public:
    // cookies: the store that takes the answer's cookies, or null when cookies are off. alive
    // turns false when the client is destroyed; nothing of it may be touched after that. The
    // answer is read within limits.
    Fetch(HttpClient& client, Connection& connection, CookieJar* cookies, QUrl url,
          std::shared_ptr<bool> alive, const FetchLimits& limits);
    ~Fetch();

    void start(const RequestTarget& target, const QByteArray& request);
    // Waits in a nested event loop until the fetch ends or abandon(); holdUserInput: user input
    // waits until then.
    void wait(bool holdUserInput);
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

    void requestSent() override;
    bool received(QByteArrayView data) override;
    void closed() override;
    void failed(const QString& message) override { fail(message); }

    // These return false when the client was destroyed meanwhile; then nothing may be touched.
    bool consume(QByteArrayView data);
    bool handleLine(const QByteArray& line);
    bool headerDone();
    bool feedBody(QByteArrayView data);
    void checkUnparsed();
    QString framingFailure(const boost::beast::error_code& ec, bool inHeader) const;
    bool flushProgress();

    void complete();
    void fail(const QString& message);
    void finish(std::exception_ptr error);

    HttpClient& m_client;
    Connection& m_connection;
    CookieJar* m_cookies;
    QUrl m_url;
    std::shared_ptr<bool> m_alive;
    FetchLimits m_limits;
    QEventLoop m_loop;
    QTimer m_deadline; // the whole fetch
    QTimer m_idle;     // silence of the server
    QTimer m_bodyWait; // the body of a failing answer, in all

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
    // Body bytes the parser has not taken yet: the start of a chunk-size or trailer line that it
    // needs whole. Grows by appending, so no byte is copied again per read.
    QByteArray m_pending;
    qsizetype m_pendingLine = 0; // bytes since the last LF received, for the line limit
    bool m_workOpen = false;
};

} // namespace http_detail
