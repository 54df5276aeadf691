#include "listing/split_code.h"

#include "common/gbk.h"
#include "listing/text_ops.h"

#include <algorithm>
#include <cstring>

namespace {

// "域名总数：" and "本页显示： " in GBK.
constexpr char kTotalLabel[] = "\xD3\xF2\xC3\xFB\xD7\xDC\xCA\xFD\xA3\xBA";
constexpr char kRangeLabel[] = "\xB1\xBE\xD2\xB3\xCF\xD4\xCA\xBE\xA3\xBA ";

// 32-bit counters wrap like the platform's integers instead of overflowing.
qint32 add32(qint32 a, qint64 b)
{
    return qint32(quint32(a) + quint32(quint64(b)));
}

// Finds a marker in the page from a moving offset. The offset only grows, so an occurrence
// found earlier that still lies at or behind the offset is still the first one, and a marker
// found absent stays absent: every byte is searched about once over the whole reading.
class MarkerSearch final
{
public:
    MarkerSearch(const QByteArray& page, const QByteArray& marker)
        : m_page(page.constData()), m_pageSize(page.size()), m_marker(marker.constData()),
          m_markerSize(marker.size())
    {
    }

    // Absolute 0-based index of the first occurrence at or after offset, or -1.
    qsizetype firstFrom(qsizetype offset)
    {
        if (m_markerSize == 0 || offset >= m_pageSize)
            return -1;
        if (m_absent)
            return -1;
        if (m_hit >= offset)
            return m_hit;
        const char* hit = search(m_page + offset);
        if (!hit) {
            m_absent = true;
            return -1;
        }
        m_hit = hit - m_page;
        return m_hit;
    }

    // find() of the marker in the remainder that starts at offset: 1-based, 0 when absent.
    qint64 findFrom(qsizetype offset)
    {
        const qsizetype hit = firstFrom(offset);
        return hit < 0 ? 0 : hit - offset + 1;
    }

private:
    const char* search(const char* from) const
    {
        const char* const end = m_page + m_pageSize;
        if (end - from < m_markerSize)
            return nullptr;
        if (m_markerSize > kShortMarker) {
            return static_cast<const char*>(
                memmem(from, size_t(end - from), m_marker, size_t(m_markerSize)));
        }
        // Short markers: memchr for the first byte, then compare the rest. At most
        // kShortMarker comparisons per byte, and no per-call set-up as in memmem.
        const char* const last = end - m_markerSize;
        while (from <= last) {
            from = static_cast<const char*>(memchr(from, m_marker[0], size_t(last - from) + 1));
            if (!from)
                return nullptr;
            qsizetype i = 1;
            while (i < m_markerSize && from[i] == m_marker[i])
                ++i;
            if (i == m_markerSize)
                return from;
            ++from;
        }
        return nullptr;
    }

    static constexpr qsizetype kShortMarker = 16;
    const char* m_page;
    qsizetype m_pageSize;
    const char* m_marker;
    qsizetype m_markerSize;
    qsizetype m_hit = -1;
    bool m_absent = false;
};

// cut() on the remainder page[offset..] as a range of the page: 0-based begin and length.
// cutText's span within the remainder page[offset..], as a span of the whole page.
TextSpan cutSpan(qsizetype offset, qsizetype pageSize, qint64 start, qint64 count)
{
    TextSpan span = cutRange(pageSize - offset, start, count);
    if (span.length > 0)
        span.begin += offset;
    return span;
}

} // namespace

ListingDisplay readListing(LookupState& state, const QByteArray& ipText)
{
    ListingDisplay display;

    state.Base = state.Last;
    if (state.Page == 0)
        state.Page = 1;

    // The total: both searches start at the front of the page.
    const QByteArray page = state.PageText;
    const qsizetype pageSize = page.size();
    state.Cursor = qint32(findText(state.TotalBefore, page) + state.TotalBefore.size());
    state.EndPos = findText(state.TotalAfter, page);
    state.TotalText = cutText(page, state.Cursor, qint64(state.EndPos) - state.Cursor);
    display.totalCaption = QByteArray(kTotalLabel) + state.TotalText;
    display.rootText = ipText;

    // The domains: the remainder of the page is page[offset..].
    const qint64 beforeSize = state.ItemBefore.size();
    const qint64 afterSize = state.ItemAfter.size();
    MarkerSearch itemBefore(page, state.ItemBefore);
    MarkerSearch itemAfter(page, state.ItemAfter);
    qsizetype offset = 0;
    TextSpan lastItem;
    bool passed = false;
    qint64 cursor = state.Cursor;
    qint64 endPos = state.EndPos;
    while (beforeSize < cursor) {
        cursor = itemBefore.findFrom(offset) + beforeSize;
        endPos = itemAfter.findFrom(offset);
        lastItem = cutSpan(offset, pageSize, cursor, endPos - cursor);
        passed = true;

        // The remainder from position endPos + len(ItemAfter) on (position 1 when that is 0).
        qint64 start = endPos + afterSize;
        if (start <= 0)
            start = 1;
        const qsizetype consumed = qsizetype(std::min<qint64>(start - 1, pageSize - offset));
        offset += consumed;

        if (lastItem.length > 0) {
            QByteArray domain(page.constData() + lastItem.begin, lastItem.length);
            lowerTextInPlace(domain);
            display.domains.push_back(std::move(domain));
        }
        // An empty ItemAfter, or a one-byte one that no longer occurs, consumes nothing; such a
        // pass adds nothing and every further pass would repeat it unchanged.
        if (consumed == 0)
            break;
    }
    state.Cursor = qint32(cursor);
    state.EndPos = qint32(endPos);
    if (passed)
        state.ItemText = QByteArray(page.constData() + lastItem.begin, lastItem.length);
    state.PageText = offset == 0 ? page : page.mid(offset);

    state.Last = add32(state.Base, qint64(display.domains.size()));
    display.rangeCaption =
        QByteArray(kRangeLabel) + decText(add32(state.Base, 1)) + " - " + decText(state.Last);

    const std::optional<qint32> total = strictToInt(state.TotalText);
    if (!total) {
        display.failure =
            QStringLiteral("'%1' is not a valid integer value").arg(fromGbk(state.TotalText));
        return display;
    }
    if (*total > 50)
        display.nextLinkEnabled = true;
    if (state.Page > 1)
        display.prevLinkEnabled = true;
    if (*total <= state.Last)
        display.nextLinkEnabled = false;
    if (state.Base <= 1)
        display.prevLinkEnabled = false;
    return display;
}
