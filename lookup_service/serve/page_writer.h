#pragma once

// The service's pages, as bytes; no I/O.

#include "lookup_service/location/location.h"
#include "lookup_service/store/store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lookup {

// One page of an address's names, in GBK, in the shape the desktop program reads: the total
// between "IP hosts <b>" and "</b> Total", each name as <a href="http://NAME.">SHOWN.</a> in an
// <li> whose title says when and from where it was last seen, and no other ".\">" or ".</a>"
// anywhere. A total of 0 gives the page that says "IP Details - N/A".
std::string listingPage(const ListingPage& page, std::string_view ipText);

// What goes on the index page besides the store's summary.
struct IndexFacts
{
    std::optional<std::uint32_t> busiest; // the example link's address
    std::int64_t now = 0;                 // unix seconds, for the location data's age
};

// What the service holds (with its sources and the data's age) and how to ask it; UTF-8.
// Says so when only the sample is loaded, and when the location data is over a year old.
std::string indexPage(const StoreSummary& summary, const LocationDataInfo& location,
                      const IndexFacts& facts);

// A short UTF-8 page for an error status.
std::string errorPage(unsigned status, std::string_view reason, std::string_view message);

// Appends text with & < > " ' as character references. Safe on GBK bytes: no trail byte is one
// of these.
void appendHtmlEscaped(std::string& out, std::string_view text);

// As above, and spaces as &#32;: each marker the desktop program looks for holds a space, a '<'
// or a '"', so no text from the data can forge one.
void appendMarkerSafe(std::string& out, std::string_view text);

} // namespace lookup
