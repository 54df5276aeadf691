#include "http/url.h"

#include "http/failure_texts.h"
#include "http/http_error.h"

#include <QByteArrayView>

#include <algorithm>

namespace http_detail {

namespace {

// These are the bytes allowed in a registered name. ':' is not among them, so with "a:b:80" the
// host left after cutting at the last colon is "a:b", and it is refused.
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

HttpError hostNotFound()
{
    return HttpError(hostNotFoundText());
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
        // Example: a space becomes "%20", and byte 0xE4 becomes "%E4" because 0xE4 >> 4 is 14
        // ('E') and 0xE4 & 0x0F is 4. A '%' already in the text is kept as is, so existing escapes
        // pass through unchanged.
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

} // namespace

RequestTarget parseUrl(const QByteArray& url)
{
    constexpr QByteArrayView scheme("http://");
    if (url.size() < scheme.size() ||
        QByteArrayView(url).first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0) {
        throw HttpError(unknownProtocolText());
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

    RequestTarget target;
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
        // Allowing at most five digits keeps toUInt from overflowing. "00080" passes as 80, while
        // "0", "65536" and "+80" are refused.
        bool ok = std::all_of(portText.begin(), portText.end(),
                              [](char c) { return c >= '0' && c <= '9'; }) &&
                  portText.size() <= 5;
        const uint port = ok ? portText.toUInt(&ok) : 0;
        if (!ok || port == 0 || port > 65535) {
            throw HttpError(invalidPortText(portText));
        }
        target.port = quint16(port);
    }
    target.hostHeader = ipv6 ? "[" + target.host + "]" : target.host;
    // An explicit ":80" is left out of the header too, because only the parsed number is compared.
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

} // namespace http_detail
