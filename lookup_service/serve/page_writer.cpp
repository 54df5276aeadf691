/*
 * Builds the service's HTML pages as strings: the GBK listing of an address's names that the
 * desktop program parses, the UTF-8 index page describing the store and the location data, and
 * short error pages. Each page is appended piece by piece into one reserved string. appendHead
 * writes the shared prologue and style, and the helpers in the anonymous namespace add escaped
 * text, numbers, pager links and notices. Text from the data goes through appendEscaped, in its
 * marker-safe mode wherever the desktop program reads the page, so that no name, source or address
 * can produce the markers it splits on.
 */
#include "lookup_service/serve/page_writer.h"

#include "lookup_service/base/ipv4.h"
#include "lookup_service/base/utc_time.h"
#include "lookup_service/serve/idn_display.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>

namespace lookup {
namespace {

// Nothing here may hold ".\">" or ".</a>": the desktop program cuts names at them.
constexpr std::string_view kStyle = "<style>\n"
                                    "body{font:15px/1.5 sans-serif;color:#222;max-width:46em;"
                                    "margin:1.5em auto;padding:0 1em}\n"
                                    "h1{font-size:1.35em;margin:0 0 .4em}\n"
                                    "table{border-collapse:collapse}\n"
                                    "td,th{padding:.15em .8em .15em 0;text-align:left}\n"
                                    "ol{padding-left:3.5em}\n"
                                    "a{color:#0645ad;text-decoration:none}\n"
                                    "a:hover{text-decoration:underline}\n"
                                    "nav a,nav span{margin-right:1.2em}\n"
                                    ".off{color:#999}\n"
                                    "code{background:#f3f3f3;padding:0 .2em}\n"
                                    "td{white-space:pre-line}\n"
                                    "</style>\n";

// Copies text to out with each special character replaced by its reference, and each space by
// &#32; when spaces is set. Characters that need no reference are not copied one at a time: plain
// marks where the pending run starts, and the run is appended in one piece when a reference is due
// and once more after the loop. For "a&b c" with spaces set, the result is "a&amp;b&#32;c".
void appendEscaped(std::string& out, std::string_view text, bool spaces)
{
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = "&#39;";
            break;
        case ' ':
            // Without spaces, a space is plain text and stays in the pending run.
            if (!spaces)
                continue;
            entity = "&#32;";
            break;
        default:
            continue;
        }
        // The pending run is flushed before the reference, and the run then restarts just past the
        // replaced character.
        out.append(text.substr(plain, i - plain));
        out += entity;
        plain = i + 1;
    }
    // This is the tail after the last reference, or the whole text when no reference was needed.
    out.append(text.substr(plain));
}

