#include "http/http_client.h"

#include "common/gbk.h"

#include <QByteArrayView>
#include <QEventLoop>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

constexpr qsizetype kMaxLineLength = 16384;
// Lines are limited one by one; this only stops a server that sends header lines forever.
constexpr qsizetype kMaxHeaderBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kFailedBodyWait(2000);
// A Content-Length is the server's claim; never trust it for more than this up front.
constexpr qsizetype kMaxBodyReserve = 64 * 1024 * 1024;

QString socketError(int code, const char* text)
{
    return QStringLiteral("Socket Error # %1\r\n%2").arg(code).arg(QLatin1String(text));
}

// Windows Sockets codes and texts, which the users of this tool know from its messages.
QString socketErrorMessage(QAbstractSocket::SocketError error, const QString& detail)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return socketError(11001, "Host not found.");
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

HttpError hostNotFound()
{
    return HttpError(socketError(11001, "Host not found."));
}

struct Target
{
    QByteArray host; // without the brackets of an IPv6 literal
    quint16 port = 80;
    QByteArray hostHeader;
    QByteArray requestTarget; // origin form, safe inside the request line
};

bool isHostNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool isIpv6Char(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

// The caller glues user text into the URL, so anything that could end the request line or start
// a header is escaped; everything else goes out as given.
QByteArray encodeTarget(QByteArrayView path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c >= 0x80 || c == '#') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

Target parseUrl(const QByteArray& url)
{
    constexpr QByteArrayView scheme("http://");
    if (url.size() < scheme.size() ||
        QByteArrayView(url).first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0) {
        throw HttpError(QStringLiteral("Unknown Protocol"));
    }
    const QByteArrayView rest = QByteArrayView(url).sliced(scheme.size());
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') {
        ++end;
    }
    QByteArray authority = rest.first(end).toByteArray();
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0) {
        authority.remove(0, at + 1); // credentials are never sent
    }

    Target target;
    QByteArray portText;
    bool ipv6 = false;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) {
            throw hostNotFound();
        }
        ipv6 = true;
        target.host = authority.mid(1, close - 1);
        const QByteArray after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (after.front() != ':') {
                throw hostNotFound();
            }
            portText = after.mid(1);
        }
        if (target.host.isEmpty() ||
            !std::all_of(target.host.begin(), target.host.end(), isIpv6Char)) {
            throw hostNotFound();
        }
    } else {
        const qsizetype colon = authority.lastIndexOf(':');
        if (colon >= 0) {
            portText = authority.mid(colon + 1);
            authority.truncate(colon);
        }
        target.host = authority;
        if (target.host.isEmpty() ||
            !std::all_of(target.host.begin(), target.host.end(), isHostNameChar)) {
            throw hostNotFound();
        }
    }
    if (!portText.isEmpty()) {
        bool ok = std::all_of(portText.begin(), portText.end(),
                              [](char c) { return c >= '0' && c <= '9'; }) &&
                  portText.size() <= 5;
        const uint port = ok ? portText.toUInt(&ok) : 0;
        if (!ok || port == 0 || port > 65535) {
            throw HttpError(QStringLiteral("Invalid Port Number: ") +
                            QString::fromLatin1(portText));
        }
        target.port = quint16(port);
    }
    target.hostHeader = ipv6 ? "[" + target.host + "]" : target.host;
    if (target.port != 80) {
        target.hostHeader += ':' + QByteArray::number(target.port);
    }
    QByteArrayView path = rest.sliced(end);
    target.requestTarget = encodeTarget(path);
    if (!target.requestTarget.startsWith('/')) {
        target.requestTarget.prepend('/');
    }
    return target;
}

struct StatusLine
{
    bool readable = false;
    int code = 0;
    bool http10 = false; // below HTTP/1.1: no persistent connection unless asked for
};

