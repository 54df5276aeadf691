#pragma once

// Reports the time from a launch stamp to the first paint of a watched window, and the memory
// in use then, on stdout as "<ms> <rss kB> <peak rss kB>"; then quits.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>

inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Reports at the first paint of the watched window, then quits.
class FirstPaint final : public QObject
{
public:
    explicit FirstPaint(long long launchNs) : m_launchNs(launchNs) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            const double ms = double(monotonicNs() - m_launchNs) / 1e6;
            std::printf("%.2f %ld %ld\n", ms, statusKb("VmRSS:"), statusKb("VmHWM:"));
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    long long m_launchNs;
    bool m_done = false;
};
