/*
 * Data-driven Qt tests pin down the byte-string helpers: substring position, 1-based range cut,
 * ASCII lowering, strict 32-bit integer parsing, decimal formatting and last-dot position. Each
 * _data slot builds named rows of input and expected output, and the matching slot fetches one row
 * at a time and compares the helper's result with it. Positions in every row are 1-based, with 0
 * meaning not found. Bytes are compared raw, so rows holding NUL or high bytes check that the
 * helpers decode no text.
 */
#include "listing/text_ops.h"

#include <QTest>

#include <limits>

class TestTextOps final : public QObject
{
    Q_OBJECT

private slots:
    void find_data();
    void find();
    void cut_data();
    void cut();
    void lower_data();
    void lower();
    void toInt_data();
    void toInt();
    void dec_data();
    void dec();
    void lastDot_data();
    void lastDot();
};

// Expected values are 1-based offsets of the first match, and 0 stands for no match, empty input
// on either side included.
void TestTextOps::find_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("at start") << QByteArray("ab") << QByteArray("abcab") << 1;
    QTest::newRow("first of several") << QByteArray("ab") << QByteArray("xxabab") << 3;
    QTest::newRow("at end") << QByteArray(".</a>") << QByteArray("foo.</a>") << 4;
    QTest::newRow("absent") << QByteArray("zz") << QByteArray("abc") << 0;
    QTest::newRow("empty marker") << QByteArray() << QByteArray("abc") << 0;
    QTest::newRow("empty text") << QByteArray("a") << QByteArray() << 0;
    QTest::newRow("marker longer than text") << QByteArray("abcd") << QByteArray("abc") << 0;
    QTest::newRow("case sensitive") << QByteArray("AB") << QByteArray("abAB") << 3;
    // The text "aaab" holds "aab" from offset 1, so the result is 2 even though the first try at
    // offset 0 overlaps the match.
    QTest::newRow("overlapping") << QByteArray("aab") << QByteArray("aaab") << 2;
    // The explicit lengths keep the NUL bytes inside both arrays; "b\0c" begins at offset 2 of the
    // text, giving 3.
    QTest::newRow("nul bytes") << QByteArray("b\0c", 3) << QByteArray("a\0b\0c", 5) << 3;
    // Non-ASCII bytes are matched as raw bytes: the two marker bytes sit at offset 2, giving 3.
    QTest::newRow("gbk bytes") << QByteArray("\xC3\xFB") << QByteArray("\xD3\xF2\xC3\xFB") << 3;
}

void TestTextOps::find()
{
    QFETCH(QByteArray, marker);
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    QCOMPARE(findText(marker, text), expected);
}

// start is 1-based and count is clipped to the bytes left. A start at or below zero moves to 1
// without shortening count. A start past the end, an empty text or a count of zero or less give an
// empty result.
void TestTextOps::cut_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray s("abcdef");
    QTest::newRow("middle") << s << qint64(2) << qint64(3) << QByteArray("bcd");
    QTest::newRow("whole") << s << qint64(1) << qint64(6) << s;
    // From byte 4 only three bytes remain, so count 100 is cut to 6 - 4 + 1 = 3.
    QTest::newRow("count past end") << s << qint64(4) << qint64(100) << QByteArray("def");
    QTest::newRow("last byte") << s << qint64(6) << qint64(1) << QByteArray("f");
    QTest::newRow("start past end") << s << qint64(7) << qint64(1) << QByteArray();
    QTest::newRow("start zero counts as one") << s << qint64(0) << qint64(2) << QByteArray("ab");
    QTest::newRow("negative start, count kept")
        << s << qint64(-5) << qint64(3) << QByteArray("abc");
    QTest::newRow("zero count") << s << qint64(2) << qint64(0) << QByteArray();
    QTest::newRow("negative count") << s << qint64(3) << qint64(-1) << QByteArray();
    QTest::newRow("empty text") << QByteArray() << qint64(1) << qint64(5) << QByteArray();
    // A huge count is clipped the same way: min(count, 6 - 2 + 1) = 5 bytes.
    QTest::newRow("huge count") << s << qint64(2) << std::numeric_limits<qint64>::max() / 2
                                << QByteArray("bcdef");
}

void TestTextOps::cut()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, start);
    QFETCH(qint64, count);
    QFETCH(QByteArray, expected);
    QCOMPARE(cutText(text, start, count), expected);
}

// Only bytes 'A' to 'Z' change. The boundary row puts '@', '[', '`' and '{' on each side of both
// letter ranges to show that these neighbours stay as they are.
void TestTextOps::lower_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ascii") << QByteArray("BETA-Two.COM") << QByteArray("beta-two.com");
    QTest::newRow("boundaries") << QByteArray("@AZ[`az{") << QByteArray("@az[`az{");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // A lead byte never changes; a trail byte in 0x41-0x5A is lowered like a capital.
    QTest::newRow("gbk trail byte lowered")
        << QByteArray("\x81\x41\xC8\x5A\xA3\xBA") << QByteArray("\x81\x61\xC8\x7A\xA3\xBA");
    // Bytes at or above 0x80 are never changed.
    QTest::newRow("high bytes unchanged")
        << QByteArray("\xC1\xE1\xFF\x80") << QByteArray("\xC1\xE1\xFF\x80");
}

// The copying form and the in-place form must give the same bytes; inPlace is a copy so that text
// stays the input of the first comparison.
void TestTextOps::lower()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(lowerText(text), expected);
    QByteArray inPlace = text;
    lowerTextInPlace(inPlace);
    QCOMPARE(inPlace, expected);
}