void appendNumber(std::string& out, std::int64_t value)
{
    // 24 bytes hold any int64_t in decimal with its sign (at most 20 characters), so to_chars
    // cannot run out of room, and result.ptr marks the end of the digits.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// title comes escaped.
void appendHead(std::string& out, std::string_view charset, std::string_view title)
{
    // charset is the page's declared encoding: gbk for the listing and no-names pages, utf-8 for
    // the others. The title is written as given, so callers escape it first.
    out += "<!DOCTYPE html>\n<html><head><meta charset=\"";
    out += charset;
    out += "\">\n<title>";
    out += title;
    out += "</title>\n";
    out += kStyle;
    out += "</head><body>\n";
}

// A pager link, or its label greyed when it would lead to the page shown.
void appendPagerLink(std::string& out, std::string_view ip, std::int64_t target,
                     std::int64_t current, std::string_view label)
{
    // A link to the page already shown would lead nowhere new, so its label is shown as a greyed
    // span instead.
    if (target == current) {
        out += "<span class=\"off\">";
        out += label;
        out += "</span>";
        return;
    }
    // ip arrives escaped. The query repeats the only ordering the listing accepts, with & written
    // as &amp; inside the attribute.
    out += "<a href=\"/";
    out += ip;
    out += "?pi=";
    appendNumber(out, target);
    out += "&amp;ob=SLD&amp;oo=ASC\">";
    out += label;
    out += "</a>";
}

void appendPager(std::string& out, std::string_view ip, const ListingPage& page)
{
    // A single page, or none, needs no pager.
    if (page.pageCount <= 1)
        return;
    const std::int64_t last = page.pageCount;
    out += "<nav>";
    appendPagerLink(out, ip, 1, page.page, "&laquo; First");
    // Previous and Next are clamped to the first and last page, so at either end they equal the
    // current page and are greyed. On page 1 of 4, First and Previous are spans, while Next leads
    // to pi=2 and Last to pi=4.
    appendPagerLink(out, ip, std::max<std::int64_t>(page.page - 1, 1), page.page,
                    "&lsaquo; Previous");
    appendPagerLink(out, ip, std::min(page.page + 1, last), page.page, "Next &rsaquo;");
    appendPagerLink(out, ip, last, page.page, "Last &raquo;");
    out += "</nav>\n";
}

// A source as the pages name it: a file without its folder, which is no business of the pages'
// readers.
std::string_view shownSource(std::string_view source)
{
    // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so nothing is removed. A
    // path ending in a slash also stays whole, since nothing would follow it. "/data/hosts.csv"
    // gives "hosts.csv".
    if (const std::size_t slash = source.rfind('/'); slash + 1 < source.size())
        source.remove_prefix(slash + 1);
    return source;
}

// "last seen 2026-12-01 from hosts.csv" as an attribute value, after "gone since 2026-12-05, "
// for a name found no longer pointing here. The closing quote follows, so a final dot is written
// as a reference: ".\">" would start a name for the desktop reader.
void appendSeenTitle(std::string& out, const ListedName& name)
{
    out += " title=\"";
    // A gone time of 0 or less means no clause. A seen time of 0 or less is shown as unknown.
    if (name.gone > 0) {
        out += "gone since ";
        out += utcDate(name.gone);
        out += ", ";
    }
    out += "last seen ";
    out += name.seen > 0 ? utcDate(name.seen) : "unknown";
    const std::string_view source = shownSource(name.source);
    if (!source.empty()) {
        out += " from ";
        // The source is escaped in marker-safe mode because its text lands in the page the desktop
        // program parses.
        appendMarkerSafe(out, source);
        // An escaped source cannot end in a quote or bracket, but it can end in a dot. Writing
        // that dot as &#46; stops the closing quote from completing the ".\">" marker, while a
        // browser still shows a dot.
        if (out.back() == '.') {
            out.pop_back();
            out += "&#46;";
        }
    }
    out += '"';
}

// The age of the names held, or nothing when the store is empty.
void appendDataAge(std::string& out, const StoreSummary& summary)
{
    // A store with no rows gets no paragraph at all.
    if (summary.rows <= 0)
        return;
    out += "<p>";
    // oldestSeen is used only when newestSeen is positive, which is taken as the sign that at
    // least one name carries a time.
    if (summary.newestSeen > 0) {
        out += "Last seen between <b>";
        out += utcDate(summary.oldestSeen);
        out += "</b> and <b>";
        out += utcDate(summary.newestSeen);
        out += "</b> (UTC)";
    } else {
        out += "No name has a known last-seen time";
    }
    // The extra clauses join one sentence with semicolons, and the full stop is written once at
    // the end.
    if (summary.unknownSeen > 0) {
        out += "; <b>";
        appendNumber(out, summary.unknownSeen);
        out += "</b> imported before times were kept, last seen unknown";
    }
    if (summary.gone > 0) {
        out += "; <b>";
        appendNumber(out, summary.gone);
        out += "</b> found gone: their names no longer point at their address";
    }
    out += ".</p>\n";
}

// Only the sample is loaded: say so, and how to bring real data.
void appendSampleNotice(std::string& out, const StoreSummary& summary)
{
    // With no sources nothing is loaded at all, not even the sample, so no notice is written.
    if (summary.sources.empty())
        return;
    // Any source of another kind means real data is present and ends the check without a notice.
    for (const SourceInfo& source : summary.sources) {
        if (source.kind != kSampleSourceKind)
            return;
    }
    out += "<p><b>Only the sample data is loaded</b>: reserved example names on documentation "
           "addresses, for trying the program. Import your own data with "
           "<code>quorvel-service import FILE</code> (CSV or TSV, forward-DNS or passive-DNS "
           "JSON lines, zone files) or <code>quorvel-service resolve NAMES</code>; this service "
           "serves it as soon as it is written.</p>\n";
}

// The location data is a snapshot: past a year, say how to get a current one.
void appendLocationAge(std::string& out, const LocationDataInfo& location, std::int64_t now)
{
    std::tm tm{};
    // Only the leading YYYY-MM-DD of createdAt is read. A shorter or unparsable value skips the
    // notice rather than guessing an age.
    if (location.createdAt.size() < 10 || !strptime(location.createdAt.c_str(), "%Y-%m-%d", &tm))
        return;
    // timegm reads the parsed fields as UTC and gives the seconds at midnight of that date.
    const std::int64_t created = std::int64_t(timegm(&tm));
    // 365 * 86400 is a year in seconds, leap days aside. The notice appears only once now is past
    // that.
    if (now - created <= 365 * 86400)
        return;
    out += "<p><b>The location data is from ";
    out += location.createdAt.substr(0, 10);
    out += ", more than a year old</b>: addresses change hands, so some answers are out of date. "
           "Debian's package <code>location</code> gets a current, signed database: run "
           "<code>location update</code> as root (it writes "
           "<code>/var/lib/location/database.db</code>), then restart this service, which takes "
           "the newest database it finds (or the one <code>--location-db</code> names).</p>\n";
}

std::string noNamesPage(std::string_view ip)
{
    std::string out;
    out.reserve(1536);
    // This page is declared GBK like the listing, since the desktop program reads it too. ip was
    // already escaped by listingPage.
    appendHead(out, "gbk", std::string(ip) + " - no names");
    out += "<h1>IP Details - N/A</h1>\n<p>No names are recorded for <b>";
    out += ip;
    out += "</b></p>\n</body></html>\n";
    return out;
}

} // namespace

