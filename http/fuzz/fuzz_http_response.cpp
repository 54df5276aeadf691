// The reading of an answer as the client does it (status line, header lines, framing by length,
// chunks or close, trailers, cookies, limits), fed straight into one fetch without a socket.
// Whatever the bytes, and however they are cut into reads, the fetch ends the same way: the same
// body or the same failure, the same cookies for the next request, a body within its limit, the
// cookie store within its limits, and progress in begin/work/end pairs.
//
// Input: one byte that sets the size of the reads of the second run, then the answer.

#include "http/connection.h"
#include "http/cookie_jar.h"
#include "http/fetch.h"
#include "http/http_client.h"
#include "http/limits.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace http_detail;

namespace {

// A small body limit, so that the limit is reached by short inputs too.
constexpr FetchLimits kLimits{1024, std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

[[noreturn]] void mismatch(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Outcome
{
    QByteArray body;
    QString failure;
    QByteArray nextCookies;
    qsizetype cookieCount = 0;

    bool operator==(const Outcome&) const = default;
};

// Checks the progress events as they come: a begin, rising work counts within its size (when
// known), an end.
class ProgressCheck final
{
public:
    explicit ProgressCheck(HttpClient& client)
    {
        QObject::connect(&client, &HttpClient::workBegin, &client, [this](qint64 max) {
            if (m_open)
                mismatch("begin inside a begin");
            m_open = true;
            m_max = max;
            m_count = 0;
        });
        QObject::connect(&client, &HttpClient::work, &client, [this](qint64 count) {
            if (!m_open || count <= m_count || (m_max > 0 && count > m_max))
                mismatch("work out of place");
            m_count = count;
        });
        QObject::connect(&client, &HttpClient::workEnd, &client, [this] {
            if (!m_open)
                mismatch("end without a begin");
            m_open = false;
        });
    }
    bool open() const { return m_open; }

private:
    bool m_open = false;
    qint64 m_max = 0;
    qint64 m_count = 0;
};

Outcome run(const QByteArray& answer, qsizetype readSize)
{
    HttpClient client;
    const ProgressCheck progress(client);
    Connection connection(&client);
    CookieJar jar;
    const QUrl url(QStringLiteral("http://fuzz.example/dir/page"));
    Fetch fetch(client, connection, &jar, url, std::make_shared<bool>(true), kLimits);
    Connection::Listener& listener = fetch;

    listener.requestSent();
    for (qsizetype at = 0; at < answer.size() && !fetch.finished(); at += readSize)
        listener.received(
            QByteArrayView(answer).sliced(at, std::min(readSize, answer.size() - at)));
    if (!fetch.finished())
        listener.closed();
    if (!fetch.finished() || progress.open())
        mismatch("the fetch did not end cleanly");

    Outcome outcome;
    try {
        outcome.body = fetch.takeResult();
    } catch (const HttpError& error) {
        outcome.failure = error.message();
    }
    if (outcome.body.size() > kLimits.maxBodyBytes)
        mismatch("body over its limit");
    outcome.nextCookies = jar.headerFor(url);
    outcome.cookieCount = jar.count();
    if (outcome.cookieCount > http_limits::kCookiesPerDomain)
        mismatch("cookie store over its limit");
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray answer(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype readSize = 1 + data[0] % 64;
    if (run(answer, std::max<qsizetype>(answer.size(), 1)) != run(answer, readSize))
        mismatch("the outcome depends on how the answer is cut into reads");
    return 0;
}