// Rows with ok false carry an expected value of 0 that toInt never reads. The accepted form is
// leading spaces, one optional sign, an optional hex prefix ($, x, X, 0x or 0X), then digits up to
// the end of the text.
void TestTextOps::toInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("expected");

    QTest::newRow("plain") << QByteArray("120") << true << 120;
    QTest::newRow("zero") << QByteArray("0") << true << 0;
    QTest::newRow("leading zeros") << QByteArray("000000000000042") << true << 42;
    QTest::newRow("plus") << QByteArray("+7") << true << 7;
    QTest::newRow("minus") << QByteArray("-7") << true << -7;
    QTest::newRow("minus zero") << QByteArray("-0") << true << 0;
    QTest::newRow("leading spaces") << QByteArray("   51") << true << 51;
    QTest::newRow("spaces then sign") << QByteArray("  -3") << true << -3;
    QTest::newRow("int max") << QByteArray("2147483647") << true << 2147483647;
    // One past the positive limit fails, while the negative side allows one more: "-2147483648"
    // passes and "-2147483649" does not.
    QTest::newRow("int max + 1") << QByteArray("2147483648") << false << 0;
    QTest::newRow("int min") << QByteArray("-2147483648") << true
                             << std::numeric_limits<qint32>::min();
    QTest::newRow("int min - 1") << QByteArray("-2147483649") << false << 0;
    QTest::newRow("far too big") << QByteArray("99999999999999999999999") << false << 0;
    QTest::newRow("dollar hex") << QByteArray("$1F") << true << 31;
    QTest::newRow("x hex") << QByteArray("xff") << true << 255;
    QTest::newRow("X hex") << QByteArray("XFF") << true << 255;
    QTest::newRow("0x hex") << QByteArray("0x10") << true << 16;
    QTest::newRow("0X hex") << QByteArray("0XaB") << true << 171;
    QTest::newRow("negative hex") << QByteArray("-$10") << true << -16;
    QTest::newRow("spaces and hex") << QByteArray(" 0x7FFFFFFF") << true << 2147483647;
    // Hex takes up to eight significant digits as a 32-bit pattern, so all ones read as -1 and
    // 0x80000000 reads as the minimum; a ninth significant digit fails.
    QTest::newRow("hex full pattern") << QByteArray("$FFFFFFFF") << true << -1;
    QTest::newRow("hex sign bit") << QByteArray("0x80000000") << true
                                  << std::numeric_limits<qint32>::min();
    QTest::newRow("hex leading zeros") << QByteArray("$000000000001") << true << 1;
    QTest::newRow("hex 33 bits") << QByteArray("$100000000") << false << 0;
    QTest::newRow("hex without digits") << QByteArray("$") << false << 0;
    QTest::newRow("0x without digits") << QByteArray("0x") << false << 0;
    // Without a hex prefix, letter digits are rejected.
    QTest::newRow("hex digit in decimal") << QByteArray("1F") << false << 0;
    QTest::newRow("bad hex digit") << QByteArray("$1G") << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("only spaces") << QByteArray("   ") << false << 0;
    QTest::newRow("only sign") << QByteArray("-") << false << 0;
    QTest::newRow("two signs") << QByteArray("--1") << false << 0;
    QTest::newRow("space after sign") << QByteArray("- 1") << false << 0;
    // Nothing may follow the digits, not even a space, and only spaces are skipped at the start,
    // not tabs.
    QTest::newRow("trailing space") << QByteArray("120 ") << false << 0;
    QTest::newRow("trailing garbage") << QByteArray("12a") << false << 0;
    QTest::newRow("thousands separator") << QByteArray("1,200") << false << 0;
    QTest::newRow("decimal point") << QByteArray("1.0") << false << 0;
    QTest::newRow("leading tab") << QByteArray("\t1") << false << 0;
    // The length 3 keeps the NUL between the digits, and that NUL must make parsing fail rather
    // than cut the text short.
    QTest::newRow("embedded nul") << QByteArray("1\0"
                                                "2",
                                                3)
                                  << false << 0;
    QTest::newRow("full-width digits") << QByteArray("\xA3\xB1") << false << 0;
}

// The value is compared only when parsing is expected to succeed.
void TestTextOps::toInt()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, expected);
    const std::optional<qint32> value = strictToInt(text);
    QCOMPARE(value.has_value(), ok);
    if (ok)
        QCOMPARE(*value, expected);
}

// decText writes a 64-bit value in decimal, with a leading minus for negatives.
void TestTextOps::dec_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("zero") << qint64(0) << QByteArray("0");
    QTest::newRow("positive") << qint64(101) << QByteArray("101");
    QTest::newRow("negative") << qint64(-1) << QByteArray("-1");
    QTest::newRow("int min") << qint64(std::numeric_limits<qint32>::min())
                             << QByteArray("-2147483648");
}

void TestTextOps::dec()
{
    QFETCH(qint64, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(decText(value), expected);
}

void TestTextOps::lastDot_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("single digit quad") << QByteArray("1.2.3.4") << 6;
    QTest::newRow("three groups") << QByteArray("1.2.3") << 4;
    QTest::newRow("position 5") << QByteArray("12.3.4") << 5;
    QTest::newRow("no dot") << QByteArray("localhost") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("ends in dot") << QByteArray("abcdef.") << 7;
    QTest::newRow("dot first") << QByteArray(".abc") << 1;
}

void TestTextOps::lastDot()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    QCOMPARE(lastDotPosition(text), expected);
}

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestTextOps)
#include "test_text_ops.moc"
