/*
 * Drives one accepted socket through its requests: read the header, check its framing and host,
 * optionally send 100 Continue and read the body, then answer from the page cache on the socket
 * thread or hand the request to the worker pool. After writing, it waits for the next request or
 * lingers and closes. Each asynchronous step holds shared_from_this, so the connection lives while
 * a callback is pending. Its ConnectionTable phase follows the cycle, Header to Busy to Idle, and
 * roomMayHaveOpened is called whenever it becomes closable or leaves. A single timer enforces a
 * deadline that each phase moves.
 */
#include "lookup_service/serve/http_connection.h"

#include "common/ascii_text.h"
#include "lookup_service/serve/http_date.h"
#include "lookup_service/serve/request_framing.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>

#include <sys/socket.h>
#include <sys/uio.h>

namespace lookup::detail {
namespace {

using boost::system::error_code;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view view(boost::beast::string_view text)
{
    return {text.data(), text.size()};
}

void appendReasonLine(std::string& out, unsigned status)
{
    out += "HTTP/1.1 ";
    char digits[12];
    // to_chars writes the decimal digits without a terminator; 12 chars cover any 32-bit value.
    // For example, 404 gives "HTTP/1.1 404 Not Found\r\n".
    out.append(digits, std::to_chars(digits, digits + sizeof digits, status).ptr);
    out += ' ';
    const boost::beast::string_view reason = http::obsolete_reason(http::int_to_status(status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
}

} // namespace

Connection::Connection(ServerState& state, tcp::socket socket)
    : m_state(state), m_socket(std::move(socket)), m_timer(m_socket.get_executor())
{
    m_head.reserve(256);
}

Connection::~Connection()
{
    // remove does nothing for a slot already Gone, so this is harmless after close().
    m_state.table->remove(m_slot);
    m_state.roomMayHaveOpened();
}

void Connection::start()
{
    error_code ec;
    const tcp::endpoint peer = m_socket.remote_endpoint(ec);
    // Non-IPv4 peers are recorded as client 0.
    m_client = peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0;
    if (!m_state.table->add(this, m_slot, peer.address())) {
        m_socket.close(ec);
        return;
    }
    // The first request has the header time from the connection on: a client that connects and
    // says nothing holds a slot no longer than that.
    setDeadline(m_state.options.headerTimeout);
    readHeader();
}

void Connection::setDeadline(std::chrono::milliseconds limit)
{
    const auto now = asio::steady_timer::clock_type::now();
    m_deadline = now + limit;
    // The timer is re-armed only when none is pending or the new deadline is earlier. A later
    // deadline is left to the running wait, which re-arms itself when it fires. No wait lasts
    // beyond headerTimeout from now: with a 30 s idle time and a 5 s header time, the timer wakes
    // at 5 s and waits again.
    if (!m_timerWaiting || m_deadline < m_timer.expiry())
        startTimer(std::min(m_deadline, now + m_state.options.headerTimeout));
}

void Connection::clearDeadline()
{
    // Max means no deadline: a timer that fires then returns without closing.
    m_deadline = asio::steady_timer::time_point::max();
}

void Connection::startTimer(asio::steady_timer::time_point at)
{
    // Re-arming cancels the pending wait, whose callback still runs later. Its older generation
    // makes it return without touching m_timerWaiting, which the newer wait owns.
    const unsigned generation = ++m_timerGeneration;
    m_timerWaiting = true;
    m_timer.expires_at(at);
    m_timer.async_wait([self = shared_from_this(), generation](error_code ec) {
        if (generation != self->m_timerGeneration)
            return;
        self->m_timerWaiting = false;
        // A cancelled wait, or one finding no deadline, leaves m_timerWaiting false, so the next
        // setDeadline starts a fresh wait.
        if (ec || self->m_deadline == asio::steady_timer::time_point::max())
            return;
        const auto now = asio::steady_timer::clock_type::now();
        if (now >= self->m_deadline)
            self->close();
        else
            self->startTimer(std::min(self->m_deadline, now + self->m_state.options.headerTimeout));
    });
}

void Connection::awaitRequest()
{
    // Bytes left in the buffer mean the next header is read at once, without waiting on the
    // socket.
    if (m_buffer.size() > 0) { // pipelined: the next header has begun
        m_state.table->setPhase(m_slot, ConnectionTable::Phase::Header);
        setDeadline(m_state.options.headerTimeout);
        readHeader();
        return;
    }
    // Idle makes the connection the first choice when the server needs room.
    m_state.table->setPhase(m_slot, ConnectionTable::Phase::Idle);
    m_state.roomMayHaveOpened();
    setDeadline(m_state.options.idleTimeout);
    // A wait_read consumes nothing; a failure, including one caused by close(), ends the
    // connection.
    m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
        if (ec) {
            self->close();
            return;
        }
        self->m_state.table->setPhase(self->m_slot, ConnectionTable::Phase::Header);
        self->setDeadline(self->m_state.options.headerTimeout);
        self->readHeader();
    });
}

void Connection::readHeader()
{
    // A fresh parser for each request; emplace destroys the one before.
    m_parser.emplace();
    m_parser->header_limit(std::uint32_t(m_state.options.maxHeaderBytes));
    m_parser->body_limit(m_state.options.maxBodyBytes);
    http::async_read_header(
        m_socket, m_buffer, *m_parser,
        [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void Connection::onHeader(error_code ec)
{
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        // The parser sets the target once the request line is whole; without one, the line
        // alone was over the limit, and what makes it so is the target.
        if (m_parser->get().target().empty())
            replyAndClose(414, "The request target is longer than this service reads.");
        else
            replyAndClose(431, "The request header is larger than this service reads.");
        return;
    }
    if (ec == http::error::body_limit) { // the parser checks Content-Length with the header
        replyAndClose(413, "The request body is larger than this service reads.");
        return;
    }
    // The peer closed mid-request, so there is nobody to answer.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        close();
        return;
    }
    if (ec) {
        unsigned refusal = 400;
        // Errors outside the HTTP parser's category, such as socket errors, just close. A parser
        // refusal first gets one more try at the start line.
        if (ec.category() != http::make_error_code(http::error::bad_method).category())
            close();
        else if (retryStartLine(refusal))
            readHeader();
        else if (refusal == 505)
            replyAndClose(505, "This service speaks HTTP/1.1.");
        else
            replyAndClose(400, "The request is not well-formed HTTP.");
        return;
    }
    std::string why;
    if (const unsigned refusal = headerRefusal(why)) {
        replyAndClose(refusal, why);
        return;
    }
    // Done right after the header means there is no body to read.
    if (m_parser->is_done()) {
        dispatch();
        return;
    }
    const auto& request = m_parser->get();
    if (request.version() >= 11 && expectsContinue(request)) {
        // The client waits for a word before it sends the body: the final answer when the body
        // would change nothing, else the go-ahead.
        if (std::optional<Response> refused = methodRefused(view(request.method_string()))) {
            replyAndClose(std::move(*refused));
            return;
        }
        asio::async_write(m_socket, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec)
                                  self->close();
                              else
                                  self->readBody();
                          });
        return;
    }
    readBody();
}

