#include "http/response_parser.h"

#include "http/limits.h"

#include <boost/beast/http/field.hpp>

#include <algorithm>

namespace http_detail {

namespace {

// A Content-Length is the server's claim; never trust it for more than this up front.
constexpr qsizetype kMaxBodyReserve = 64 * 1024 * 1024;
// Progress events kept per read: the begin/work/end of the last few chunks.
constexpr std::size_t kMaxQueuedProgress = 48;

bool isBegin(const Progress& event)
{
    return event.kind == Progress::Begin;
}

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

} // namespace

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

void ResponseParser::push(Progress::Kind kind, qint64 value)
{
    std::vector<Progress>& queue = m_answer.progress;
    // One work event per piece read is enough; the parser may call back several times.
    if (kind == Progress::Work && !queue.empty() && queue.back().kind == Progress::Work) {
        queue.back().value = value;
        return;
    }
    if (kind == Progress::Begin && queue.size() >= kMaxQueuedProgress) {
        // Only chunks begin more than once, each after the end of the one before: the events
        // from the first begin up to a later one are whole chunks, and can go.
        const auto first = std::find_if(queue.begin(), queue.end(), isBegin);
        const auto keep =
            std::find_if(queue.begin() + qsizetype(queue.size() / 2), queue.end(), isBegin);
        if (first < keep) {
            queue.erase(first, keep);
        }
    }
    queue.push_back({kind, value});
}

void ResponseParser::append(string_view bytes)
{
    m_answer.body.append(bytes.data(), qsizetype(bytes.size()));
}

void ResponseParser::on_field_impl(boost::beast::http::field name, string_view nameText,
                                   string_view value, error_code& ec)
{
    if (is_header_done()) {
        // A trailer line: header lines were measured before they reached the parser.
        const qint64 line = qint64(nameText.size() + 2 + value.size());
        m_answer.trailerBytes += line + 2;
        if (line > http_limits::kMaxLineLength) {
            m_answer.overrun = ParsedAnswer::Overrun::Line;
        } else if (m_answer.trailerBytes > http_limits::kMaxHeaderBytes) {
            m_answer.overrun = ParsedAnswer::Overrun::Trailers;
        }
        if (m_answer.overrun != ParsedAnswer::Overrun::None) {
            ec = boost::beast::http::error::bad_field;
        }
        return;
    }
    if (name == boost::beast::http::field::location) {
        m_answer.hasLocation = true;
    } else if (boost::beast::iequals(nameText, "Set-Cookie") ||
               boost::beast::iequals(nameText, "Set-Cookie2")) {
        if (qsizetype(value.size()) > http_limits::kMaxCookieBytes) {
            return;
        }
        QList<QByteArray>& values = m_answer.setCookies;
        // The store reads only the last kCookiesInAll; a flood need not be kept whole meanwhile.
        if (values.size() >= 2 * http_limits::kCookiesInAll) {
            values.remove(0, values.size() - http_limits::kCookiesInAll);
        }
        values.append(QByteArray(value.data(), qsizetype(value.size())));
    }
}

void ResponseParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&)
{
    if (chunked()) {
        m_answer.mode = BodyMode::Chunked;
    } else if (length) {
        m_answer.mode = BodyMode::Length;
        m_answer.length = qint64(std::min<std::uint64_t>(*length, INT64_MAX));
        if (m_answer.length > 0) {
            m_answer.body.reserve(std::min(qsizetype(m_answer.length), kMaxBodyReserve));
            push(Progress::Begin, m_answer.length);
        }
    } else {
        m_answer.mode = BodyMode::UntilClose;
        push(Progress::Begin, 0);
    }
}

std::size_t ResponseParser::on_body_impl(string_view body, error_code&)
{
    append(body);
    m_answer.bodyRead += qint64(body.size());
    push(Progress::Work, m_answer.bodyRead);
    return body.size();
}

void ResponseParser::on_chunk_header_impl(std::uint64_t size, string_view extensions,
                                          error_code& ec)
{
    if (qsizetype(extensions.size()) > http_limits::kMaxLineLength) {
        m_answer.overrun = ParsedAnswer::Overrun::Line;
        ec = boost::beast::http::error::bad_chunk_extension;
        return;
    }
    if (size > 0) {
        m_answer.chunkRead = 0;
        push(Progress::Begin, qint64(std::min<std::uint64_t>(size, INT64_MAX)));
    }
}

std::size_t ResponseParser::on_chunk_body_impl(std::uint64_t remain, string_view body, error_code&)
{
    append(body);
    m_answer.chunkRead += qint64(body.size());
    push(Progress::Work, m_answer.chunkRead);
    if (body.size() == remain) {
        push(Progress::End, 0);
    }
    return body.size();
}

void ResponseParser::on_finish_impl(error_code&)
{
    if ((m_answer.mode == BodyMode::Length && m_answer.length > 0) ||
        m_answer.mode == BodyMode::UntilClose) {
        push(Progress::End, 0);
    }
}

} // namespace http_detail
