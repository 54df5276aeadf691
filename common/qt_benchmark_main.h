#pragma once

// The main() of a benchmark that needs a Qt application object (QCoreApplication, or
// QApplication for one that shows widgets).

#include <benchmark/benchmark.h>

template <typename Application> int runQtBenchmarks(int argc, char** argv)
{
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
