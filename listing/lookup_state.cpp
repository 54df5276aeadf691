/*
 * Keeps the six default markers in a function-local static that is built on the first call and
 * returned by reference to every caller.
 */
#include "listing/lookup_state.h"

const Markers& defaultMarkers()
{
    static const Markers defaults{
        QByteArrayLiteral("IP hosts <b>"),
        QByteArrayLiteral("</b> Total"),
        QByteArrayLiteral(".\">"),
        QByteArrayLiteral(".</a>"),
        QByteArrayLiteral("Enter the security"),
        QByteArrayLiteral("IP Details - N/A"),
    };
    return defaults;
}
