#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// Text operations of the listing. Texts are GBK bytes; positions are 1-based byte positions and
// 0 means "not found".

// Position of the first occurrence of marker in text; 0 when marker or text is empty or absent.
qint32 findText(const QByteArray& marker, const QByteArray& text);

// The count bytes from start on. A start of 0 or less counts as 1 without shortening count;
// a count past the end stops there; empty for empty text, start past the end or count <= 0.
QByteArray cutText(const QByteArray& text, qint64 start, qint64 count);

// Where cutText's bytes lie in a text of the given size: a 0-based begin and a length.
struct TextSpan
{
    qsizetype begin = 0;
    qsizetype length = 0;
};
TextSpan cutRange(qint64 size, qint64 start, qint64 count);

// Lowers every byte 0x41-0x5A, whatever character it belongs to; other bytes stay.
QByteArray lowerText(const QByteArray& text);
void lowerTextInPlace(QByteArray& text);

// Strict conversion: leading spaces, optional sign, decimal digits or hex digits after "$", "x",
// "X", "0x", "0X", nothing behind. Decimal must fit qint32; hex may use all 32 bits.
std::optional<qint32> strictToInt(const QByteArray& text);

// Decimal form: minus sign when negative, no leading zeros.
QByteArray decText(qint64 value);

// Position of the last '.' in text, 0 when there is none.
qint32 lastDotPosition(const QByteArray& text);
