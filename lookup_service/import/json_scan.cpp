/*
 * Scans one JSON object that must make up the whole text, yielding its members one at a time
 * through next(). Keys and string values come out as views into the text when they hold no
 * escapes, and otherwise as views into the caller's scratch buffer, where the escapes are decoded.
 * A value that is an array of strings leaves those strings in m_elements; any other array or
 * object is checked by skipValue and returned as its raw text. The scanner moves from Start
 * through Members to Done or Failed, and malformed input fails it for good.
 */
#include "lookup_service/import/json_scan.h"

#include "common/ascii_text.h"

#include <cstring>

namespace lookup {
namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes; for example, U+00E9 becomes 0xC3 0xA9. The largest
// value passed is 0x10FFFF, the most a surrogate pair decodes to.
void putUtf8(char*& out, unsigned codePoint)
{
    if (codePoint < 0x80) {
        *out++ = char(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = char(0xC0 | (codePoint >> 6));
        *out++ = char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = char(0xE0 | (codePoint >> 12));
        *out++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = char(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = char(0xF0 | (codePoint >> 18));
        *out++ = char(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = char(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

JsonObjectScanner::JsonObjectScanner(std::string_view text, std::string& scratch) : m_text(text)
{
    // A decoded string is never longer than its escaped form, so this room never runs out and
    // earlier strings never move.
    if (scratch.size() < text.size())
        scratch.resize(text.size());
    // Views handed out may point into scratch, so scratch must outlive them and must not be
    // resized while they are in use.
    m_out = scratch.data();
}

bool JsonObjectScanner::fail()
{
    // Failed is sticky: every later next() returns false at once.
    m_state = State::Failed;
    return false;
}

void JsonObjectScanner::skipSpace()
{
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return;
        ++m_pos;
    }
}

// The first call consumes the opening brace and reads a member with no comma; later calls need a
// comma or the closing brace. At the closing brace, next() returns false and sets Done only when
// nothing but whitespace follows. For example, {"a":1} x ends Failed.
bool JsonObjectScanner::next(std::string_view& key, JsonValue& value)
{
    if (m_state == State::Done || m_state == State::Failed)
        return false;
    skipSpace();
    if (m_state == State::Start) {
        if (m_pos >= m_text.size() || m_text[m_pos] != '{')
            return fail();
        ++m_pos;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            skipSpace();
            m_state = m_pos == m_text.size() ? State::Done : State::Failed;
            return false;
        }
        m_state = State::Members;
    } else {
        if (m_pos >= m_text.size())
            return fail();
        if (m_text[m_pos] == '}') {
            ++m_pos;
            skipSpace();
            m_state = m_pos == m_text.size() ? State::Done : State::Failed;
            return false;
        }
        if (m_text[m_pos] != ',')
            return fail();
        ++m_pos;
        skipSpace();
    }
    if (!readString(key))
        return fail();
    skipSpace();
    if (m_pos >= m_text.size() || m_text[m_pos] != ':')
        return fail();
    ++m_pos;
    skipSpace();
    if (m_pos >= m_text.size())
        return fail();
    const char c = m_text[m_pos];
    bool read = false;
    if (c == '"') {
        value.type = JsonValue::Type::String;
        read = readString(value.text);
    } else if (c == '[' || c == '{') {
        // The array is first tried as strings only. mark remembers the scratch position, so
        // strings decoded during a failed try can be discarded.
        const std::size_t start = m_pos;
        char* const mark = m_out;
        value.type = JsonValue::Type::StringArray;
        value.text = {};
        read = c == '[' && readArray();
        if (!read) {
            // Not strings only: checked without keeping what it holds.
            m_pos = start;
            m_out = mark;
            m_elements.clear();
            // The value itself counts as depth 1, so at most kMaxJsonDepth levels of nesting are
            // accepted.
            read = skipValue(1);
            // Reset again because skipValue also decodes escaped strings into scratch, and an
            // Array or Object value keeps only its raw text.
            m_out = mark;
            value.type = c == '[' ? JsonValue::Type::Array : JsonValue::Type::Object;
            value.text = m_text.substr(start, m_pos - start);
        }
    } else if (c == '-' || ascii::isDigit(c)) {
        value.type = JsonValue::Type::Number;
        read = readNumber(value.text);
    } else {
        read = readLiteral(value);
    }
    return read ? true : fail();
}

// Expects m_pos at the opening quote and leaves it just past the closing one. Raw characters below
// 0x20 are refused, and an unterminated string fails.
bool JsonObjectScanner::readString(std::string_view& out)
{
    if (m_pos >= m_text.size() || m_text[m_pos] != '"')
        return false;
    const std::size_t start = ++m_pos;
    // Most strings have no escapes: handed out as a view into the text itself.
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c == '"') {
            out = m_text.substr(start, m_pos - start);
            ++m_pos;
            return true;
        }
        if (c == '\\')
            break;
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        ++m_pos;
    }
    if (m_pos >= m_text.size())
        return false;
    // At the first backslash, the plain prefix is copied to scratch and decoding goes on there.
    // For example, a\nb written with a backslash yields three bytes: a, a newline and b.
    char* const begin = m_out;
    std::memcpy(m_out, m_text.data() + start, m_pos - start);
    m_out += m_pos - start;
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c == '"') {
            out = std::string_view(begin, std::size_t(m_out - begin));
            ++m_pos;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c == '\\') {
            if (!readEscape(m_out))
                return false;
        } else {
            *m_out++ = c;
            ++m_pos;
        }
    }
    return false;
}

// At a backslash: decodes one escape (a surrogate pair counts as one) into out.
bool JsonObjectScanner::readEscape(char*& out)
{
    // Reads exactly four hex digits at a given position without moving m_pos, and fails if the
    // text ends first.
    const auto readHex4 = [this](std::size_t at, unsigned& value) {
        if (at + 4 > m_text.size())
            return false;
        value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            const int digit = ascii::hexValue(m_text[i]);
            if (digit < 0)
                return false;
            value = value << 4 | unsigned(digit);
        }
        return true;
    };
    // m_pos is at the backslash. The escape letter must exist, and m_pos then moves past both
    // characters.
    if (m_pos + 1 >= m_text.size())
        return false;
    const char kind = m_text[m_pos + 1];
    m_pos += 2;
    switch (kind) {
    case '"':
        *out++ = '"';
        return true;
    case '\\':
        *out++ = '\\';
        return true;
    case '/':
        *out++ = '/';
        return true;
    case 'b':
        *out++ = '\b';
        return true;
    case 'f':
        *out++ = '\f';
        return true;
    case 'n':
        *out++ = '\n';
        return true;
    case 'r':
        *out++ = '\r';
        return true;
    case 't':
        *out++ = '\t';
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    // No escape writes more bytes than it reads: two characters give one byte, six give at most
    // three, and a twelve-character pair gives four. This keeps the constructor's scratch sizing
    // sufficient.
    unsigned unit = 0;
    if (!readHex4(m_pos, unit))
        return false;
    m_pos += 4;
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return false; // a low surrogate alone
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        if (m_pos + 2 > m_text.size() || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u' ||
            !readHex4(m_pos + 2, low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        m_pos += 6;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    putUtf8(out, unit);
    return true;
}

// Follows the JSON number grammar and returns the text unconverted. It takes an optional minus,
// then a lone 0 or digits without a leading zero (01 fails), then an optional fraction and
// exponent that each need digits (1. and 1e fail). Whatever follows is left for the caller, whose
// next step accepts only whitespace, a comma or the closing bracket.
bool JsonObjectScanner::readNumber(std::string_view& out)
{
    const std::size_t start = m_pos;
    const auto digits = [this] {
        const std::size_t from = m_pos;
        while (m_pos < m_text.size() && ascii::isDigit(m_text[m_pos]))
            ++m_pos;
        return m_pos - from;
    };
    if (m_text[m_pos] == '-')
        ++m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '0') {
        if (++m_pos < m_text.size() && ascii::isDigit(m_text[m_pos]))
            return false;
    } else if (digits() == 0) {
        return false;
    }
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
        ++m_pos;
        if (digits() == 0)
            return false;
    }
    if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        ++m_pos;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
            ++m_pos;
        if (digits() == 0)
            return false;
    }
    out = m_text.substr(start, m_pos - start);
    return true;
}

