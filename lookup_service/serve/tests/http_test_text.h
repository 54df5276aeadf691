#pragma once

// Small conversions of the server tests.

#include "lookup_service/serve/tests/blocking_client.h"

#include <QByteArray>

#include <string>
#include <string_view>

inline std::string bytes(const QByteArray& b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

// A field's value, empty when the reply has none.
inline std::string header(const BlockingClient::Reply& reply, std::string_view name)
{
    const auto found = reply.find(boost::beast::string_view(name.data(), name.size()));
    return found == reply.end() ? std::string() : std::string(found->value());
}
