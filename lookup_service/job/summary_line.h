#pragma once

// The one line a job ends with: "head: part, part; clause, part; 6.2 s, 1,990 rows/s".

#include <cstdint>
#include <string>

namespace lookup {

class SummaryLine final
{
public:
    explicit SummaryLine(std::string head) : m_line(std::move(head)) {}

    // Parts are separated by ", " within a clause.
    SummaryLine& part(const std::string& text);
    // Starts a new clause: "; " then the text.
    SummaryLine& clause(const std::string& text);
    // Text added as it is, e.g. a parenthesis after the last part.
    SummaryLine& append(const std::string& text);
    // The line, ended with the time taken and the rate of count.
    std::string finish(double seconds, std::int64_t count, const char* perSecond) const;

private:
    std::string m_line;
    bool m_partOpen = false;
};

} // namespace lookup
