#pragma once

// The reading of an answer's head and body: the status line, the header lines as the strict
// parser wants them, and the adapter that lets Boost.Beast's parser frame the body (length,
// chunks or until close) while it collects the body, the fields the client needs and the progress
// events.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <vector>

namespace http_detail {

struct StatusLine
{
    bool readable = false;
    int code = 0;
    bool http10 = false; // below HTTP/1.1: no persistent connection unless asked for
};

// "HTTP/" 1*DIGIT "." 1*DIGIT SP 3DIGIT [ SP reason ]
StatusLine parseStatusLine(QByteArrayView line);

// A received header line as a field line for the strict parser; empty when the line cannot be a
// field (it is then skipped). afterField: a field came before, so a folded line continues it.
QByteArray normaliseField(const QByteArray& line, bool afterField);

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

// What the parser takes out of one answer as it reads it.
struct ParsedAnswer
{
    QByteArray body;
    bool hasLocation = false;
    // Values of the Set-Cookie and Set-Cookie2 fields that the cookie store may take: none over
    // its size limit, and of a flood the last ones only.
    QList<QByteArray> setCookies;
    BodyMode mode = BodyMode::None;
    qint64 length = 0;
    qint64 bodyRead = 0;
    qint64 chunkRead = 0;
    std::vector<Progress> progress; // not yet reported
    // A chunk-size or trailer line over the line limit, or trailers over the header limit, that
    // came whole in one read: the parser stops as it would have on a line still coming in.
    enum class Overrun
    {
        None,
        Line,
        Trailers
    } overrun = Overrun::None;
    qint64 trailerBytes = 0;
};

// Reading the body only is reported: one begin/end around a body of known length (none for an
// empty one), one around a body read until close (begin with 0), one per chunk of a chunked body.
// Of many chunks in one read only the last ones are reported: each begin/end pair sets the bar
// and the caption afresh, so the earlier pairs would change nothing that stays.
class ResponseParser final : public boost::beast::http::basic_parser<false>
{
public:
    explicit ResponseParser(ParsedAnswer& answer) : m_answer(answer) {}

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;

    void push(Progress::Kind kind, qint64 value);
    void append(string_view bytes);

    void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                         error_code&) override
    {
    }
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value,
                       error_code&) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
    std::size_t on_body_impl(string_view body, error_code&) override;
    void on_chunk_header_impl(std::uint64_t size, string_view, error_code&) override;
    std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code&) override;
    void on_finish_impl(error_code&) override;

    ParsedAnswer& m_answer;
};

} // namespace http_detail
