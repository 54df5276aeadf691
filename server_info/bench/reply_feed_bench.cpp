// A server's reply into the shown server information box: how long the read handler holds the
// window for one piece, the processor time of the longest later step while the rest goes in, and
// how long the whole piece takes, for pieces of short lines, of words and of one line without a
// break. Run it with QT_QPA_PLATFORM=offscreen or under xvfb-run -a.

#include "common/qt_benchmark_main.h"
#include "server_info/reply_feed.h"
#include "server_info/server_info_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <time.h>

namespace {

// This thread's processor time: what a step costs, whatever else the machine runs meanwhile.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

enum Shape
{
    Lines, // header lines of 40 characters
    Words, // one line of short words
    Run    // one line without a break
};

QByteArray piece(qsizetype size, int shape)
{
    QByteArray bytes;
    while (bytes.size() < size) {
        if (shape == Lines) {
            bytes += "X-Header-Of-The-Reply: 0123456789abcd\r\n";
        } else if (shape == Words) {
            bytes += "word ab ";
        } else {
            bytes += "abcdefghij";
        }
    }
    bytes.truncate(size);
    return bytes;
}

void BM_ReplyPiece(benchmark::State& state)
{
    const QByteArray bytes = piece(state.range(0), int(state.range(1)));
    QLineEdit mainDomain;
    TForm2 form(&mainDomain);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        state.SkipWithError("window not shown");
        return;
    }
    double longestStep = 0;
    double drainMs = 0;
    for (auto _ : state) {
        form.SpeedButton1Click(); // a new probe: empty box (the empty host ends it at once)
        QElapsedTimer handler;
        handler.start();
        form.ClientSocket1Read(bytes);
        state.SetIterationTime(double(handler.nsecsElapsed()) / 1e9);
        // The rest goes in one turn of the event loop at a time.
        QElapsedTimer drain;
        drain.start();
        for (qsizetype shown = -1; shown != form.ServerInfo->document()->characterCount();) {
            shown = form.ServerInfo->document()->characterCount();
            const double before = threadMs();
            QCoreApplication::processEvents();
            longestStep = std::max(longestStep, threadMs() - before);
        }
        drainMs += double(drain.nsecsElapsed()) / 1e6;
    }
    state.counters["longest_step_cpu_ms"] = longestStep;
    state.counters["whole_piece_ms"] =
        benchmark::Counter(drainMs, benchmark::Counter::kAvgIterations);
}

void pieces(benchmark::internal::Benchmark* b)
{
    for (const int shape : {Lines, Words, Run}) {
        for (const qint64 size :
             {qint64(4 * 1024), qint64(64 * 1024), ReplyFeed::kShownReplyBytes}) {
            b->Args({size, shape});
        }
    }
}

BENCHMARK(BM_ReplyPiece)
    ->ArgNames({"bytes", "shape"})
    ->Apply(pieces)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
