#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

// Asks the location service about an IP: GET of baseUrl followed by the IP text as typed, with a
// client of its own (no cookies kept, no progress). Returns the body unchanged, or nothing on any
// failure, including a wait longer than bound (0: no bound). SilentAbort, thrown when the
// application is told to exit during the wait, is passed on so that the caller ends quietly too.
std::optional<QByteArray> queryLocation(const QByteArray& baseUrl, const QByteArray& ipText,
                                        std::chrono::milliseconds bound = std::chrono::seconds(30));
