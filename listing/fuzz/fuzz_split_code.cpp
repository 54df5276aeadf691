// The listing reader against the naive reference reader, on any page and any
// markers: every field of the state and every domain must come out the same.
//
// Input: one byte of counters, then, when the rest holds a 0x1F byte, the four reading markers
// and the page separated by 0x1F; otherwise the page alone, read with the default markers.

#include "listing/lookup_state.h"
#include "listing/tests/naive_reader.h"

#include <QByteArrayList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    LookupState state;
    state.setMarkers(defaultMarkers());
    // Counters left by an earlier page: the reader continues from them.
    state.Page = qint32(data[0] & 3) - 1;
    state.Last = qint32(data[0] >> 2) * 7;
    state.ItemText = "previous";

    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (rest.contains('\x1f')) {
        const QList<QByteArray> fields = rest.split('\x1f');
        QByteArray* const targets[] = {&state.TotalBefore, &state.TotalAfter, &state.ItemBefore,
                                       &state.ItemAfter, &state.PageText};
        for (qsizetype i = 0; i < 5; ++i)
            *targets[i] = fields.value(i);
        // Anything after a fifth separator belongs to the page.
        for (qsizetype i = 5; i < fields.size(); ++i)
            state.PageText += '\x1f' + fields.at(i);
    } else {
        state.PageText = rest;
    }

    const QByteArray difference = differenceFromLiteral(state);
    if (!difference.isEmpty()) {
        std::fprintf(stderr, "reader and naive reference reader differ in %s\n",
                     difference.constData());
        std::abort();
    }
    return 0;
}
