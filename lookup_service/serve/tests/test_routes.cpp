/*
 * Drives lookup::Routes::handle with method and request-target strings against a FixtureReader
 * loaded with fixtureNames(). It checks each Response's status, content type, body and its
 * headOnly and allowGetHead flags. The location callback that makeRoutes supplies echoes "loc:"
 * plus its argument, so location rows show exactly the text the route decoded and passed on.
 * FixtureReader records the last page number asked for and can be set to fail. Tests can therefore
 * see the number the route handed to the store, and how store and location errors map to statuses.
 * parsePageNumber is tested both directly and through a route.
 */
#include "lookup_service/serve/routes.h"
#include "lookup_service/serve/tests/fixture_reader.h"

#include <QTest>

#include <limits>
#include <stdexcept>

using lookup::Response;

namespace {

// Copies by explicit size, so targets with a zero byte, as in the raw bytes row, arrive whole.
std::string bytes(const QByteArray& b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

// vendor is set so that the index row can find it in the body. The callback never fails, which
// locationFailure changes by building its own Routes.
lookup::Routes makeRoutes()
{
    lookup::LocationDataInfo info;
    info.vendor = "Fixture Vendor";
    return lookup::Routes([](std::string_view ip) { return "loc:" + std::string(ip); }, info);
}

} // namespace

class TestRoutes final : public QObject
{
    Q_OBJECT

private slots:
    void targets_data();
    void targets();
    void pageNumber_data();
    void pageNumber();
    void parsePageNumber_data();
    void parsePageNumber();
    void head();
    void otherMethods_data();
    void otherMethods();
    void targetLength();
    void storeFailure();
    void locationFailure();
};

// An empty bodyHolds matches any body, since std::string::find of an empty string returns 0.
void TestRoutes::targets_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("bodyHolds");

