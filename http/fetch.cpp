/*
 * Runs one request and reads its answer as the connection delivers bytes through the listener
 * calls. Status and header lines are cut on LF by hand and rebuilt into a clean header block; a
 * ResponseParser created once the header ends then reads the body. Every end, whether success,
 * failure or timeout, goes through finish, which acts once: it stops the timers, leaves the nested
 * loop of wait() and closes any open progress. takeResult then returns the body or rethrows.
 * Signal handlers may destroy the client, so after each emit the shared alive flag is checked, and
 * false travels up to mean that nothing may be touched.
 */
#include "http/fetch.h"

#include "http/cookie_jar.h"
#include "http/failure_texts.h"
#include "http/http_client.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <utility>

namespace http_detail {

using http_limits::kMaxHeaderBytes;
using http_limits::kMaxLineLength;

Fetch::Fetch(HttpClient& client, Connection& connection, CookieJar* cookies, QUrl url,
             std::shared_ptr<bool> alive, const FetchLimits& limits)
    : m_client(client), m_connection(connection), m_cookies(cookies), m_url(std::move(url)),
      m_alive(std::move(alive)), m_limits(limits)
{
    // The three timers share one handler and one text. Being single-shot, each fires at most once,
    // and finish stops them all.
    for (QTimer* timer : {&m_deadline, &m_idle, &m_bodyWait}) {
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, &m_client, [this] { fail(readTimeoutText()); });
    }
}

Fetch::~Fetch() = default;

void Fetch::start(const RequestTarget& target, const QByteArray& request)
{
    // A whole-fetch limit of zero means there is no deadline.
    if (m_limits.whole.count() > 0) {
        m_deadline.start(m_limits.whole);
    }
    m_connection.send(target.host, target.port, request, *this);
}

void Fetch::requestSent()
{
    m_phase = Phase::StatusLine;
    // The idle timer starts only once the request is out, so the time spent sending does not count
    // as silence.
    if (m_limits.idle.count() > 0) {
        m_idle.start(m_limits.idle);
    }
}

