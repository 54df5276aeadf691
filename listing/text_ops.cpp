/*
 * Byte-string helpers treat text as raw bytes: positions are 1-based with 0 for none, lowering
 * touches only 'A' to 'Z', and integer parsing accepts a narrow decimal or hex form within 32
 * bits. cutText relies on cutRange to turn a 1-based start and a count into a clipped span.
 */
#include "listing/text_ops.h"

#include "common/ascii_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

qint32 findText(const QByteArray& marker, const QByteArray& text)
{
    if (marker.isEmpty() || text.isEmpty())
        return 0;
    const void* hit =
        memmem(text.constData(), size_t(text.size()), marker.constData(), size_t(marker.size()));
    if (!hit)
        return 0;
    // The byte offset of the hit plus one gives the 1-based position: a hit at offset 2 returns 3.
    return qint32(static_cast<const char*>(hit) - text.constData() + 1);
}

TextSpan cutRange(qint64 size, qint64 start, qint64 count)
{
    if (size <= 0 || count <= 0)
        return {};
    if (start <= 0)
        start = 1;
    if (start > size)
        return {};
    // Example: size 6, start 4 and count 100 give begin 3 and length min(100, 3) = 3.
    return {qsizetype(start - 1), qsizetype(std::min(count, size - start + 1))};
}

QByteArray cutText(const QByteArray& text, qint64 start, qint64 count)
{
    const TextSpan span = cutRange(text.size(), start, count);
    return text.mid(span.begin, span.length);
}

void lowerTextInPlace(QByteArray& text)
{
    auto* p = reinterpret_cast<unsigned char*>(text.data());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = p[i];
        // The unsigned subtraction wraps bytes below 'A' to large values, so one comparison keeps
        // only 0x41 to 0x5A, and those bytes gain 0x20.
        p[i] = static_cast<unsigned char>(c + (unsigned(c - 'A') < 26u ? 0x20 : 0));
    }
}

QByteArray lowerText(const QByteArray& text)
{
    QByteArray result = text;
    lowerTextInPlace(result);
    return result;
}

std::optional<qint32> strictToInt(const QByteArray& text)
{
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p != end && *p == ' ')
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }

    bool hex = false;
    if (p != end && (*p == '$' || *p == 'x' || *p == 'X')) {
        hex = true;
        ++p;
    } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }
    if (p == end)
        return std::nullopt;

    // Accumulate in 64 bits and stop as soon as the value leaves the 32-bit range.
    const quint64 limit = hex ? 0xFFFFFFFFull
                              : (negative ? quint64(std::numeric_limits<qint32>::max()) + 1
                                          : quint64(std::numeric_limits<qint32>::max()));
    const unsigned radix = hex ? 16 : 10;
    quint64 value = 0;
    // Before each step the value is at most 0xFFFFFFFF, so value * 16 + 15 stays within 64 bits
    // and the check after it is enough.
    for (; p != end; ++p) {
        const int digit = hex ? ascii::hexValue(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * radix + unsigned(digit);
        if (value > limit)
            return std::nullopt;
    }

    // Two's complement wrap: hex takes the value as a 32-bit pattern, "-0x80000000" stays.
    quint32 bits = quint32(value);
    if (negative)
        bits = 0u - bits;
    return qint32(bits);
}

QByteArray decText(qint64 value)
{
    return QByteArray::number(value);
}

qint32 lastDotPosition(const QByteArray& text)
{
    return qint32(text.lastIndexOf('.') + 1);
}