// A request line the parser refused stays whole in the buffer. Empty lines before it are
// skipped (RFC 9112 §2.2), and a later HTTP/1 minor version is read as 1.1 (RFC 9110 §2.5).
bool Connection::retryStartLine(unsigned& refusal)
{
    // Applies only when the parser took no method, meaning the start line itself was refused, and
    // bytes remain in the buffer.
    if (!m_parser->get().method_string().empty() || m_buffer.size() == 0)
        return false;
    char* const data = static_cast<char*>(m_buffer.data().data());
    const std::string_view bytes(data, m_buffer.size());
    // The number of leading CR and LF bytes; min turns npos into the buffer size when the bytes
    // hold nothing else.
    const std::size_t blank = std::min(bytes.find_first_not_of("\r\n"), bytes.size());
    if (blank > 0) {
        m_buffer.consume(blank);
        return true;
    }
    const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    // A version takes the last 9 chars of the line, " HTTP/d.d". In "GET / HTTP/1.2", at points to
    // the space before HTTP.
    const std::size_t at = line.size() >= 9 ? line.size() - 9 : 0;
    if (line.size() < 9 || line.substr(at, 6) != " HTTP/" || !ascii::isDigit(line[at + 6]) ||
        line[at + 7] != '.' || !ascii::isDigit(line[at + 8]))
        return false;
    if (line[at + 6] != '1') {
        refusal = 505;
        return false;
    }
    // A minor version of 0 or 1 was refused for another reason, so rewriting it would change
    // nothing.
    if (line[at + 8] <= '1')
        return false;
    // Edits the byte in the buffer, so the retried parse reads "1.1".
    data[at + 8] = '1';
    return true;
}

