// SPDX-License-Identifier: BSD-3-Clause
// The main function of a benchmark program that builds widgets: the offscreen platform, a
// QApplication, and a scratch working folder for the pipe and row files the window makes.
#pragma once

#include <QApplication>
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

// Runs the program's benchmarks in a scratch folder named after name; 1 when it cannot be made.
inline int run_offscreen_benchmarks(int argc, char** argv, const char* name)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchScratchDir scratch(name);
    if (!scratch.ok())
        return 1;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