// The plain mode used for the index and error pages' text. Spaces stay as they are.
void appendHtmlEscaped(std::string& out, std::string_view text)
{
    appendEscaped(out, text, false);
}

void appendMarkerSafe(std::string& out, std::string_view text)
{
    appendEscaped(out, text, true);
}

std::string listingPage(const ListingPage& page, std::string_view ipText)
{
    // The address text is escaped once here and reused in the title, the heading and the pager
    // links.
    std::string ip;
    appendMarkerSafe(ip, ipText);
    // Either a non-positive total or an empty name list gives the no-names page.
    if (page.total <= 0 || page.names.empty())
        return noNamesPage(ip);

    std::string out;
    std::size_t namesSize = 0;
    for (const ListedName& name : page.names)
        namesSize += name.name.size() + name.source.size();
    // The reservation is only an estimate, roughly three output bytes per name or source byte plus
    // fixed markup per item. The string still grows if that falls short.
    out.reserve(2048 + ip.size() * 8 + namesSize * 3 + page.names.size() * 96);

    appendHead(out, "gbk", "Names on " + ip);
    out += "<h1>Names on ";
    out += ip;
    // The one place the total stands between its markers, before any name.
    out += "</h1>\n<p>IP hosts <b>";
    appendNumber(out, page.total);
    out += "</b> Total &middot; showing ";
    // first is the 1-based position of this page's first name in the whole list. With a page size
    // of 50, page 3 starts at 101, and 20 names on it show "101 - 120".
    const std::int64_t first = (page.page - 1) * kPageSize + 1;
    appendNumber(out, first);
    out += " - ";
    appendNumber(out, first + std::int64_t(page.names.size()) - 1);
    out += " of ";
    appendNumber(out, page.total);
    out += " &middot; page ";
    appendNumber(out, page.page);
    out += " of ";
    appendNumber(out, page.pageCount);
    out += "</p>\n";
    appendPager(out, ip, page);

    // The list's start attribute keeps the numbering continuous across pages.
    out += "<ol start=\"";
    appendNumber(out, first);
    out += "\">\n";
    for (const ListedName& name : page.names) {
        // The title stays outside the link, whose text the desktop program cuts out.
        out += "<li";
        appendSeenTitle(out, name);
        // The href holds the stored name with a final dot, and the link text holds displayName's
        // form of it. Both are escaped in marker-safe mode, so neither can hold a space, quote or
        // angle bracket that would end a marker early.
        out += "><a href=\"http://";
        appendMarkerSafe(out, name.name);
        out += ".\">";
        appendMarkerSafe(out, displayName(name.name));
        out += ".</a></li>\n";
    }
    out += "</ol>\n";
    // The pager is repeated below the list.
    appendPager(out, ip, page);
    out += "</body></html>\n";
    return out;
}