unsigned Connection::headerRefusal(std::string& why) const
{
    const auto& request = m_parser->get();
    switch (requestFraming(request)) {
    case Framing::Invalid:
        why = "The request body's length is unclear: a Transfer-Encoding must end in chunked and "
              "come without Content-Length.";
        return 400;
    case Framing::Chunked:
        why = "Chunked request bodies are not accepted.";
        return 501;
    case Framing::Length:
        break;
    }
    // Checked from Content-Length before any body byte is read.
    const boost::optional<std::uint64_t> length = m_parser->content_length();
    if (length && *length > m_state.options.maxBodyBytes) {
        why = "The request body is larger than this service reads.";
        return 413;
    }
    const auto host = request.find(http::field::host);
    const unsigned refusal =
        hostRefusal(request.count(http::field::host),
                    host == request.end() ? std::string_view() : view(host->value()),
                    view(request.target()), request.version() >= 11, m_state.hosts);
    // The reason text is set only for the 400 and 421 refusals.
    if (refusal == 400)
        why = "An HTTP/1.1 request names its host in exactly one valid Host field.";
    else if (refusal == 421)
        why = "This service does not answer to that host name; see its --allowed-hosts option.";
    return refusal;
}

void Connection::readBody()
{
    http::async_read(m_socket, m_buffer, *m_parser,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
}

void Connection::onBody(error_code ec)
{
    // Sorts errors the same way onHeader does.
    if (ec == http::error::body_limit)
        replyAndClose(413, "The request body is larger than this service reads.");
    else if (ec == http::error::end_of_stream || ec == http::error::partial_message)
        close();
    else if (ec && ec.category() == http::make_error_code(http::error::bad_method).category())
        replyAndClose(400, "The request is not well-formed HTTP.");
    else if (ec)
        close();
    else
        dispatch();
}

void Connection::dispatch()
{
    const auto& request = m_parser->get();
    // These are copied before the parser reset below destroys the request.
    m_keepAlive = request.keep_alive();
    m_http10 = request.version() < 11;
    const boost::beast::string_view method = request.method_string();
    const boost::beast::string_view target = request.target();
    m_method.assign(method.data(), method.size());
    m_target.assign(target.data(), target.size());
    m_parser.reset();
    m_state.table->setPhase(m_slot, ConnectionTable::Phase::Busy);
    // No deadline runs while the handler works.
    clearDeadline();
    if (answerFromCache())
        return;
    m_state.pool->post(shared_from_this());
}

// A page kept from an earlier request leaves from the socket thread at once: a worker would
// cost two thread wake-ups, more than the whole answer.
bool Connection::answerFromCache()
{
    // Cleared first, so a generation recorded for an earlier request never leads to an insert.
    m_cacheGeneration.reset();
    if (!m_state.cache || (m_method != "GET" && m_method != "HEAD"))
        return false;
    const std::optional<std::uint64_t> generation = m_state.storeGeneration();
    if (!generation)
        return false;
    const std::shared_ptr<const Response> kept = m_state.cache->find(m_target, *generation);
    if (!kept) {
        // A miss records the store generation read before the page is made. If the store changes
        // while the handler runs, the page is kept under the older generation.
        m_cacheGeneration = generation;
        return false;
    }
    m_response.status = kept->status;
    m_response.contentType = kept->contentType;
    m_response.body = kept->body;
    // A HEAD takes a kept page too; headOnly drops the body while Content-Length still gives its
    // size.
    m_response.headOnly = m_method == "HEAD";
    m_response.allowGetHead = kept->allowGetHead;
    composeHead();
    m_sent = sendNow();
    write();
    return true;
}

void Connection::work(StoreReader& reader) noexcept
{
    try {
        const RequestClient client(m_client);
        m_response = m_state.handler(m_method, m_target, reader);
    } catch (...) {
        // Any exception from the handler becomes a 500.
        m_response = Response{500, kHtmlUtf8, "Internal error\n", false, false};
    }
    // Inserts only after a recorded miss, and only when the response is marked cacheable.
    if (m_cacheGeneration && m_response.cacheable) {
        try {
            m_state.cache->insert(m_target, *m_cacheGeneration, m_response);
        } catch (...) {
            // Out of memory: the page is made again next time.
        }
    }
    try {
        // The answer leaves from here: waking the socket thread first would put its wake-up
        // between the request and the answer. That thread leaves the socket alone meanwhile.
        composeHead();
        m_sent = sendNow();
        // The rest of the write, and everything after it, runs on the socket's executor.
        asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->write(); });
    } catch (...) {
        // Out of memory: the connection is dropped with its last reference.
    }
}