void Fetch::wait(bool holdUserInput)
{
    // If the fetch already ended, exec is skipped, since an exit() made before exec() would not
    // end a later exec().
    if (!m_finished) {
        m_loop.exec(holdUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    }
}

QByteArray Fetch::takeResult()
{
    if (m_error) {
        std::rethrow_exception(m_error);
    }
    // The body is moved out, so a second successful call returns it empty; a failure is rethrown
    // on every call.
    return std::move(m_answer.body);
}

bool Fetch::received(QByteArrayView data)
{
    // Only a running idle timer is restarted, so with an idle limit of zero it never runs. The
    // result is also false once the fetch has finished.
    if (m_idle.isActive()) {
        m_idle.start(m_limits.idle);
    }
    return consume(data) && !m_finished;
}

void Fetch::closed()
{
    switch (m_phase) {
    case Phase::Connecting:
    case Phase::StatusLine:
    case Phase::Continue:
        fail(closedGracefullyText());
        return;
    case Phase::Headers:
        // A non-empty m_line means a header line was cut mid-way. Only for a 2xx answer does that
        // get its own text; a cut at a line end is a graceful close.
        if (!m_line.isEmpty() && m_status.readable && m_status.code / 100 == 2) {
            fail(undefinedSituationText());
        } else {
            fail(closedGracefullyText());
        }
        return;
    case Phase::Body: {
        boost::beast::error_code ec;
        // For a body framed by the close this ends it without error; a length or chunking short of
        // its end sets ec.
        m_parser->put_eof(ec);
        if (!flushProgress() || m_finished) {
            return;
        }
        // A failing answer completes even when its body was cut, because complete fails it with
        // its status line anyway.
        if (!ec || m_failing) {
            complete();
        } else {
            fail(closedGracefullyText());
        }
        return;
    }
    case Phase::Done:
        return;
    }
}

bool Fetch::consume(QByteArrayView data)
{
    while (!data.isEmpty() && !m_finished) {
        if (m_phase == Phase::Body) {
            return feedBody(data);
        }
        const qsizetype lf = data.indexOf('\n');
        if (lf < 0) {
            m_line += data;
            // One byte more than the limit may still be the CR of the line end.
            if (m_line.size() > kMaxLineLength + 1) {
                fail(maxLineExceededText());
            }
            return true;
        }
        m_line += data.first(lf);
        data = data.sliced(lf + 1);
        // Stripping the CR lets both CRLF and a bare LF end a line.
        if (m_line.endsWith('\r')) {
            m_line.chop(1);
        }
        if (m_line.size() > kMaxLineLength) {
            fail(maxLineExceededText());
            return true;
        }
        // exchange empties m_line before the handler runs, so the next line starts fresh.
        if (!handleLine(std::exchange(m_line, {}))) {
            return false;
        }
    }
    if (m_finished && !data.isEmpty()) {
        m_keepAlive = false; // bytes beyond the answer: the connection is out of step
    }
    return true;
}

bool Fetch::handleLine(const QByteArray& line)
{
    switch (m_phase) {
    case Phase::StatusLine:
        if (line.isEmpty()) {
            return true; // stray empty lines before an answer
        }
        m_status = parseStatusLine(line);
        if (m_status.readable && m_status.code == 100) {
            m_phase = Phase::Continue;
            return true;
        }
        m_statusLine = line;
        // The parser sees a clean status line; the message keeps the one received.
        m_head = (m_status.http10 ? "HTTP/1.0 " : "HTTP/1.1 ") +
                 (m_status.readable ? QByteArray::number(m_status.code).rightJustified(3, '0')
                                    : QByteArray("599")) +
                 " \r\n";
        m_phase = Phase::Headers;
        return true;
    case Phase::Continue:
        // Lines of the interim answer are dropped until its empty line; after that a status line
        // is awaited again.
        if (line.isEmpty()) {
            m_phase = Phase::StatusLine;
        }
        return true;
    case Phase::Headers:
        if (line.isEmpty()) {
            m_head += "\r\n";
            return headerDone();
        }
        if (const QByteArray field = normaliseField(line, m_fieldSeen); !field.isEmpty()) {
            m_fieldSeen = true;
            m_head += field + "\r\n";
            // The limit is checked against the rebuilt block, not against the bytes received.
            if (m_head.size() > kMaxHeaderBytes) {
                fail(headerTooLargeText());
            }
        }
        return true;
    default:
        return true;
    }
}

bool Fetch::headerDone()
{
    m_parser = std::make_unique<ResponseParser>(m_answer);
    m_parser->eager(true);
    m_parser->body_limit(std::uint64_t(m_limits.maxBodyBytes));
    // The block was already held to kMaxHeaderBytes line by line, so the parser's own header limit
    // is set above it.
    m_parser->header_limit(std::uint32_t(kMaxHeaderBytes + 1024));
    boost::beast::error_code ec;
    m_parser->put(boost::asio::buffer(m_head.constData(), std::size_t(m_head.size())), ec);
    // A status other than 2xx, an unreadable one, or a Location field makes the answer failing:
    // its body is still read, then the fetch fails with its status line.
    m_failing = !m_status.readable || m_status.code / 100 != 2 || m_answer.hasLocation;
    if (ec || !m_parser->is_header_done()) {
        // Framing unknown, or a length over the limit: the body is not read, the connection goes.
        fail(framingFailure(ec, true));
        return true;
    }
    // Cookies are taken before the body, failing answers included. Without a store they are
    // dropped.
    if (m_cookies) {
        m_cookies->takeAnswer(m_answer.setCookies, m_url);
    }
    m_answer.setCookies.clear();
    m_phase = Phase::Body;
    if (m_failing) {
        // In all, not per byte: a body that trickles in must not hold the fetch for ever.
        m_bodyWait.start(http_limits::kFailedBodyWait);
    }
    if (!flushProgress()) {
        return false;
    }
    // An answer whose header already ends the message, such as one with Content-Length: 0,
    // completes here.
    if (!m_finished && m_parser->is_done()) {
        complete();
    }
    return true;
}

bool Fetch::feedBody(QByteArrayView data)
{
    QByteArrayView input = data;
    // Held-back bytes get the new read appended, and parsing restarts at them; otherwise the read
    // is parsed in place, without a copy.
    if (!m_pending.isEmpty()) {
        m_pending.append(data);
        input = m_pending;
    }
    // The length of the line now being received; the parser never takes part of a line.
    if (const qsizetype lf = data.lastIndexOf('\n'); lf >= 0) {
        // Example: three bytes already on the current line, then a read "ab\ncd", gives 5 - 2 - 1
        // = 2; a read "xyz" with no LF would give 6 instead.
        m_pendingLine = data.size() - lf - 1;
    } else {
        m_pendingLine += data.size();
    }
    boost::beast::error_code ec;
    qsizetype used = 0;
    while (used < input.size() && !m_parser->is_done()) {
        const std::size_t n = m_parser->put(
            boost::asio::buffer(input.data() + used, std::size_t(input.size() - used)), ec);
        used += qsizetype(n);
        // need_more only means the parser wants a whole line it has not got yet; the rest stays
        // held and is not an error.
        if (ec == boost::beast::http::error::need_more) {
            ec = {};
            break;
        }
        if (ec || n == 0) {
            break;
        }
    }
    if (!m_pending.isEmpty()) {
        // Example: 10 bytes held, 5 arrive, and the parser takes 12; the last 3 stay in m_pending.
        m_pending.remove(0, used);
    } else if (used < input.size()) {
        m_pending = input.sliced(used).toByteArray();
    }
    if (!flushProgress()) {
        return false;
    }
    if (m_finished) {
        return true;
    }
    if (ec) {
        fail(framingFailure(ec, false));
    } else if (m_parser->is_done()) {
        complete();
    } else {
        checkUnparsed();
    }
    return true;
}

// A failing answer fails with its status line whatever else is wrong with it.
QString Fetch::framingFailure(const boost::beast::error_code& ec, bool inHeader) const
{
    if (m_failing) {
        return statusLineText(m_statusLine);
    }
    if (m_answer.overrun == ParsedAnswer::Overrun::Line) {
        return maxLineExceededText();
    }
    if (m_answer.overrun == ParsedAnswer::Overrun::Trailers) {
        return headerTooLargeText();
    }
    if (ec == boost::beast::http::error::body_limit) {
        return bodyTooLargeText(m_limits.maxBodyBytes);
    }
    return inHeader ? invalidHeaderText(ec.message()) : invalidBodyText(ec.message());
}

// A chunk-size or trailer line is held until it is whole: the same limits as header lines.
void Fetch::checkUnparsed()
{
    // Bytes the parser took as chunk data are no line, and held bytes may span lines. Only when
    // both counts pass the limit is the held line too long.
    if (std::min(m_pendingLine, m_pending.size()) > kMaxLineLength + 1) {
        fail(maxLineExceededText());
    } else if (m_pending.size() > kMaxHeaderBytes) {
        fail(headerTooLargeText());
    }
}

bool Fetch::flushProgress()
{
    // The local copy keeps the flag readable after a handler ran, whatever that handler destroyed.
    const std::shared_ptr<bool> living = m_alive;
    for (const Progress& event : std::exchange(m_answer.progress, {})) {
        try {
            switch (event.kind) {
            case Progress::Begin:
                m_workOpen = true;
                emit m_client.workBegin(event.value);
                break;
            case Progress::Work:
                emit m_client.work(event.value);
                break;
            case Progress::End:
                m_workOpen = false;
                emit m_client.workEnd();
                break;
            }
        } catch (...) {
            // With the client gone, not even the exception may be recorded.
            if (!*living) {
                return false;
            }
            // A handler's failure ends the fetch and reaches get()'s caller.
            finish(std::current_exception());
            return true;
        }
        if (!*living) {
            return false;
        }
    }
    return true;
}

void Fetch::complete()
{
    m_phase = Phase::Done;
    if (m_failing) {
        finish(std::make_exception_ptr(HttpError(statusLineText(m_statusLine))));
        return;
    }
    // The connection is kept only if the parser allows it, no unparsed bytes remain and the socket
    // is still open.
    m_keepAlive = m_parser->keep_alive() && m_pending.isEmpty() && m_connection.isOpen();
    finish(nullptr);
}

void Fetch::fail(const QString& message)
{
    finish(std::make_exception_ptr(HttpError(message)));
}

void Fetch::finish(std::exception_ptr error)
{
    // Only the first end counts; later timeouts, closes or failures are ignored.
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_connection.endRequest();
    m_error = std::move(error);
    m_deadline.stop();
    m_idle.stop();
    m_bodyWait.stop();
    if (m_error) {
        m_keepAlive = false;
    }
    m_loop.exit(0);
    if (m_workOpen) {
        // Every begin gets its end, also when the body breaks off.
        m_workOpen = false;
        // An exception from this handler is dropped, since the outcome is already set and has no
        // room for a second failure.
        try {
            emit m_client.workEnd();
        } catch (...) {
        }
    }
}

} // namespace http_detail
