#pragma once

#include "http/limits.h"

#include <QByteArray>

#include <chrono>
#include <optional>

// Asks the location service about an IP: GET of baseUrl followed by the IP text as typed, with a
// client of its own (no cookies kept, no progress). Returns the answer as the message box shows
// it (see locationBoxText), or nothing on any failure, including a body over kLocationLimits and
// a wait longer than bound (0: no bound). SilentAbort, thrown when the application is told to
// exit during the wait, is passed on so that the caller ends quietly too.
std::optional<QByteArray> queryLocation(const QByteArray& baseUrl, const QByteArray& ipText,
                                        std::chrono::milliseconds bound = kLocationLimits.whole);

// What the message box shows of an answer: the answer unchanged when it is short; else its first
// kLocationShownBytes (a character cut in two is dropped when the text is converted), and of
// those its first kLocationShownLines lines. The box lays its text out several times before it
// appears, at about 4 to 8 ms per KiB; a box the height of the screen shows about this much.
inline constexpr qsizetype kLocationShownBytes = 4 * 1024;
inline constexpr qsizetype kLocationShownLines = 50;
QByteArray locationBoxText(const QByteArray& answer);