// "HTTP/" 1*DIGIT "." 1*DIGIT SP 3DIGIT [ SP reason ]
StatusLine parseStatusLine(QByteArrayView line)
{
    StatusLine status;
    if (!line.startsWith("HTTP/")) {
        return status;
    }
    qsizetype i = 5;
    auto digits = [&](qsizetype max) {
        int value = 0;
        qsizetype count = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && count < max) {
            value = value * 10 + (line[i] - '0');
            ++i;
            ++count;
        }
        return count == 0 ? -1 : value;
    };
    const int major = digits(3);
    if (major < 0 || i >= line.size() || line[i] != '.') {
        return status;
    }
    ++i;
    const int minor = digits(3);
    if (minor < 0 || i >= line.size() || line[i] != ' ') {
        return status;
    }
    ++i;
    const qsizetype codeStart = i;
    const int code = digits(3);
    if (code < 0 || i - codeStart != 3 || (i < line.size() && line[i] != ' ' && line[i] != '\t')) {
        return status;
    }
    status.readable = true;
    status.code = code;
    status.http10 = major < 1 || (major == 1 && minor == 0);
    return status;
}

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Servers send header lines the strict parser refuses; a line that cannot be a field is skipped,
// and control bytes in a value are blanked, so one odd line does not sink the whole answer.
QByteArray normaliseField(const QByteArray& line, bool afterField)
{
    QByteArray out;
    if (line.front() == ' ' || line.front() == '\t') {
        if (!afterField) {
            return {};
        }
        out = line; // continuation of the previous field
    } else {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return {};
        }
        const QByteArray name = line.left(colon).trimmed();
        if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
            return {};
        }
        out = name + ':' + line.mid(colon + 1);
    }
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            c = ' ';
        }
    }
    return out;
}

enum class Phase
{
    Connecting,
    StatusLine,
    Continue, // header lines of a "100 Continue", skipped
    Headers,
    Body,
    Done
};

enum class BodyMode
{
    None,
    Length,
    Chunked,
    UntilClose
};

struct Progress
{
    enum Kind
    {
        Begin,
        Work,
        End
    } kind;
    qint64 value;
};

class ResponseParser;

// Everything about one get(); lives on get()'s stack.
struct Fetch
{
    Target target;
    QUrl url;
    QByteArray request;
    QEventLoop loop;
    QTimer deadline;
    QTimer bodyWait;

    Phase phase = Phase::Connecting;
    bool reused = false;
    bool retried = false;
    bool gotByte = false;
    bool finished = false;
    bool keepAlive = false;
    std::exception_ptr error;

    QByteArray line; // unfinished status or header line
    QByteArray head; // normalised header block for the parser
    QByteArray statusLine;
    StatusLine status;
    bool fieldSeen = false;
    bool failing = false;

    std::unique_ptr<ResponseParser> parser;
    QByteArray pending; // body bytes the parser has not taken yet

    // Filled by the parser.
    QByteArray body;
    bool hasLocation = false;
    QList<QByteArray> setCookies;
    BodyMode mode = BodyMode::None;
    qint64 length = 0;
    qint64 bodyRead = 0;
    qint64 chunkRead = 0;
    std::vector<Progress> progress;
    bool workOpen = false;

    Fetch() = default;
    ~Fetch();
};

class ResponseParser final : public http::basic_parser<false>
{
public:
    explicit ResponseParser(Fetch& fetch) : m_fetch(fetch) {}

private:
    void push(Progress::Kind kind, qint64 value)
    {
        // One work event per piece read is enough; the parser may call back several times.
        if (kind == Progress::Work && !m_fetch.progress.empty() &&
            m_fetch.progress.back().kind == Progress::Work) {
            m_fetch.progress.back().value = value;
            return;
        }
        m_fetch.progress.push_back({kind, value});
    }

    void append(string_view bytes) { m_fetch.body.append(bytes.data(), qsizetype(bytes.size())); }

    void on_request_impl(http::verb, string_view, string_view, int, error_code&) override {}
    void on_response_impl(int, string_view, int, error_code&) override {}

    void on_field_impl(http::field name, string_view nameText, string_view value,
                       error_code&) override
    {
        if (name == http::field::location) {
            m_fetch.hasLocation = true;
        } else if (boost::beast::iequals(nameText, "Set-Cookie") ||
                   boost::beast::iequals(nameText, "Set-Cookie2")) {
            m_fetch.setCookies.append(QByteArray(value.data(), qsizetype(value.size())));
        }
    }