void Connection::replyAndClose(unsigned status, std::string_view message)
{
    replyAndClose(errorResponse(status, message));
}

void Connection::replyAndClose(Response response)
{
    m_state.table->setPhase(m_slot, ConnectionTable::Phase::Busy);
    m_keepAlive = false;
    // Cleared so the head carries "Connection: close" and not keep-alive.
    m_http10 = false;
    m_response = std::move(response);
    composeHead();
    // Nothing is sent ahead here; write() sends the whole answer.
    m_sent = 0;
    write();
}

void Connection::composeHead()
{
    m_head.clear();
    appendReasonLine(m_head, m_response.status);
    m_head += "Date: ";
    m_head += httpDateNow();
    m_head += "\r\nServer: quorvel-service\r\nContent-Type: ";
    m_head += m_response.contentType;
    m_head += "\r\nContent-Length: ";
    char digits[24];
    // 24 chars hold any 64-bit size, which has at most 20 digits.
    m_head.append(digits,
                  std::to_chars(digits, digits + sizeof digits, m_response.body.size()).ptr);
    m_head += "\r\n";
    if (!m_keepAlive)
        m_head += "Connection: close\r\n";
    else if (m_http10)
        m_head += "Connection: keep-alive\r\n";
    if (m_response.allowGetHead)
        m_head += "Allow: GET, HEAD\r\n";
    m_head += "\r\n";
}

// As much of the answer as the socket takes without waiting; write() sends the rest.
std::size_t Connection::sendNow() noexcept
{
    iovec parts[2] = {{m_head.data(), m_head.size()},
                      {m_response.body.data(), m_response.headOnly ? 0 : m_response.body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    // One part when the body is empty or the request is HEAD.
    message.msg_iovlen = parts[1].iov_len ? 2 : 1;
    // MSG_DONTWAIT never blocks the calling thread; MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE.
    const ssize_t sent = ::sendmsg(m_socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent > 0 ? std::size_t(sent) : 0; // a failure shows again in write()
}

void Connection::write()
{
    // The peer gets the idle time to take the answer.
    setDeadline(m_state.options.idleTimeout);
    const std::string_view body =
        m_response.headOnly ? std::string_view() : std::string_view(m_response.body);
    // With a 100-byte head and a 500-byte body: m_sent 150 gives headLeft 0 and bodySent 50;
    // m_sent 60 gives headLeft 40 and bodySent 0.
    const std::size_t headLeft = m_head.size() - std::min(m_sent, m_head.size());
    const std::size_t bodySent = m_sent - (m_head.size() - headLeft);
    // sendNow already sent everything, so no asynchronous write is needed.
    if (headLeft == 0 && bodySent == body.size()) {
        onWritten({});
        return;
    }
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(m_head.data() + m_head.size() - headLeft, headLeft),
        asio::buffer(body.data() + bodySent, body.size() - bodySent)};
    asio::async_write(m_socket, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
        self->onWritten(ec);
    });
}

void Connection::onWritten(error_code ec)
{
    if (ec) {
        close();
        return;
    }
    if (!m_keepAlive) {
        lingerClose();
        return;
    }
    awaitRequest();
}

// Closing with unread bytes in the socket would reset the connection and could destroy the
// answer before the peer reads it: say we are done, then read what comes, for a while.
void Connection::lingerClose()
{
    error_code ec;
    // Sends FIN while still reading, so the peer sees the end of the answer.
    m_socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
        close();
        return;
    }
    // A lingering connection may be closed for room, and headerTimeout bounds how long it lingers.
    m_state.table->setPhase(m_slot, ConnectionTable::Phase::Idle);
    m_state.roomMayHaveOpened();
    setDeadline(m_state.options.headerTimeout);
    drain();
}

void Connection::drain()
{
    // Drained bytes are thrown away; the loop ends on the peer's EOF or when the timer's close()
    // fails the read.
    m_socket.async_read_some(asio::buffer(m_drain),
                             [self = shared_from_this()](error_code ec, std::size_t) {
                                 if (ec)
                                     self->close();
                                 else
                                     self->drain();
                             });
}

void Connection::close()
{
    error_code ec;
    m_socket.close(ec);
    // Leaves the table at once, so its slot is counted free before the last reference goes.
    m_state.table->remove(m_slot);
    m_state.roomMayHaveOpened();
    clearDeadline();
    ++m_timerGeneration; // the pending wait, cancelled, lets go of the connection
    m_timer.cancel();
}

} // namespace lookup::detail