bool JsonObjectScanner::readLiteral(JsonValue& value)
{
    // Matches by prefix, so nulls reads as null and the s then fails the caller's next check. The
    // text keeps true and false apart, since both are Bool.
    for (std::string_view word : {"true", "false", "null"}) {
        if (m_text.substr(m_pos, word.size()) == word) {
            value.type = word == "null" ? JsonValue::Type::Null : JsonValue::Type::Bool;
            value.text = m_text.substr(m_pos, word.size());
            m_pos += word.size();
            return true;
        }
    }
    return false;
}

// Any JSON value at m_pos, nested at most kMaxJsonDepth deep.
bool JsonObjectScanner::skipValue(int depth)
{
    // In an object, each value is preceded by a string key and a colon. A trailing comma fails
    // because the loop demands another value after each comma.
    if (depth > kMaxJsonDepth || m_pos >= m_text.size())
        return false;
    const char c = m_text[m_pos];
    std::string_view ignored;
    if (c == '"')
        return readString(ignored);
    if (c == '-' || ascii::isDigit(c))
        return readNumber(ignored);
    if (c != '{' && c != '[') {
        JsonValue literal;
        return readLiteral(literal);
    }
    const char close = c == '{' ? '}' : ']';
    ++m_pos;
    skipSpace();
    if (m_pos < m_text.size() && m_text[m_pos] == close) {
        ++m_pos;
        return true;
    }
    for (;;) {
        if (c == '{') {
            if (!readString(ignored))
                return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return false;
            ++m_pos;
            skipSpace();
        }
        if (!skipValue(depth + 1))
            return false;
        skipSpace();
        if (m_pos >= m_text.size())
            return false;
        const char next = m_text[m_pos++];
        if (next == close)
            return true;
        if (next != ',')
            return false;
        skipSpace();
    }
}

// m_pos is at the opening bracket. Succeeds only when every element is a string: ["a","b"] leaves
// two views in m_elements and [] leaves none. Any other element fails, and next() then rescans the
// array with skipValue.
bool JsonObjectScanner::readArray()
{
    m_elements.clear();
    ++m_pos;
    skipSpace();
    if (m_pos < m_text.size() && m_text[m_pos] == ']') {
        ++m_pos;
        return true;
    }
    for (;;) {
        std::string_view element;
        if (!readString(element))
            return false;
        m_elements.push_back(element);
        skipSpace();
        if (m_pos >= m_text.size())
            return false;
        const char c = m_text[m_pos++];
        if (c == ']')
            return true;
        if (c != ',')
            return false;
        skipSpace();
    }
}

} // namespace lookup
