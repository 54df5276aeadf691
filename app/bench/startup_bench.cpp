// Time from process start to the first paint of the main window, and the memory in use then,
// for the real window set and for a bare Qt Widgets window of the same size.
//
//   startup_bench [runs]          runs both variants alternately and prints medians
//   startup_bench --child <variant> <launch-ns>   one measured start (used by the driver)

#include "dialogs.h"
#include "main_window.h"
#include "window_set.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long statusKb(const char* field)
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

int runChild(const std::string& variant, long long launchNs, int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    FirstPaint probe(launchNs);
    if (variant == "bare") {
        QWidget window;
        window.resize(595, 437);
        window.installEventFilter(&probe);
        window.show();
        return app.exec();
    }
    prepareApplication(app);
    QtDialogs dialogs;
    WindowSet windows(dialogs);
    windows.form1->installEventFilter(&probe);
    windows.form1->show();
    return app.exec();
}

struct Sample
{
    double ms = 0;
    long rssKb = 0;
    long peakKb = 0;
};

Sample runOnce(const char* self, const char* variant)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        const std::string launch = std::to_string(monotonicNs());
        execl(self, self, "--child", variant, launch.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Sample sample;
    std::sscanf(out.c_str(), "%lf %ld %ld", &sample.ms, &sample.rssKb, &sample.peakKb);
    return sample;
}

template<typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], std::atoll(argv[3]), argc, argv);

    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<Sample> bare, quorvel;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(runOnce(argv[0], "bare"));
        quorvel.push_back(runOnce(argv[0], "quorvel"));
    }
    auto report = [](const char* name, const std::vector<Sample>& samples) {
        std::vector<double> ms;
        std::vector<long> rss, peak;
        for (const Sample& s : samples) {
            ms.push_back(s.ms);
            rss.push_back(s.rssKb);
            peak.push_back(s.peakKb);
        }
        std::printf("%-8s first paint %8.1f ms   RSS %7ld kB   peak RSS %7ld kB\n", name,
                    median(ms), median(rss), median(peak));
        return median(ms);
    };
    std::printf("medians of %d runs each\n", runs);
    const double bareMs = report("bare", bare);
    const double quorvelMs = report("quorvel", quorvel);
    std::printf("ratio    %.2fx\n", quorvelMs / bareMs);
    return 0;
}
