// Start-up of the program against a bare Qt Widgets window (bench_bare_window, linked against Qt
// Widgets alone), empty and with one line of Chinese text, started in turn in the same run:
// - first paint: from process start to the first paint of the main window on the screen;
// - browser ready: from process start to the embedded browser taking navigations;
// - memory: PSS summed over the program and all its child processes once it has settled idle;
// - whether the main window's native window was ever replaced.
//
//   bench_startup [runs] [settle-ms]        runs each in turn and prints medians
//   bench_startup --child <launch-ns> <settle-ms>   one measured start (used by the driver)

#include "app/bench/startup_probe.h"
#include "app/window_set.h"
#include "main_window/browser_pane.h"
#include "main_window/main_window.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int runChild(long long launchNs, int settleMs, int argc, char** argv)
{
    std::unique_ptr<StartupProbe> probe;
    return runProgram(argc, argv, [&](WindowSet& windows) {
        probe = std::make_unique<StartupProbe>(launchNs, windows.form1.get(), settleMs);
        QObject::connect(windows.form1->WebBrowser1, &BrowserPane::viewCreated, probe.get(),
                         [&probe] { probe->markReady(); });
    });
}

struct Sample
{
    double paintMs = -1;
    double readyMs = -1;
    long pssKb = 0;
    int replaced = 0;
};

// Starts `program` with the launch stamp and the arguments, and reads its report.
Sample runOnce(const std::string& program, std::vector<std::string> args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        for (std::string& arg : args)
            if (arg == "@launch")
                arg = std::to_string(monotonicNs());
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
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
    std::sscanf(out.c_str(), "%lf %lf %ld %d", &sample.paintMs, &sample.readyMs, &sample.pssKb,
                &sample.replaced);
    return sample;
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Summary
{
    double paintMs, readyMs, pssMb;
    int replaced;
};

Summary report(const char* name, const std::vector<Sample>& samples)
{
    std::vector<double> paint, ready, pss;
    int replaced = 0;
    for (const Sample& s : samples) {
        paint.push_back(s.paintMs);
        ready.push_back(s.readyMs);
        pss.push_back(double(s.pssKb) / 1024.0);
        replaced += s.replaced;
    }
    const Summary summary{median(paint), median(ready), median(pss), replaced};
    std::printf("%-12s first paint %7.1f ms (%.1f-%.1f)", name, summary.paintMs,
                *std::min_element(paint.begin(), paint.end()),
                *std::max_element(paint.begin(), paint.end()));
    if (summary.readyMs >= 0)
        std::printf("   browser ready %7.1f ms", summary.readyMs);
    std::printf("   idle PSS %6.1f MB", summary.pssMb);
    std::printf("   window replaced in %d of %zu runs\n", replaced, samples.size());
    return summary;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(std::atoll(argv[2]), std::atoi(argv[3]), argc, argv);

    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string settle = argc >= 3 ? argv[2] : "3000";
    const std::string self = argv[0];
    const std::string bareProgram = self.substr(0, self.rfind('/') + 1) + "bench_bare_window";
    std::vector<Sample> bare, bareText, quorvel;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(runOnce(bareProgram, {"@launch", settle}));
        bareText.push_back(runOnce(bareProgram, {"@launch", settle, "--text"}));
        quorvel.push_back(runOnce(self, {"--child", "@launch", settle}));
    }
    std::printf("medians of %d runs each; memory %s ms after start\n", runs, settle.c_str());
    report("bare window", bare);
    const Summary text = report("bare + text", bareText);
    const Summary program = report("quorvel", quorvel);
    std::printf("quorvel / bare + text: first paint %.2fx (goal <= 2), browser ready %.0f ms "
                "(goal <= 250), idle PSS %.0f MB (goal <= 180)\n",
                program.paintMs / text.paintMs, program.readyMs, program.pssMb);
    return 0;
}
