#pragma once

// When a job that gathers rows as answers come writes them, and when it shows its progress:
// rows at most `interval` old, or `maxRows` of them, per transaction; progress five times a
// second.

#include "lookup_service/job/progress_bar.h"

#include <atomic>
#include <chrono>
#include <cstddef>

namespace lookup {

class JobPace final
{
public:
    JobPace(double writeSeconds, std::size_t maxRows)
        : m_interval(writeSeconds), m_maxRows(maxRows), m_lastWrite(ProgressClock::now()),
          m_lastReport(m_lastWrite)
    {
    }

    // Calls write() when the pending rows are due, report() when the progress is.
    // A job's tick: false once `stop` is set (setting `stopped`), else as tick() and true.
    template <typename Write, typename Report>
    bool tickUnlessStopped(const std::atomic<bool>* stop, bool& stopped, std::size_t pending,
                           Write write, Report report)
    {
        if (stop && *stop) {
            stopped = true;
            return false;
        }
        tick(pending, write, report);
        return true;
    }

    template <typename Write, typename Report>
    void tick(std::size_t pending, Write write, Report report)
    {
        const ProgressClock::time_point now = ProgressClock::now();
        if (pending >= m_maxRows || (pending > 0 && now - m_lastWrite >= m_interval)) {
            write();
            m_lastWrite = now;
        }
        if (now - m_lastReport > std::chrono::milliseconds(200)) {
            m_lastReport = now;
            report();
        }
    }

private:
    std::chrono::duration<double> m_interval;
    std::size_t m_maxRows;
    ProgressClock::time_point m_lastWrite;
    ProgressClock::time_point m_lastReport;
};

} // namespace lookup