    void on_header_impl(error_code&) override {}

    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override
    {
        if (chunked()) {
            m_fetch.mode = BodyMode::Chunked;
        } else if (length) {
            m_fetch.mode = BodyMode::Length;
            m_fetch.length = qint64(std::min<std::uint64_t>(*length, INT64_MAX));
            if (m_fetch.length > 0) {
                m_fetch.body.reserve(std::min(qsizetype(m_fetch.length), kMaxBodyReserve));
                push(Progress::Begin, m_fetch.length);
            }
        } else {
            m_fetch.mode = BodyMode::UntilClose;
            push(Progress::Begin, 0);
        }
    }

    std::size_t on_body_impl(string_view body, error_code&) override
    {
        append(body);
        m_fetch.bodyRead += qint64(body.size());
        push(Progress::Work, m_fetch.bodyRead);
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t size, string_view, error_code&) override
    {
        if (size > 0) {
            m_fetch.chunkRead = 0;
            push(Progress::Begin, qint64(std::min<std::uint64_t>(size, INT64_MAX)));
        }
    }

    std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code&) override
    {
        append(body);
        m_fetch.chunkRead += qint64(body.size());
        push(Progress::Work, m_fetch.chunkRead);
        if (body.size() == remain) {
            push(Progress::End, 0);
        }
        return body.size();
    }

    void on_finish_impl(error_code&) override
    {
        if ((m_fetch.mode == BodyMode::Length && m_fetch.length > 0) ||
            m_fetch.mode == BodyMode::UntilClose) {
            push(Progress::End, 0);
        }
    }

    Fetch& m_fetch;
};

Fetch::~Fetch() = default;

const QString kClosedGracefully = QStringLiteral("Connection Closed Gracefully.");
const QString kMaxLineExceeded = QStringLiteral("Max line length exceeded.");
const QString kReadTimeout = QStringLiteral("Read Timeout");

} // namespace

struct HttpClient::Private
{
    explicit Private(HttpClient* owner) : q(owner) {}

    HttpClient* q;
    QNetworkCookieJar cookieJar;
    bool cookiesEnabled = true;
    std::chrono::milliseconds timeout{0};

    // The connection, kept between requests while the server allows it. Sockets have no parent:
    // they are deleted only outside their own signal emissions.
    QTcpSocket* socket = nullptr;
    QByteArray socketHost;
    quint16 socketPort = 0;
    bool socketOpen = false;
    std::vector<QTcpSocket*> retired;

    Fetch* fetch = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    QByteArray buildRequest(const Fetch& f)
    {
        QByteArray request = "GET " + f.target.requestTarget +
                             " HTTP/1.1\r\n"
                             "Content-Type: text/html\r\n"
                             "Host: " +
                             f.target.hostHeader +
                             "\r\n"
                             "Accept: text/html, */*\r\n"
                             "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
        if (cookiesEnabled) {
            QByteArray cookies;
            for (const QNetworkCookie& cookie : cookieJar.cookiesForUrl(f.url)) {
                if (!cookies.isEmpty()) {
                    cookies += "; ";
                }
                cookies += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
            }
            cookies.removeIf([](char c) { return c == '\r' || c == '\n'; });
            if (!cookies.isEmpty()) {
                request += "Cookie: " + cookies + "\r\n";
            }
        }
        request += "\r\n";
        return request;
    }

    void start()
    {
        Fetch& f = *fetch;
        f.bodyWait.setSingleShot(true);
        QObject::connect(&f.bodyWait, &QTimer::timeout, q, [this] { fail(kReadTimeout); });
        if (timeout.count() > 0) {
            f.deadline.setSingleShot(true);
            QObject::connect(&f.deadline, &QTimer::timeout, q, [this] { fail(kReadTimeout); });
            f.deadline.start(timeout);
        }
        const bool reusable = socket && socketOpen &&
                              socket->state() == QAbstractSocket::ConnectedState &&
                              socketHost == f.target.host && socketPort == f.target.port &&
                              socket->bytesAvailable() == 0;
        if (reusable) {
            f.reused = true;
            f.phase = Phase::StatusLine;
            socket->write(f.request);
        } else {
            dropConnection();
            openSocket();
        }
    }

