// A listing page of 100,000 domains through the real main window: how long the window is frozen
// from the end of the transfer to the painted tree, first into an empty tree and then replacing a
// full one, with the parts measured one by one on the same page; and the export's collection of
// lines. Run it under xvfb-run -a (or with QT_QPA_PLATFORM=offscreen).
//
//   bench_big_page [runs] [domains]

#include "http/http_client.h"
#include "http/tests/loopback_http_server.h"
#include "listing/split_code.h"
#include "listing/tests/naive_reader.h"
#include "listing/tree_export.h"
#include "main_window/dialogs.h"
#include "main_window/main_window.h"
#include "main_window/result_tree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class SilentDialogs final : public Dialogs
{
public:
    void showMessage(QWidget*, const QByteArray& text) override
    {
        std::fprintf(stderr, "box: %s\n", text.constData());
    }
    void showError(QWidget*, const QString& message) override
    {
        std::fprintf(stderr, "error: %s\n", qPrintable(message));
    }
    std::optional<QString> chooseExportPath(QWidget*) override { return std::nullopt; }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds from the end of the transfer to the end of the tree's next paint.
double frozenMs(TForm1& form, LoopbackHttpServer& server, const QByteArray& page)
{
    server.enqueue(ScriptedReply::ok(page));
    QElapsedTimer clock;
    clock.start();
    qint64 transferEnd = -1;
    const auto connection = QObject::connect(form.IdHTTP1, &HttpClient::workEnd, &form,
                                             [&] { transferEnd = clock.nsecsElapsed(); });
    form.SpeedButton2Click();
    QObject::disconnect(connection);
    // The query returns into the event loop, which paints the new tree.
    form.TreeView1->viewport()->repaint();
    const qint64 painted = clock.nsecsElapsed();
    return double(painted - transferEnd) / 1e6;
}

template <typename Step> double timedMs(Step&& step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    const int domains = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 100000;

    LoopbackHttpServer server;
    const QByteArray page = listingPage(QByteArray::number(domains), numberedNames(1, domains));
    LookupState state;
    state.setMarkers(defaultMarkers());
    SilentDialogs dialogs;
    TForm1 form(state, dialogs);
    form.setListingBaseUrl(server.baseUrl() + "/");
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.Edit3->setText(QStringLiteral("192.0.2.10"));

    std::vector<double> intoEmpty, replacing, reader, clear, fill, paint, collect, exportBytes;
    for (int i = 0; i < runs; ++i) {
        form.TreeView1->clear();
        intoEmpty.push_back(frozenMs(form, server, page));
        replacing.push_back(frozenMs(form, server, page));

        LookupState copy = state;
        copy.PageText = page;
        ListingDisplay display;
        reader.push_back(timedMs([&] { display = readListing(copy, "192.0.2.10"); }));
        clear.push_back(timedMs([&] { form.TreeView1->clear(); }));
        fill.push_back(
            timedMs([&] { form.TreeView1->showListing(display.rootText, display.domains); }));
        paint.push_back(timedMs([&] { form.TreeView1->viewport()->repaint(); }));
        std::vector<TreeLine> lines;
        collect.push_back(timedMs([&] { lines = form.TreeView1->lines(); }));
        exportBytes.push_back(timedMs([&] { treeLinesBytes(lines); }));
        if (int(lines.size()) != domains + 1)
            std::fprintf(stderr, "unexpected tree: %zu lines\n", lines.size());
    }

    std::printf("%d domains, page %.1f MB, medians of %d runs\n", domains, page.size() / 1e6, runs);
    std::printf("frozen from transfer end to painted tree: into an empty tree %.1f ms, "
                "replacing a full one %.1f ms\n",
                median(intoEmpty), median(replacing));
    std::printf("  measured apart: reader %.1f ms, clearing the full tree %.1f ms, filling and "
                "expanding %.1f ms, painting %.1f ms\n",
                median(reader), median(clear), median(fill), median(paint));
    std::printf("export: collecting the lines %.1f ms, making the file's bytes %.1f ms\n",
                median(collect), median(exportBytes));
    return 0;
}
