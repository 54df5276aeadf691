#pragma once

// A strict reader for one JSON object on a line, as DNS scan and passive-DNS exports write them:
// its members one by one. Strings, numbers, literals and arrays of strings are handed out read;
// any other value (objects, other arrays, nested to kMaxJsonDepth) is checked and handed out as
// written.

#include <string>
#include <string_view>
#include <vector>

namespace lookup {

inline constexpr int kMaxJsonDepth = 128;

struct JsonValue
{
    enum class Type
    {
        String,
        Number,
        Bool,
        Null,
        StringArray,
        Object,
        Array // of anything but only strings
    };
    Type type = Type::Null;
    std::string_view text; // decoded for strings, as written for the others but StringArray
};

class JsonObjectScanner final
{
public:
    // scratch receives decoded strings; it is only grown, so one per caller avoids allocations.
    JsonObjectScanner(std::string_view text, std::string& scratch);

    // The next member; false at the closing brace or at malformed text (then ok() is false).
    // Keys and string values stay valid until the scanner is gone.
    bool next(std::string_view& key, JsonValue& value);
    // After next() returned false: whether the text was one well-formed object, nothing after it.
    bool ok() const { return m_state == State::Done; }
    // The strings of the last StringArray value, decoded.
    const std::vector<std::string_view>& elements() const { return m_elements; }

private:
    enum class State
    {
        Start,
        Members,
        Done,
        Failed
    };

    bool fail();
    void skipSpace();
    bool readString(std::string_view& out);
    bool readEscape(char*& out);
    bool readNumber(std::string_view& out);
    bool readLiteral(JsonValue& value);
    bool readArray();
    bool skipValue(int depth);

    std::string_view m_text;
    std::size_t m_pos = 0;
    char* m_out; // where the next decoded string goes inside the scratch
    State m_state = State::Start;
    std::vector<std::string_view> m_elements;
};

} // namespace lookup
