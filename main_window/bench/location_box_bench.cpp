// The location query's answer into its message box: the time from the answer's arrival to the
// box on screen, for answers from a short real one to the longest the query reads (1 MiB), as
// short lines, as one line of words and as one line of CJK text. Run it with
// QT_QPA_PLATFORM=offscreen or under xvfb-run -a.

#include "common/gbk.h"
#include "common/qt_benchmark_main.h"
#include "host_tools/location_query.h"
#include "http/tests/loopback_http_server.h"
#include "main_window/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

enum Shape
{
    Lines,
    Words,
    Chinese
};

QByteArray answer(qsizetype size, int shape)
{
    const QByteArray unit = shape == Lines   ? QByteArray("192.0.2.0/24 AS64500 Example Net\r\n")
                            : shape == Words ? QByteArray("word ab ")
                                             : toGbk(QStringLiteral("北京市电信"));
    QByteArray bytes = unit.repeated(size / unit.size() + 1);
    bytes.truncate(size);
    return bytes;
}

void BM_LocationBox(benchmark::State& state)
{
    LoopbackHttpServer server;
    server.setDefaultReply(ScriptedReply::ok(answer(state.range(0), int(state.range(1)))));
    const QByteArray base = server.baseUrl() + "/doorway/cgi-bin/getclientip.asp?IP=";
    QtDialogs dialogs;
    QWidget window;
    for (auto _ : state) {
        const std::optional<QByteArray> text = queryLocation(base, "192.0.2.1");
        if (!text) {
            state.SkipWithError("no answer");
            break;
        }
        // From the answer to the box's first turn of its event loop, when it is on screen.
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, &window, [&] {
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        dialogs.showMessage(&window, *text);
    }
}

void answers(benchmark::internal::Benchmark* b)
{
    for (const int shape : {Lines, Words, Chinese}) {
        for (const qint64 size : {qint64(64), qint64(64 * 1024), qint64(1024 * 1024)}) {
            b->Args({size, shape});
        }
    }
}

BENCHMARK(BM_LocationBox)
    ->ArgNames({"bytes", "shape"})
    ->Apply(answers)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
