// A bare Qt Widgets window of the main window's size, linked against Qt Widgets alone: the
// yardstick for the program's start-up. With "--text" it also shows one line of Chinese text,
// which is what any window with text pays for loading the font database. Run by bench_startup as
//   bench_bare_window <launch-ns> [--text]

#include "app/bench/first_paint.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv)
{
    const long long launchNs = argc >= 2 ? std::atoll(argv[1]) : monotonicNs();
    const bool withText = argc >= 3 && std::strcmp(argv[2], "--text") == 0;
    QApplication app(argc, argv);
    FirstPaint probe(launchNs);
    QWidget window;
    window.resize(595, 437);
    if (withText) {
        QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("Noto Sans CJK SC")});
        QFont font(QStringLiteral("宋体"));
        font.setPixelSize(12);
        window.setFont(font);
        (new QLabel(QStringLiteral("域名总数："), &window))->move(7, 7);
    }
    window.installEventFilter(&probe);
    window.show();
    return app.exec();
}
