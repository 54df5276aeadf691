#pragma once

// How a request's body is delimited (RFC 9112 §6), decided once from the fields the parser kept,
// and what the request expects before sending it.

#include <boost/beast/http/fields.hpp>

namespace lookup {

enum class Framing
{
    Length,  // Content-Length, or no body
    Chunked, // Transfer-Encoding ending in chunked, without Content-Length
    Invalid, // any other Transfer-Encoding, or one with Content-Length: the end is unknowable
};

// All Transfer-Encoding fields are read as one list, whatever their number and order.
Framing requestFraming(const boost::beast::http::fields& fields);

// "Expect: 100-continue" (RFC 9110 §10.1.1).
bool expectsContinue(const boost::beast::http::fields& fields);

} // namespace lookup
