#include "http/cookie_jar.h"

#include "http/limits.h"

#include <QDateTime>
#include <QHash>
#include <QNetworkCookie>
#include <QUrl>

#include <map>
#include <set>

namespace http_detail {

namespace {

using namespace http_limits;

// The store of one answer's insertions: cookies by age, by identity and by domain, so that
// replacing, deleting and evicting each cost a lookup instead of a scan of the whole store.
class Index final
{
public:
    explicit Index(const QList<QNetworkCookie>& cookies)
    {
        for (const QNetworkCookie& cookie : cookies) {
            insert(cookie);
        }
    }

    // What QNetworkCookieJar does per cookie: an existing one of the same name, domain and path
    // goes; an expired one only deletes. Then the limits.
    void put(const QNetworkCookie& cookie, const QDateTime& now)
    {
        if (const auto it = m_byIdentity.constFind(identity(cookie)); it != m_byIdentity.cend()) {
            remove(it.value());
        }
        if (!cookie.isSessionCookie() && cookie.expirationDate() < now) {
            return;
        }
        const QString domain = domainOf(cookie);
        insert(cookie);
        for (;;) {
            const auto sameDomain = m_byDomain.constFind(domain);
            if (sameDomain == m_byDomain.cend() ||
                sameDomain->size() <= std::size_t(kCookiesPerDomain)) {
                break;
            }
            remove(*sameDomain->begin());
        }
        while (m_byAge.size() > std::size_t(kCookiesInAll)) {
            remove(m_byAge.begin()->first);
        }
    }

    QList<QNetworkCookie> cookies() const
    {
        QList<QNetworkCookie> list;
        list.reserve(qsizetype(m_byAge.size()));
        for (const auto& [serial, cookie] : m_byAge) {
            list.append(cookie);
        }
        return list;
    }

private:
    static QByteArray identity(const QNetworkCookie& cookie)
    {
        return cookie.domain().toUtf8() + '\0' + cookie.path().toUtf8() + '\0' + cookie.name();
    }

    // A domain cookie (".example.com") counts with the host-only ones of example.com.
    static QString domainOf(const QNetworkCookie& cookie)
    {
        const QString domain = cookie.domain();
        return domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    }

    void insert(const QNetworkCookie& cookie)
    {
        const quint64 serial = m_next++;
        m_byAge.emplace(serial, cookie);
        m_byIdentity.insert(identity(cookie), serial);
        m_byDomain[domainOf(cookie)].insert(serial);
    }

    void remove(quint64 serial)
    {
        const auto it = m_byAge.find(serial);
        if (it == m_byAge.end()) {
            return;
        }
        m_byIdentity.remove(identity(it->second));
        const QString domain = domainOf(it->second);
        const auto sameDomain = m_byDomain.find(domain);
        sameDomain->erase(serial);
        if (sameDomain->empty()) {
            m_byDomain.erase(sameDomain);
        }
        m_byAge.erase(it);
    }

    quint64 m_next = 0;
    std::map<quint64, QNetworkCookie> m_byAge; // oldest first
    QHash<QByteArray, quint64> m_byIdentity;
    QHash<QString, std::set<quint64>> m_byDomain;
};

} // namespace

void CookieJar::takeAnswer(const QList<QByteArray>& setCookieValues, const QUrl& url)
{
    if (setCookieValues.isEmpty()) {
        return;
    }
    Index index(allCookies());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qsizetype first = std::max<qsizetype>(0, setCookieValues.size() - kCookiesInAll);
    for (qsizetype i = first; i < setCookieValues.size(); ++i) {
        const QByteArray& value = setCookieValues.at(i);
        if (value.size() > kMaxCookieBytes) {
            continue;
        }
        for (QNetworkCookie cookie : QNetworkCookie::parseCookies(value)) {
            cookie.normalize(url);
            if (validateCookie(cookie, url)) {
                index.put(cookie, now);
            }
        }
    }
    setAllCookies(index.cookies());
}

QByteArray CookieJar::headerFor(const QUrl& url) const
{
    QByteArray header;
    for (const QNetworkCookie& cookie : cookiesForUrl(url)) {
        if (!header.isEmpty()) {
            header += "; ";
        }
        header += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    // A value may not end the header line.
    header.removeIf([](char c) { return c == '\r' || c == '\n'; });
    return header;
}

} // namespace http_detail
