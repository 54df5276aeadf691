// The client's cookie store against Qt's own, unlimited one: answers of Set-Cookie values for a
// few URLs, after each of which both must send the same cookies to every URL, as long as no
// domain holds more cookies than the limit; past it the store must keep within its limits.
//
// Input: lines, each a Set-Cookie value behind one byte that picks the URL of its answer; an
// empty line ends an answer.

#include "http/cookie_jar.h"
#include "http/limits.h"

#include <QByteArrayList>
#include <QHash>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace http_detail;

namespace {

const QUrl& urlOf(std::uint8_t pick)
{
    static const QUrl urls[] = {
        QUrl(QStringLiteral("http://example.com/")),
        QUrl(QStringLiteral("http://www.example.com/dir/page")),
        QUrl(QStringLiteral("http://a.b.example.com/dir/sub/")),
        QUrl(QStringLiteral("http://127.0.0.1:8470/1.2.3.4?pi=2")),
        QUrl(QStringLiteral("http://example.net/x")),
    };
    return urls[pick % std::size(urls)];
}

// Qt's store, opened up to count its cookies per domain.
class UnlimitedJar final : public QNetworkCookieJar
{
public:
    bool overLimit() const
    {
        QHash<QString, int> perDomain;
        for (const QNetworkCookie& cookie : allCookies()) {
            QString domain = cookie.domain();
            if (domain.startsWith(QLatin1Char('.')))
                domain.remove(0, 1);
            if (++perDomain[domain] > http_limits::kCookiesPerDomain)
                return true;
        }
        return allCookies().size() > http_limits::kCookiesInAll;
    }
};

QByteArray headerOf(const QList<QNetworkCookie>& cookies)
{
    QByteArrayList parts;
    for (const QNetworkCookie& cookie : cookies)
        parts << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    QByteArray header = parts.join("; ");
    header.removeIf([](char c) { return c == '\r' || c == '\n'; });
    return header;
}

[[noreturn]] void mismatch(const char* what, const QByteArray& ours, const QByteArray& qts)
{
    std::fprintf(stderr, "%s\nours: %s\nQt's: %s\n", what, ours.constData(), qts.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayList lines =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    CookieJar ours;
    UnlimitedJar qts;
    bool compared = true;
    QList<QByteArray> answer;
    QUrl answerUrl = urlOf(0);

    auto endAnswer = [&] {
        ours.takeAnswer(answer, answerUrl);
        for (const QByteArray& value : std::as_const(answer)) {
            if (value.size() <= http_limits::kMaxCookieBytes)
                qts.setCookiesFromUrl(QNetworkCookie::parseCookies(value), answerUrl);
        }
        answer.clear();
        compared = compared && !qts.overLimit();
        for (std::uint8_t pick = 0; pick < 5 && compared; ++pick) {
            const QByteArray mine = ours.headerFor(urlOf(pick));
            const QByteArray theirs = headerOf(qts.cookiesForUrl(urlOf(pick)));
            if (mine != theirs)
                mismatch("the stores send different cookies", mine, theirs);
        }
        if (ours.count() > http_limits::kCookiesInAll)
            mismatch("over the limit in all", {}, {});
    };

    for (const QByteArray& line : lines) {
        if (line.isEmpty()) {
            endAnswer();
            continue;
        }
        if (answer.isEmpty())
            answerUrl = urlOf(std::uint8_t(line.front()));
        answer.append(line.mid(1));
    }
    endAnswer();
    return 0;
}
