// A bare Qt Widgets window of the main window's size, linked against Qt Widgets alone: the
// yardstick for the program's start-up. With "--text" it also shows one line of Chinese text,
// which is what any window with text pays for loading the font database. Run by bench_startup as
//   bench_bare_window <launch-ns> <settle-ms> [--text]

#include "app/bench/startup_probe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const long long launchNs = argc >= 2 ? std::atoll(argv[1]) : monotonicNs();
    const int settleMs = argc >= 3 ? std::atoi(argv[2]) : 3000;
    const bool withText = argc >= 4 && std::strcmp(argv[3], "--text") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.resize(595, 437);
    if (withText) {
        QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("Noto Sans CJK SC")});
        QFont font(QStringLiteral("宋体"));
        font.setPixelSize(12);
        window.setFont(font);
        (new QLabel(QStringLiteral("域名总数："), &window))->move(7, 7);
    }
    StartupProbe probe(launchNs, &window, settleMs);
    window.show();
    return app.exec();
}
