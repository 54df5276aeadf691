// A bare Qt Widgets window of the main window's size, linked against Qt Widgets alone: the
// yardstick for the program's start-up. Run by bench_startup as
//   bench_bare_window <launch-ns>

#include "first_paint.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv)
{
    const long long launchNs = argc >= 2 ? std::atoll(argv[1]) : monotonicNs();
    QApplication app(argc, argv);
    FirstPaint probe(launchNs);
    QWidget window;
    window.resize(595, 437);
    window.installEventFilter(&probe);
    window.show();
    return app.exec();
}
