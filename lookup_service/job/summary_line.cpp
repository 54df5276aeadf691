/*
 * Builds a summary line by appending to one string. m_partOpen records that a part or clause has
 * been written, so head "done: " then part a, part b, clause c, part d gives "done: a, b; c, d".
 */
#include "lookup_service/job/summary_line.h"

#include "lookup_service/job/progress_bar.h"

namespace lookup {

SummaryLine& SummaryLine::part(const std::string& text)
{
    if (m_partOpen)
        m_line += ", ";
    m_line += text;
    m_partOpen = true;
    return *this;
}

SummaryLine& SummaryLine::clause(const std::string& text)
{
    m_line += "; " + text;
    m_partOpen = true;
    return *this;
}

SummaryLine& SummaryLine::append(const std::string& text)
{
    m_line += text;
    return *this;
}

std::string SummaryLine::finish(double seconds, std::int64_t count, const char* perSecond) const
{
    return m_line + timingTail(seconds, count, perSecond);
}

} // namespace lookup
