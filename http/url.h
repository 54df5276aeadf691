#pragma once

// URL parsing of the HTTP client: an absolute http:// URL into the server to connect to, the
// Host header and the request target that goes into the request line.

#include <QByteArray>
#include <QtGlobal>

namespace http_detail {

struct RequestTarget
{
    QByteArray host; // without the brackets of an IPv6 literal
    quint16 port = 80;
    QByteArray hostHeader;    // host, and ":" port unless it is 80
    QByteArray requestTarget; // origin form, safe inside the request line
};

// Credentials in the URL are dropped; a fragment mark and bytes that could end the request line
// are escaped, everything else goes out as given. Throws HttpError for a scheme other than http
// ("Unknown Protocol"), a bad port, or a host that cannot be one ("Host not found.").
RequestTarget parseUrl(const QByteArray& url);

} // namespace http_detail