std::string indexPage(const StoreSummary& summary, const LocationDataInfo& location,
                      const IndexFacts& facts)
{
    std::string out;
    out.reserve(4096 + summary.sources.size() * 160);
    // The index page is UTF-8, and its text from the data uses the plain escape, with spaces kept.
    appendHead(out, "utf-8", "quorvel-service");
    out += "<h1>quorvel-service</h1>\n<p>Answers the reverse-IP listing and location queries of "
           "the desktop program from a local database.</p>\n<h2>Names</h2>\n<p><b>";
    appendNumber(out, summary.rows);
    out += "</b> names on <b>";
    appendNumber(out, summary.addresses);
    out += "</b> distinct addresses.</p>\n";
    appendDataAge(out, summary);
    appendSampleNotice(out, summary);
    // An empty source list gets a sentence in place of an empty table.
    if (summary.sources.empty()) {
        out += "<p>No source has been imported yet.</p>\n";
    } else {
        out += "<table>\n<tr><th>Source</th><th>Kind</th><th>Imported (UTC)</th>"
               "<th>Rows read</th><th>Rows added</th></tr>\n";
        for (const SourceInfo& source : summary.sources) {
            out += "<tr><td>";
            appendHtmlEscaped(out, shownSource(source.name));
            out += "</td><td>";
            appendHtmlEscaped(out, source.kind);
            out += "</td><td>";
            appendHtmlEscaped(out, source.importedAt);
            out += "</td><td>";
            appendNumber(out, source.rowsRead);
            out += "</td><td>";
            appendNumber(out, source.rowsAdded);
            out += "</td></tr>\n";
        }
        out += "</table>\n";
    }
    out += "<h2>Location data</h2>\n<table>\n";
    // Each location field becomes one table row. The file is shown without its folder, as sources
    // are.
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"Description", location.description}, {"Vendor", location.vendor},
        {"Created (UTC)", location.createdAt}, {"Licence", location.licence},
        {"File", shownSource(location.path)},
    };
    for (const auto& [label, value] : fields) {
        out += "<tr><th>";
        out += label;
        out += "</th><td>";
        appendHtmlEscaped(out, value);
        out += "</td></tr>\n";
    }
    out += "</table>\n";
    appendLocationAge(out, location, facts.now);
    out += "<h2>Queries</h2>\n<ul>\n<li><code>GET /&lt;IPv4&gt;</code>: the first page of the "
           "names on an address, 50 a page";
    if (facts.busiest) {
        // The address with the most names, so that the example shows what a listing is.
        const std::string ip = formatIpv4(*facts.busiest);
        out += ", e.g. <a href=\"/" + ip + "\"><code>/" + ip + "</code></a>";
    }
    out +=
        "</li>\n<li><code>GET /&lt;IPv4&gt;?pi=N&amp;ob=SLD&amp;oo=ASC</code>: page N, ordered by "
        "registrable domain</li>\n"
        "<li><code>GET /doorway/cgi-bin/getclientip.asp?IP=&lt;IPv4&gt;</code>: where the "
        "address is, as plain GBK text</li>\n</ul>\n</body></html>\n";
    return out;
}

// The title, a status number followed by its escaped reason phrase (such as "404 Not Found"), is
// built once and used for both the title element and the heading. The message is escaped
// separately into the paragraph.
std::string errorPage(unsigned status, std::string_view reason, std::string_view message)
{
    std::string title;
    appendNumber(title, status);
    title += ' ';
    appendHtmlEscaped(title, reason);
    std::string out;
    out.reserve(1024 + message.size());
    appendHead(out, "utf-8", title);
    out += "<h1>";
    out += title;
    out += "</h1>\n<p>";
    appendHtmlEscaped(out, message);
    out += "</p>\n</body></html>\n";
    return out;
}

} // namespace lookup