    // Listings are served as GBK HTML, the index and every error as UTF-8 HTML, and the location
    // answer as GBK plain text.
    const QByteArray gbk = "text/html; charset=gbk", utf8 = "text/html; charset=utf-8",
                     plain = "text/plain; charset=gbk";
    QTest::newRow("index") << QByteArray("/") << 200 << utf8 << QByteArray("Fixture Vendor");
    // The example opens the address with the most names.
    QTest::newRow("index example")
        << QByteArray("/") << 200 << utf8 << QByteArray("e.g. <a href=\"/192.0.2.7\">");
    QTest::newRow("index query") << QByteArray("/?x=1") << 200 << utf8 << QByteArray("123");
    QTest::newRow("first page") << QByteArray("/192.0.2.8") << 200 << gbk
                                << QByteArray("IP hosts <b>3</b> Total");
    QTest::newRow("idn shown") << QByteArray("/192.0.2.8") << 200 << gbk
                               << QByteArray("\xD6\xD0\xB9\xFA.cn.</a>");
    // pi, ob and oo may come in any order. ob and oo may be left out, unknown or empty pairs are
    // ignored, and pi is percent-decoded before parsing.
    QTest::newRow("paged") << QByteArray("/192.0.2.7?pi=2&ob=SLD&oo=ASC") << 200 << gbk
                           << QByteArray("51 - 100 of 120");
    QTest::newRow("any order") << QByteArray("/192.0.2.7?oo=ASC&pi=3&ob=SLD") << 200 << gbk
                               << QByteArray("101 - 120 of 120");
    QTest::newRow("pi alone") << QByteArray("/192.0.2.7?pi=2") << 200 << gbk
                              << QByteArray("51 - 100 of 120");
    QTest::newRow("unknown ignored") << QByteArray("/192.0.2.7?pi=2&ob=SLD&oo=ASC&x=y&&z") << 200
                                     << gbk << QByteArray("51 - 100 of 120");
    QTest::newRow("encoded pi") << QByteArray("/192.0.2.7?pi=%32") << 200 << gbk
                                << QByteArray("51 - 100 of 120");
    // An address with no names still answers 200, with the no-names page.
    QTest::newRow("no names") << QByteArray("/198.51.100.1") << 200 << gbk
                              << QByteArray("IP Details - N/A");
    // In absolute form the scheme is matched without regard to case, and only the path after the
    // authority is routed. Any scheme other than http or https gives 400.
    QTest::newRow("absolute form") << QByteArray("http://127.0.0.1:8470/192.0.2.8") << 200 << gbk
                                   << QByteArray("IP hosts <b>3</b> Total");
    QTest::newRow("absolute form, scheme in capitals")
        << QByteArray("HTTPS://example.net/192.0.2.8?pi=1") << 200 << gbk
        << QByteArray("IP hosts <b>3</b> Total");
    // The path ends where the authority does: an address in the query is no path.
    QTest::newRow("absolute form, query only") << QByteArray("http://127.0.0.1?x=/192.0.2.8") << 200
                                               << utf8 << QByteArray("<h1>quorvel-service</h1>");
    QTest::newRow("absolute form, other scheme")
        << QByteArray("ftp://127.0.0.1/192.0.2.8") << 400 << utf8 << QByteArray("400");
    // ob and oo are case-sensitive and accept only SLD and ASC. The 400 body names the accepted
    // value.
    QTest::newRow("bad ob") << QByteArray("/192.0.2.7?pi=1&ob=DOM&oo=ASC") << 400 << utf8
                            << QByteArray("ob=SLD");
    QTest::newRow("lower ob") << QByteArray("/192.0.2.7?ob=sld") << 400 << utf8
                              << QByteArray("ob=SLD");
    QTest::newRow("bad oo") << QByteArray("/192.0.2.7?pi=1&ob=SLD&oo=DESC") << 400 << utf8
                            << QByteArray("oo=ASC");
    QTest::newRow("empty oo") << QByteArray("/192.0.2.7?oo=") << 400 << utf8
                              << QByteArray("oo=ASC");
    QTest::newRow("bad pi") << QByteArray("/192.0.2.7?pi=x&ob=SLD&oo=ASC") << 400 << utf8
                            << QByteArray("pi");
    // Only a canonical dotted quad at the root is a listing path. No percent-decoding is applied
    // to the path, so leading zeros, a trailing slash, a host name or an encoded dot all give 404.
    QTest::newRow("bad ip") << QByteArray("/192.0.2.256") << 404 << utf8 << QByteArray("404");
    QTest::newRow("leading zero") << QByteArray("/192.0.2.07") << 404 << utf8 << QByteArray();
    QTest::newRow("trailing slash") << QByteArray("/192.0.2.7/") << 404 << utf8 << QByteArray();
    QTest::newRow("host name") << QByteArray("/example.com") << 404 << utf8 << QByteArray();
    QTest::newRow("encoded ip") << QByteArray("/192%2E0.2.7") << 404 << utf8 << QByteArray();
    QTest::newRow("favicon") << QByteArray("/favicon.ico") << 404 << utf8 << QByteArray();
    // A target that starts with neither "/" nor a scheme gives 400, not 404.
    QTest::newRow("no slash") << QByteArray("192.0.2.7") << 400 << utf8 << QByteArray();
    QTest::newRow("asterisk") << QByteArray("*") << 400 << utf8 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 400 << utf8 << QByteArray();
    // The length of 6 is passed explicitly so that the zero byte and the bytes after it stay in
    // the target.
    QTest::newRow("raw bytes") << QByteArray("/\xFF\x00\x01 x", 6) << 404 << utf8 << QByteArray();

    // Everything after the IP parameter's equals sign is passed on, including any later '&'. Valid
    // %XX sequences are decoded, and invalid ones are kept as written: 50%25%zz%4 becomes 50%
    // followed by %zz%4. The parameter name matches in any case and may come after other pairs. If
    // it is absent, an empty string is looked up.
    const QByteArray location = "/doorway/cgi-bin/getclientip.asp";
    QTest::newRow("location") << location + "?IP=192.0.2.7" << 200 << plain
                              << QByteArray("loc:192.0.2.7");
    QTest::newRow("location any text")
        << location + "?IP=not an ip" << 200 << plain << QByteArray("loc:not an ip");
    QTest::newRow("location keeps &")
        << location + "?IP=1.2.3.4&x=y" << 200 << plain << QByteArray("loc:1.2.3.4&x=y");
    QTest::newRow("location decoded")
        << location + "?IP=%31%39%32.0.2.7" << 200 << plain << QByteArray("loc:192.0.2.7");
    QTest::newRow("location utf8")
        << location + "?IP=%E4%B8%AD" << 200 << plain << QByteArray("loc:\xE4\xB8\xAD");
    QTest::newRow("location stray %")
        << location + "?IP=50%25%zz%4" << 200 << plain << QByteArray("loc:50%%zz%4");
    QTest::newRow("location second")
        << location + "?x=1&ip=9.9.9.9" << 200 << plain << QByteArray("loc:9.9.9.9");
    QTest::newRow("location empty") << location + "?IP=" << 200 << plain << QByteArray("loc:");
    QTest::newRow("location no IP") << location << 200 << plain << QByteArray("loc:");
}

