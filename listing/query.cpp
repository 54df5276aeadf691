/*
 * Builds the listing URL, fetches the page and sorts the body, reading it only when it is a
 * listing. The URL takes PageSuffix, not Page, so stepPage must run before a new page is fetched.
 */
#include "listing/query.h"

#include "http/http_client.h"
#include "listing/text_ops.h"

QByteArray pageSuffix(qint32 page)
{
    return "?pi=" + decText(page) + "&ob=SLD&oo=ASC";
}

void stepPage(LookupState& state, qint32 delta)
{
    // The sum is done in unsigned arithmetic, so a Page of 2147483647 stepped by 1 wraps to
    // -2147483648 without signed overflow.
    const auto page = qint32(quint32(state.Page) + quint32(delta));
    state.PageSuffix = pageSuffix(page);
    state.Page = page;
}

QByteArray listingUrl(const QByteArray& baseUrl, const QByteArray& ipText, const LookupState& state)
{
    return baseUrl + ipText + state.PageSuffix;
}

PageKind classifyPage(const LookupState& state)
{
    const QByteArray& page = state.PageText;
    // findText gives a 1-based position, so 0 means not found. Because of this order, a page
    // holding both NoneMarker and TotalBefore counts as NoDomain.
    if (findText(state.NoneMarker, page) > 0)
        return PageKind::NoDomain;
    if (findText(state.CodeMarker, page) > 0)
        return PageKind::CodeRequired;
    if (findText(state.TotalBefore, page) > 0)
        return PageKind::Listing;
    return PageKind::Unknown;
}

ListingOutcome runListingQuery(HttpClient& client, const QByteArray& baseUrl,
                               const QByteArray& ipText, LookupState& state)
{
    ListingOutcome outcome;
    outcome.url = listingUrl(baseUrl, ipText, state);
    state.PageText = client.get(outcome.url);
    outcome.kind = classifyPage(state);
    if (outcome.kind == PageKind::Listing)
        outcome.display = readListing(state, ipText);
    return outcome;
}
