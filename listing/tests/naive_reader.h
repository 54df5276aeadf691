#pragma once

// A naive reference reader: the same reading done the plain way, copying the remainder of the
// page at every pass. Quadratic on some pages; the tests use it as the oracle for readListing and
// the benchmark as the baseline.

#include "listing/lookup_state.h"
#include "listing/split_code.h"
#include "listing/text_ops.h"

#include <QByteArray>

#include <vector>

struct NaivePass
{
    qint32 cursor;
    qint32 endPos;
    QByteArray itemText;
    QByteArray pageAfter;
};

// Reads the page of state as readListing does; returns the lower-cased domains. Stops when a
// pass consumes nothing.
inline std::vector<QByteArray> naiveSplitCode(LookupState& s,
                                              std::vector<NaivePass>* passes = nullptr)
{
    s.Base = s.Last;
    if (s.Page == 0)
        s.Page = 1;
    s.Cursor = findText(s.TotalBefore, s.PageText) + qint32(s.TotalBefore.size());
    s.EndPos = findText(s.TotalAfter, s.PageText);
    s.TotalText = cutText(s.PageText, s.Cursor, qint64(s.EndPos) - s.Cursor);
    std::vector<QByteArray> domains;
    while (s.ItemBefore.size() < s.Cursor) {
        s.Cursor = findText(s.ItemBefore, s.PageText) + qint32(s.ItemBefore.size());
        s.EndPos = findText(s.ItemAfter, s.PageText);
        s.ItemText = cutText(s.PageText, s.Cursor, qint64(s.EndPos) - s.Cursor);
        const qsizetype sizeBefore = s.PageText.size();
        s.PageText = cutText(s.PageText, qint64(s.EndPos) + s.ItemAfter.size(),
                             qint64(s.PageText.size()) - s.EndPos + s.ItemAfter.size());
        if (!s.ItemText.isEmpty())
            domains.push_back(lowerText(s.ItemText));
        if (passes)
            passes->push_back({s.Cursor, s.EndPos, s.ItemText, s.PageText});
        if (s.PageText.size() == sizeBefore)
            break;
    }
    s.Last = s.Base + qint32(domains.size());
    return domains;
}

// Reads copies of the state with the reader and with the naive reference reader; names the first
// thing in which the two differ, or is empty.
inline QByteArray differenceFromLiteral(const LookupState& start)
{
    LookupState s = start;
    LookupState naive = start;
    const ListingDisplay d = readListing(s, "ip");
    const std::vector<QByteArray> expected = naiveSplitCode(naive);
    if (d.domains != expected)
        return "domains";
    const std::pair<const char*, bool> fields[] = {
        {"Cursor", s.Cursor == naive.Cursor},
        {"EndPos", s.EndPos == naive.EndPos},
        {"Base", s.Base == naive.Base},
        {"Last", s.Last == naive.Last},
        {"Page", s.Page == naive.Page},
        {"TotalText", s.TotalText == naive.TotalText},
        {"ItemText", s.ItemText == naive.ItemText},
        {"PageText", s.PageText == naive.PageText},
    };
    for (const auto& [name, same] : fields)
        if (!same)
            return name;
    return {};
}

// A listing page in the service's shape for the default markers.
inline QByteArray listingPage(const QByteArray& total, const std::vector<QByteArray>& names)
{
    QByteArray page = "<html><body><h1>IP hosts <b>" + total + "</b> Total</h1><ul>\n";
    for (const QByteArray& name : names)
        page += "<li><a href=\"/x/" + name + ".\">" + name + ".</a></li>\n";
    page += "</ul><p>end</p></body></html>\n";
    return page;
}

inline std::vector<QByteArray> numberedNames(int first, int count)
{
    std::vector<QByteArray> names;
    names.reserve(size_t(count));
    for (int i = first; i < first + count; ++i)
        names.push_back("Domain" + QByteArray::number(i) + ".EXAMPLE");
    return names;
}
