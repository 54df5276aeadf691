// Time from process start to the first paint of the main window, and the memory in use then,
// for the real window set and for a bare Qt Widgets window of the same size (bench_bare_window,
// a program linked against Qt Widgets alone), empty and with one line of Chinese text.
//
//   bench_startup [runs]          runs the three in turn and prints medians
//   bench_startup --child <launch-ns>   one measured start of the window set (used by the driver)

#include "app/bench/first_paint.h"
#include "app/window_set.h"
#include "main_window/dialogs.h"
#include "main_window/main_window.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int runChild(long long launchNs, int argc, char** argv)
{
    QApplication app(argc, argv);
    FirstPaint probe(launchNs);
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

// Starts `program` with the launch stamp (after "--child" when asked, before `extra` if given)
// and reads its report.
Sample runOnce(const std::string& program, bool child, const char* extra = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        const std::string launch = std::to_string(monotonicNs());
        const char* path = program.c_str();
        if (child)
            execl(path, path, "--child", launch.c_str(), static_cast<char*>(nullptr));
        else
            execl(path, path, launch.c_str(), extra, static_cast<char*>(nullptr));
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

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(std::atoll(argv[2]), argc, argv);

    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string self = argv[0];
    const std::string bareProgram = self.substr(0, self.rfind('/') + 1) + "bench_bare_window";
    std::vector<Sample> bare, bareText, quorvel;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(runOnce(bareProgram, false));
        bareText.push_back(runOnce(bareProgram, false, "--text"));
        quorvel.push_back(runOnce(self, true));
    }
    auto report = [](const char* name, const std::vector<Sample>& samples) {
        std::vector<double> ms;
        std::vector<long> rss, peak;
        for (const Sample& s : samples) {
            ms.push_back(s.ms);
            rss.push_back(s.rssKb);
            peak.push_back(s.peakKb);
        }
        std::printf("%-12s first paint %7.1f ms   RSS %7ld kB   peak RSS %7ld kB\n", name,
                    median(ms), median(rss), median(peak));
        return std::pair{median(ms), median(peak)};
    };
    std::printf("medians of %d runs each\n", runs);
    const auto [bareMs, barePeak] = report("bare window", bare);
    const auto [textMs, textPeak] = report("bare + text", bareText);
    const auto [quorvelMs, quorvelPeak] = report("quorvel", quorvel);
    std::printf("quorvel / bare window: time %.2fx, peak memory %.2fx\n", quorvelMs / bareMs,
                double(quorvelPeak) / double(barePeak));
    std::printf("quorvel / bare + text: time %.2fx, peak memory %.2fx\n", quorvelMs / textMs,
                double(quorvelPeak) / double(textPeak));
    return 0;
}
