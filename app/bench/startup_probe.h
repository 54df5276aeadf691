#pragma once

// What the start-up benchmark measures inside a started program: the time from a launch stamp
// to the first paint of a window (taken once that paint has reached the screen), to the browser
// being ready, and the memory of the whole process tree once it has settled. Reports on stdout
// as "<paint ms> <ready ms or -1> <PSS kB> <window replaced 0/1>" and quits.

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Proportional set size of a process and all its descendants (web engine helpers, zygotes and
// renderers are children or grandchildren of the program).
inline long processTreePssKb(qint64 root)
{
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the name may hold spaces, so read after the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[fields[1].toLongLong()].append(pid);
    }
    long total = 0;
    QList<qint64> pending{root};
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        pending += children.value(pid);
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : rollup.readAll().split('\n'))
            if (line.startsWith("Pss:"))
                total += line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return total;
}

// Watches one window: its first paint, whether its native window is ever replaced, and an
// optional "ready" moment; reports after `settleMs` from launch.
class StartupProbe final : public QObject
{
public:
    StartupProbe(long long launchNs, QWidget* window, int settleMs)
        : m_launchNs(launchNs), m_window(window)
    {
        window->installEventFilter(this);
        const long long elapsedMs = (monotonicNs() - launchNs) / 1000000;
        QTimer::singleShot(std::max(0LL, settleMs - elapsedMs), this, &StartupProbe::report);
    }

    void markReady()
    {
        if (m_readyMs < 0)
            m_readyMs = sinceLaunchMs();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Paint && m_paintMs < 0 && !m_paintPending) {
            // The paint reaches the screen when this round of painting ends.
            m_paintPending = true;
            QTimer::singleShot(0, this, [this] { m_paintMs = sinceLaunchMs(); });
        }
        if (event->type() == QEvent::WinIdChange && m_firstWinId != 0 &&
            m_window->internalWinId() != m_firstWinId)
            m_replaced = true;
        if (event->type() == QEvent::WinIdChange && m_firstWinId == 0)
            m_firstWinId = m_window->internalWinId();
        return false;
    }

private:
    double sinceLaunchMs() const { return double(monotonicNs() - m_launchNs) / 1e6; }

    void report()
    {
        if (m_window && m_window->internalWinId() != m_firstWinId)
            m_replaced = true;
        std::printf("%.2f %.2f %ld %d\n", m_paintMs, m_readyMs, processTreePssKb(getpid()),
                    m_replaced ? 1 : 0);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    long long m_launchNs;
    QPointer<QWidget> m_window;
    double m_paintMs = -1;
    double m_readyMs = -1;
    bool m_paintPending = false;
    bool m_replaced = false;
    WId m_firstWinId = 0;
};