void TestRoutes::targets()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bodyHolds);

    FixtureReader reader(fixtureNames());
    const Response response = makeRoutes().handle("GET", bytes(target), reader);
    QCOMPARE(int(response.status), status);
    QCOMPARE(std::string(response.contentType), bytes(contentType));
    QVERIFY2(response.body.find(bytes(bodyHolds)) != std::string::npos, response.body.c_str());
    // A plain-text answer must be exactly the callback's result, with nothing around it.
    if (contentType == "text/plain; charset=gbk")
        QCOMPARE(response.body, bytes(bodyHolds)); // the answer exactly, nothing around it
    QVERIFY(!response.headOnly);
    QVERIFY(!response.allowGetHead);
}

// asked is the number the route handed to the store. Values are passed on unchanged, and
// out-of-range text saturates at the int64 bounds. The page actually shown stays within 1..3: 0
// and -1 show the first page, and 4 or int64 max show the last.
void TestRoutes::pageNumber_data()
{
    QTest::addColumn<QByteArray>("pi");
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<QByteArray>("range");

    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    QTest::newRow("0") << QByteArray("0") << qint64(0) << QByteArray("1 - 50 of");
    QTest::newRow("-1") << QByteArray("-1") << qint64(-1) << QByteArray("1 - 50 of");
    QTest::newRow("+2") << QByteArray("+2") << qint64(2) << QByteArray("51 - 100 of");
    QTest::newRow("leading zeros") << QByteArray("0003") << qint64(3) << QByteArray("101 - 120");
    QTest::newRow("past end") << QByteArray("4") << qint64(4) << QByteArray("101 - 120 of");
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << max
                               << QByteArray("101 - 120");
    QTest::newRow("huge") << QByteArray("99999999999999999999999999") << max
                          << QByteArray("101 - 120");
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << min
                               << QByteArray("1 - 50 of");
    QTest::newRow("huge negative")
        << QByteArray("-99999999999999999999999") << min << QByteArray("1 - 50 of");
}

void TestRoutes::pageNumber()
{
    QFETCH(QByteArray, pi);
    QFETCH(qint64, asked);
    QFETCH(QByteArray, range);

    FixtureReader reader(fixtureNames());
    const Response response =
        makeRoutes().handle("GET", "/192.0.2.7?pi=" + bytes(pi) + "&ob=SLD&oo=ASC", reader);
    QCOMPARE(int(response.status), 200);
    // This proves the route does not clamp the number before asking the store.
    QCOMPARE(reader.lastPageAsked, asked);
    QVERIFY(response.body.find(bytes(range)) != std::string::npos);
}

// A valid number is an optional single sign followed by ASCII decimal digits. Whitespace,
// fractions, hex, exponents, doubled signs and non-ASCII digits are all rejected. Values past the
// int64 range saturate rather than fail: one past max gives max.
void TestRoutes::parsePageNumber_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");

    QTest::newRow("plain") << QByteArray("42") << true << qint64(42);
    QTest::newRow("minus zero") << QByteArray("-0") << true << qint64(0);
    QTest::newRow("just over max")
        << QByteArray("9223372036854775808") << true << std::numeric_limits<qint64>::max();
    QTest::newRow("just under min")
        << QByteArray("-9223372036854775809") << true << std::numeric_limits<qint64>::min();
    for (const char* bad : {"", "-", "+", "abc", "1.5", "0x10", " 1", "1 ", "--1", "1e3", "١"})
        QTest::newRow(bad[0] ? bad : "empty") << QByteArray(bad) << false << qint64(0);
}

void TestRoutes::parsePageNumber()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(qint64, value);

    const std::optional<std::int64_t> parsed = lookup::parsePageNumber(bytes(text));
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, value);
    // Every rejected non-empty text must also make the listing route answer 400.
    if (!valid && !text.isEmpty()) {
        FixtureReader reader(fixtureNames());
        const Response response =
            makeRoutes().handle("GET", "/192.0.2.7?pi=" + bytes(text), reader);
        QCOMPARE(int(response.status), 400);
    }
}