    void openSocket()
    {
        Fetch& f = *fetch;
        QTcpSocket* s = new QTcpSocket;
        socket = s;
        socketHost = f.target.host;
        socketPort = f.target.port;
        socketOpen = false;
        s->setProxy(QNetworkProxy::NoProxy);
        QObject::connect(s, &QTcpSocket::connected, q, [this, s] {
            if (s == socket) {
                onConnected();
            }
        });
        QObject::connect(s, &QTcpSocket::readyRead, q, [this, s] {
            if (s == socket) {
                onReadyRead();
            }
        });
        QObject::connect(s, &QTcpSocket::disconnected, q, [this, s] {
            if (s == socket) {
                onClosed();
            }
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, q,
                         [this, s](QAbstractSocket::SocketError error) {
                             if (s == socket) {
                                 onError(error);
                             }
                         });
        f.phase = Phase::Connecting;
        s->connectToHost(QString::fromLatin1(f.target.host), f.target.port);
    }

    // Only outside the socket's own signal emissions.
    void dropConnection()
    {
        if (socket) {
            QObject::disconnect(socket, nullptr, q, nullptr);
            socket->abort();
            delete socket;
            socket = nullptr;
        }
        socketOpen = false;
    }

    void retire(QTcpSocket* s)
    {
        QObject::disconnect(s, nullptr, q, nullptr);
        retired.push_back(s);
    }

    void releaseRetired()
    {
        for (QTcpSocket* s : std::exchange(retired, {})) {
            s->abort();
            delete s;
        }
    }

    void onConnected()
    {
        socketOpen = true;
        if (!fetch || fetch->finished) {
            return;
        }
        fetch->phase = Phase::StatusLine;
        socket->write(fetch->request);
    }

    void onReadyRead()
    {
        if (!fetch || fetch->finished) {
            return; // an idle connection with data waiting is not reused
        }
        const QByteArray data = socket->readAll();
        if (data.isEmpty()) {
            return;
        }
        fetch->gotByte = true;
        if (fetch->failing) {
            fetch->bodyWait.start(kFailedBodyWait);
        }
        consume(data);
    }

    void onClosed()
    {
        socketOpen = false;
        if (!fetch || fetch->finished) {
            return;
        }
        Fetch& f = *fetch;
        if (socket->bytesAvailable() > 0) {
            const QByteArray rest = socket->readAll();
            f.gotByte = true;
            if (!consume(rest) || f.finished) {
                return;
            }
        }
        if (f.reused && !f.gotByte && !f.retried) {
            retry(); // the server dropped the idle connection just as we used it
            return;
        }
        switch (f.phase) {
        case Phase::Connecting:
        case Phase::StatusLine:
        case Phase::Continue:
            fail(kClosedGracefully);
            return;
        case Phase::Headers:
            if (!f.line.isEmpty() && f.status.readable && f.status.code / 100 == 2) {
                fail(QStringLiteral("Undefined situation"));
            } else {
                fail(kClosedGracefully);
            }
            return;
        case Phase::Body: {
            error_code ec;
            f.parser->put_eof(ec);
            if (!flushProgress() || f.finished) {
                return;
            }
            if (!ec || f.failing) {
                complete();
            } else {
                fail(kClosedGracefully);
            }
            return;
        }
        case Phase::Done:
            return;
        }
    }

    void onError(QAbstractSocket::SocketError error)
    {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        if (error == QAbstractSocket::TemporaryError) {
            return;
        }
        socketOpen = false;
        if (!fetch || fetch->finished) {
            return;
        }
        if (fetch->reused && !fetch->gotByte && !fetch->retried) {
            retry();
            return;
        }
        fail(socketErrorMessage(error, socket->errorString()));
    }

    void retry()
    {
        fetch->retried = true;
        fetch->reused = false;
        retire(socket);
        socket = nullptr;
        openSocket();
    }

    // Returns false when the client was destroyed meanwhile; then nothing may be touched.
    bool consume(QByteArrayView data)
    {
        Fetch& f = *fetch;
        while (!data.isEmpty() && !f.finished) {
            if (f.phase == Phase::Body) {
                return feedBody(data);
            }
            const qsizetype lf = data.indexOf('\n');
            if (lf < 0) {
                f.line += data;
                // One byte more than the limit may still be the CR of the line end.
                if (f.line.size() > kMaxLineLength + 1) {
                    fail(kMaxLineExceeded);
                }
                return true;
            }
            f.line += data.first(lf);
            data = data.sliced(lf + 1);
            if (f.line.endsWith('\r')) {
                f.line.chop(1);
            }
            if (f.line.size() > kMaxLineLength) {
                fail(kMaxLineExceeded);
                return true;
            }
            if (!handleLine(std::exchange(f.line, {}))) {
                return false;
            }
        }
        if (f.finished && !data.isEmpty()) {
            f.keepAlive = false; // bytes beyond the answer: the connection is out of step
        }
        return true;
    }

    bool handleLine(const QByteArray& line)
    {
        Fetch& f = *fetch;
        switch (f.phase) {
        case Phase::StatusLine:
            if (line.isEmpty()) {
                return true; // stray empty lines before an answer
            }
            f.status = parseStatusLine(line);
            if (f.status.readable && f.status.code == 100) {
                f.phase = Phase::Continue;
                return true;
            }
            f.statusLine = line;
            // The parser sees a clean status line; the message keeps the one received.
            f.head = (f.status.http10 ? "HTTP/1.0 " : "HTTP/1.1 ") +
                     (f.status.readable ? QByteArray::number(f.status.code).rightJustified(3, '0')
                                        : QByteArray("599")) +
                     " \r\n";
            f.phase = Phase::Headers;
            return true;
        case Phase::Continue:
            if (line.isEmpty()) {
                f.phase = Phase::StatusLine;
            }
            return true;
        case Phase::Headers:
            if (line.isEmpty()) {
                f.head += "\r\n";
                return headerDone();
            }
            if (const QByteArray field = normaliseField(line, f.fieldSeen); !field.isEmpty()) {
                f.fieldSeen = true;
                f.head += field + "\r\n";
                if (f.head.size() > kMaxHeaderBytes) {
                    fail(QStringLiteral("Header too large."));
                }
            }
            return true;
        default:
            return true;
        }
    }

    bool headerDone()
    {
        Fetch& f = *fetch;
        f.parser = std::make_unique<ResponseParser>(f);
        f.parser->eager(true);
        f.parser->body_limit(UINT64_MAX);
        f.parser->header_limit(std::uint32_t(kMaxHeaderBytes + 1024));
        error_code ec;
        f.parser->put(boost::asio::buffer(f.head.constData(), std::size_t(f.head.size())), ec);
        f.failing = !f.status.readable || f.status.code / 100 != 2 || f.hasLocation;
        if (ec || !f.parser->is_header_done()) {
            // Framing unknown: the body cannot be read, so the connection goes.
            fail(f.failing
                     ? fromGbk(f.statusLine)
                     : QStringLiteral("Invalid header: ") + QString::fromStdString(ec.message()));
            return true;
        }
        if (cookiesEnabled && !f.setCookies.isEmpty()) {
            QList<QNetworkCookie> cookies;
            for (const QByteArray& value : std::as_const(f.setCookies)) {
                cookies += QNetworkCookie::parseCookies(value);
            }
            cookieJar.setCookiesFromUrl(cookies, f.url);
        }
        f.phase = Phase::Body;
        if (f.failing) {
            f.bodyWait.start(kFailedBodyWait);
        }
        if (!flushProgress()) {
            return false;
        }
        if (!f.finished && f.parser->is_done()) {
            complete();
        }
        return true;
    }

    bool feedBody(QByteArrayView data)
    {
        Fetch& f = *fetch;
        QByteArray joined;
        QByteArrayView input = data;
        if (!f.pending.isEmpty()) {
            joined = std::exchange(f.pending, {});
            joined.append(data);
            input = joined;
        }
        error_code ec;
        qsizetype used = 0;
        while (used < input.size() && !f.parser->is_done()) {
            const std::size_t n = f.parser->put(
                boost::asio::buffer(input.data() + used, std::size_t(input.size() - used)), ec);
            used += qsizetype(n);
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec || n == 0) {
                break;
            }
        }
        f.pending = input.sliced(used).toByteArray();
        if (!flushProgress()) {
            return false;
        }
        if (f.finished) {
            return true;
        }
        if (ec) {
            fail(f.failing
                     ? fromGbk(f.statusLine)
                     : QStringLiteral("Invalid body: ") + QString::fromStdString(ec.message()));
        } else if (f.parser->is_done()) {
            complete();
        }
        return true;
    }

