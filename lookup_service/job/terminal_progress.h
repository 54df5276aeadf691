#pragma once

// A job's progress block on standard error, redrawn in place; nothing unless standard error is
// a terminal.

#include <string>

namespace lookup {

class TerminalProgress final
{
public:
    TerminalProgress();
    bool on() const { return m_on; }
    // Draws the block (lines separated by '\n') over the one drawn before.
    void draw(const std::string& block) const;
    // Clears the block, so that a summary line can take its place.
    void clear() const;

private:
    bool m_on;
};

} // namespace lookup