// HEAD must match GET in status and content type for a listing, the index, the location, a 404 and
// a 400. It also keeps the body, so its length can be announced.
void TestRoutes::head()
{
    FixtureReader reader(fixtureNames());
    const lookup::Routes routes = makeRoutes();
    for (const char* target : {"/192.0.2.7?pi=2", "/", "/doorway/cgi-bin/getclientip.asp?IP=1",
                               "/nowhere", "/192.0.2.7?ob=x"}) {
        const Response get = routes.handle("GET", target, reader);
        const Response head = routes.handle("HEAD", target, reader);
        QVERIFY(head.headOnly);
        QCOMPARE(head.status, get.status);
        QCOMPARE(head.contentType, get.contentType);
        // The server announces the GET body's length.
        QCOMPARE(head.body.size(), get.body.size());
    }
}

// Known methods other than GET and HEAD give 405. Unknown names, including lowercase ones and the
// empty string, give 501.
void TestRoutes::otherMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "CONNECT", "TRACE", "PATCH"})
        QTest::newRow(method) << QByteArray(method) << 405;
    // Methods are case-sensitive: "get" is none this service knows.
    for (const char* method : {"get", "BREW", "PROPFIND", ""})
        QTest::newRow(method[0] ? method : "empty") << QByteArray(method) << 501;
}

void TestRoutes::otherMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    FixtureReader reader(fixtureNames());
    const Response response = makeRoutes().handle(bytes(method), "/192.0.2.7", reader);
    QCOMPARE(int(response.status), status);
    // Both cases set allowGetHead. lastPageAsked staying at 0 shows that the store was never
    // asked.
    QVERIFY(response.allowGetHead);
    QCOMPARE(reader.lastPageAsked, qint64(0)); // the store was not asked
}

// A target of exactly kMaxTargetLength bytes is served, and one byte more gives 414 for both GET
// and HEAD. The length check runs before routing, so even a long listing path is refused. The
// precondition is that base fits within the limit.
void TestRoutes::targetLength()
{
    FixtureReader reader(fixtureNames());
    const lookup::Routes routes = makeRoutes();
    const std::string base = "/192.0.2.7?pi=2&x=";
    const std::string longest = base + std::string(lookup::kMaxTargetLength - base.size(), 'a');
    QCOMPARE(int(routes.handle("GET", longest, reader).status), 200);
    QCOMPARE(int(routes.handle("GET", longest + "a", reader).status), 414);
    QCOMPARE(int(routes.handle("HEAD", longest + "a", reader).status), 414);
    QCOMPARE(int(routes.handle("GET", "/" + std::string(100'000, '1'), reader).status), 414);
}

// With the reader failing, the listing and the index both answer 503, and the error text is
// carried into the body.
void TestRoutes::storeFailure()
{
    FixtureReader reader(fixtureNames());
    reader.failing = true;
    const lookup::Routes routes = makeRoutes();
    for (const char* target : {"/192.0.2.7", "/192.0.2.7?pi=9", "/"}) {
        const Response response = routes.handle("GET", target, reader);
        QCOMPARE(int(response.status), 503);
        QVERIFY(response.body.find("disk on fire") != std::string::npos);
    }
    // Neither the location nor a wrong path needs the store.
    QCOMPARE(int(routes.handle("GET", "/doorway/cgi-bin/getclientip.asp?IP=1", reader).status),
             200);
    QCOMPARE(int(routes.handle("GET", "/x", reader).status), 404);
}

// A LocationError from the callback gives 503, while any other exception gives 500. Listings never
// call the callback, so they still answer 200 with the broken one.
void TestRoutes::locationFailure()
{
    FixtureReader reader(fixtureNames());
    const lookup::Routes unreadable(
        [](std::string_view) -> std::string { throw lookup::LocationError("no file"); }, {});
    QCOMPARE(int(unreadable.handle("GET", "/doorway/cgi-bin/getclientip.asp?IP=1", reader).status),
             503);
    const lookup::Routes broken(
        [](std::string_view) -> std::string { throw std::logic_error("bug"); }, {});
    QCOMPARE(int(broken.handle("GET", "/doorway/cgi-bin/getclientip.asp?IP=1", reader).status),
             500);
    // The listing does not need the location.
    QCOMPARE(int(broken.handle("GET", "/192.0.2.8", reader).status), 200);
}

QTEST_APPLESS_MAIN(TestRoutes)

#include "test_routes.moc"