    bool flushProgress()
    {
        Fetch& f = *fetch;
        const std::shared_ptr<bool> living = alive;
        for (const Progress& event : std::exchange(f.progress, {})) {
            try {
                switch (event.kind) {
                case Progress::Begin:
                    f.workOpen = true;
                    emit q->workBegin(event.value);
                    break;
                case Progress::Work:
                    emit q->work(event.value);
                    break;
                case Progress::End:
                    f.workOpen = false;
                    emit q->workEnd();
                    break;
                }
            } catch (...) {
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

    void complete()
    {
        Fetch& f = *fetch;
        f.phase = Phase::Done;
        if (f.failing) {
            finish(std::make_exception_ptr(HttpError(fromGbk(f.statusLine))));
            return;
        }
        f.keepAlive = f.parser->keep_alive() && f.pending.isEmpty() && socketOpen &&
                      socket->state() == QAbstractSocket::ConnectedState;
        finish(nullptr);
    }

    void fail(const QString& message) { finish(std::make_exception_ptr(HttpError(message))); }

    void finish(std::exception_ptr error)
    {
        Fetch& f = *fetch;
        if (f.finished) {
            return;
        }
        f.finished = true;
        f.error = std::move(error);
        f.deadline.stop();
        f.bodyWait.stop();
        if (f.error) {
            f.keepAlive = false;
        }
        f.loop.exit(0);
        if (f.workOpen) {
            // Every begin gets its end, also when the body breaks off.
            f.workOpen = false;
            try {
                emit q->workEnd();
            } catch (...) {
            }
        }
    }
};

HttpClient::HttpClient(QObject* parent) : QObject(parent), m_d(std::make_unique<Private>(this)) {}

HttpClient::~HttpClient()
{
    Private& d = *m_d;
    *d.alive = false;
    const bool fetching = d.fetch != nullptr;
    if (fetching) {
        d.fetch->loop.exit(0); // get() sees the client gone and leaves quietly
    }
    auto release = [&](QTcpSocket* s) {
        QObject::disconnect(s, nullptr, this, nullptr);
        s->abort();
        // We may be inside one of its signals here.
        if (fetching) {
            s->deleteLater();
        } else {
            delete s;
        }
    };
    if (d.socket) {
        release(std::exchange(d.socket, nullptr));
    }
    for (QTcpSocket* s : std::exchange(d.retired, {})) {
        release(s);
    }
}

QByteArray HttpClient::get(const QByteArray& url)
{
    Private& d = *m_d;
    if (d.fetch) {
        throw HttpError(QStringLiteral("A request is already in progress."));
    }
    Fetch fetch;
    fetch.target = parseUrl(url);
    fetch.url = QUrl::fromEncoded("http://" + fetch.target.hostHeader + fetch.target.requestTarget);
    fetch.request = d.buildRequest(fetch);

    const std::shared_ptr<bool> alive = d.alive;
    d.fetch = &fetch;
    try {
        d.start();
    } catch (...) {
        d.fetch = nullptr;
        d.dropConnection();
        throw;
    }
    if (!fetch.finished) {
        fetch.loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!*alive) {
        throw SilentAbort(); // destroyed while waiting
    }
    d.fetch = nullptr;
    d.releaseRetired();
    if (!fetch.finished) {
        // The application is quitting; the loop was ended from outside.
        d.dropConnection();
        throw SilentAbort();
    }
    if (!fetch.keepAlive) {
        d.dropConnection();
    }
    if (fetch.error) {
        std::rethrow_exception(fetch.error);
    }
    return std::move(fetch.body);
}

void HttpClient::setCookiesEnabled(bool enabled)
{
    m_d->cookiesEnabled = enabled;
}

void HttpClient::setTimeout(std::chrono::milliseconds limit)
{
    m_d->timeout = limit;
}
