/*
 * Decides how a request's body ends from its Transfer-Encoding and Content-Length fields, and
 * whether the request asked for a 100 Continue reply. Both functions read a parsed field set and
 * keep no state.
 */
#include "lookup_service/serve/request_framing.h"

#include "common/ascii_text.h"

#include <boost/beast/http/field.hpp>

#include <string_view>

namespace lookup {
namespace {

namespace http = boost::beast::http;

// Converts Beast's string_view for the ascii helpers.
std::string_view view(boost::beast::string_view text)
{
    return {text.data(), text.size()};
}

} // namespace

Framing requestFraming(const http::fields& fields)
{
    if (fields.count(http::field::transfer_encoding) == 0)
        return Framing::Length;
    // When both fields are present, the request is refused rather than one of them being chosen.
    if (fields.count(http::field::content_length) != 0)
        return Framing::Invalid;
    // Only "chunked", once and last, tells where the body ends; a coding after it or a quoted,
    // misspelt or repeated one leaves the end unknown.
    int chunked = 0;
    bool chunkedLast = false;
    for (const auto& field : fields) {
        if (field.name() != http::field::transfer_encoding)
            continue;
        std::string_view list = view(field.value());
        for (;;) {
            const std::size_t comma = list.find(',');
            const std::string_view coding = ascii::trimmed(list.substr(0, comma), ascii::kSpaceTab);
            if (!coding.empty()) {
                // Empty items, as in "chunked,", are skipped and leave chunkedLast as it was.
                // "gzip, chunked" gives Chunked, while "chunked, gzip" or a second chunked gives
                // Invalid.
                chunkedLast = ascii::equalsIgnoringCase(coding, "chunked");
                chunked += chunkedLast;
            }
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
    }
    return chunked == 1 && chunkedLast ? Framing::Chunked : Framing::Invalid;
}

bool expectsContinue(const http::fields& fields)
{
    // Only the first Expect field is looked at.
    const auto found = fields.find(http::field::expect);
    return found != fields.end() &&
           ascii::equalsIgnoringCase(ascii::trimmed(view(found->value()), ascii::kSpaceTab),
                                     "100-continue");
}

} // namespace lookup
