#pragma once

#include "listing/lookup_state.h"
#include "listing/split_code.h"

#include <QByteArray>
#include <QtGlobal>

class HttpClient;

// The listing query without widgets: the URL of a page, the fetch, the sorting of the answer and
// the reading of a listing page. The main window shows what it returns.

// "?pi=" + the page number in decimal + "&ob=SLD&oo=ASC"; any number, 0 and negatives included.
QByteArray pageSuffix(qint32 page);

// A page link: PageSuffix for Page + delta, then Page := Page + delta (32-bit, wrapping).
void stepPage(LookupState& state, qint32 delta);

// baseUrl + the IP text unchanged + PageSuffix.
QByteArray listingUrl(const QByteArray& baseUrl, const QByteArray& ipText,
                      const LookupState& state);

// What a fetched page is, judged by the markers in this order; the first that applies decides.
enum class PageKind
{
    NoDomain,     // NoneMarker occurs: no domain is bound to the IP
    CodeRequired, // CodeMarker occurs: the service wants a verification code
    Listing,      // TotalBefore occurs: a listing page for the reader
    Unknown       // none of the three
};

// Sorts state.PageText by the markers of state. An empty marker never occurs.
PageKind classifyPage(const LookupState& state);

// What one query comes to, for the window to apply.
struct ListingOutcome
{
    PageKind kind = PageKind::Unknown;
    QByteArray url;         // the URL fetched; the browser opens it when a code is required
    ListingDisplay display; // the reader's result, for a listing page only
};

// Fetches the listing page for ipText with client (its progress signals fire meanwhile), stores
// the body in state.PageText, sorts it and, for a listing page, runs the reader. A failed fetch
// throws the client's failure and leaves the state as it was; a total that is no integer is
// reported in display.failure, as the reader does.
ListingOutcome runListingQuery(HttpClient& client, const QByteArray& baseUrl,
                               const QByteArray& ipText, LookupState& state);
