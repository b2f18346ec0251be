// SPDX-License-Identifier: BSD-3-Clause
// How the window holds up under a flood: the simulated capture program writes the stress
// scenario into the pipe as fast as it can, the window decodes and shows it, and the refresh
// tick's gaps tell how long the GUI thread was ever kept from its event loop. Then one screen
// of Transfers View rows is painted into a pixmap again and again, as a scroll would, and the
// Package View is laid out in full again and again. Runs on the offscreen platform in a scratch
// working directory.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/procmng.h"
#include "capture/view_models.h"
#include "views/largetreemodel.h"

namespace
{

// Enough packets for several seconds of decoding at full pace, little enough for the row files
// to stay well under a gigabyte.
constexpr int kStressPackets = 1000000;

struct Run {
    std::unique_ptr<MainWindow> window;
    std::string folder;
};

Run& run()
{
    static Run state;
    return state;
}

void process_events_for(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// A usb_sniffer first on PATH that runs the build's simulated one on the stress scenario.
void put_stress_sniffer_on_path(const std::string& folder)
{
    const std::string script = folder + "/usb_sniffer";
    std::ofstream(script) << "#!/bin/sh\nexec '" QUILLON_BUILD_DIR
                             "/sim/usb_sniffer' \"$@\" --scenario stress --rate max --count "
                          << kStressPackets << "\n";
    chmod(script.c_str(), 0755);
    qputenv("PATH", QByteArray::fromStdString(folder + ":" + qgetenv("PATH").toStdString()));
}

// CPU time the calling thread has used, in seconds.
double thread_cpu_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void BM_RefreshTickGapsDuringStressCapture(benchmark::State& state)
{
    Run& r = run();
    for (auto _ : state) {
        state.PauseTiming();
        r.window = std::make_unique<MainWindow>();
        r.window->resize(1200, 600);
        r.window->show();
        auto* tick = r.window->findChild<QTimer*>(QStringLiteral("refreshTimer"));
        std::vector<double> gapsMs;
        QElapsedTimer sinceTick;
        QObject scope; // ends the connection with this run
        QObject::connect(tick, &QTimer::timeout, &scope, [&gapsMs, &sinceTick] {
            if (sinceTick.isValid())
                gapsMs.push_back(double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        const double cpuAtStart = thread_cpu_seconds();
        interface_io::set_trace_speed(BusSpeed::High);
        interfaceApi->startTrace();
        // Until the program has sent everything and the views have taken in every row.
        int lastRows = -1;
        int quietPolls = 0;
        qint64 lastGrowthNs = 0;
        while (quietPolls < 10 && clock.elapsed() < 300000) {
            process_events_for(50);
            const int rows = packageViewModel->rowCount(0);
            const bool ended = interfaceApi->procMng->processState() == ProcManager::NotRunning;
            if (rows != lastRows)
                lastGrowthNs = clock.nsecsElapsed();
            quietPolls = ended && rows == lastRows ? quietPolls + 1 : 0;
            lastRows = rows;
        }
        const double seconds = double(lastGrowthNs) / 1e9;
        // The window's own thread: the ticks, the views' layouts and paints (the decoding runs on
        // the consumer thread). Includes the quiet polls after the last row.
        const double windowCpu = thread_cpu_seconds() - cpuAtStart;

        state.counters["longest_tick_gap_ms"] = gapsMs.empty() ? 0 : *std::max_element(gapsMs.begin(), gapsMs.end());
        state.counters["median_tick_gap_ms"] = percentile(gapsMs, 0.5);
        state.counters["p99_tick_gap_ms"] = percentile(gapsMs, 0.99);
        state.counters["ticks"] = double(gapsMs.size() + 1);
        state.counters["package_rows"] = double(lastRows);
        state.counters["packets_per_s"] = double(kStressPackets) / seconds;
        state.counters["window_thread_cpu_s"] = windowCpu;
    }
}
BENCHMARK(BM_RefreshTickGapsDuringStressCapture)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PaintOneScreenOfTransfersView(benchmark::State& state)
{
    MainWindow* window = run().window.get();
    if (window == nullptr) {
        state.SkipWithError("the capture benchmark did not run");
        return;
    }
    // A full-HD window: the most rows one screen shows.
    window->resize(1920, 1080);
    QCoreApplication::processEvents();
    auto* view = window->findChild<LiveTreeView*>(QStringLiteral("treeView_RawData"));
    // The middle transfer of the capture at the top, opened to show its transactions: chosen by
    // row, so that any view paints the same screen.
    const QModelIndex top = view->model()->index(view->model()->rowCount() / 2, 0);
    view->expand(top);
    view->scrollTo(top, QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    int rowsOnScreen = 0;
    for (QModelIndex at = top; at.isValid() && view->visualRect(at).top() < view->viewport()->height();
         at = view->indexBelow(at))
        ++rowsOnScreen;
    for (auto _ : state) {
        QPixmap screen = view->viewport()->grab();
        benchmark::DoNotOptimize(screen);
    }
    state.counters["rows_on_screen"] = rowsOnScreen;
    state.counters["viewport_px"] = view->viewport()->width() * view->viewport()->height();
}
BENCHMARK(BM_PaintOneScreenOfTransfersView)->Unit(benchmark::kMillisecond);

// A full layout of the Package View once the capture holds a million packets: what a filter
// change or a reset costs (the view lays out no row it does not show, so this stays flat).
void BM_FullRelayoutOfPackageViewAfterCapture(benchmark::State& state)
{
    MainWindow* window = run().window.get();
    if (window == nullptr) {
        state.SkipWithError("the capture benchmark did not run");
        return;
    }
    auto* view = window->findChild<LiveTreeView*>(QStringLiteral("packageView"));
    for (auto _ : state)
        view->doItemsLayout();
    state.counters["top_level_rows"] = view->model()->rowCount();
}
BENCHMARK(BM_FullRelayoutOfPackageViewAfterCapture)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window makes its pipe and row files in the working directory: give it one of its own.
    BenchScratchDir scratch("gui-bench");
    if (!scratch.ok())
        return 1;
    put_stress_sniffer_on_path(scratch.path());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (run().window != nullptr) {
        // The benchmark's capture is thrown away unasked, as at the end of a desktop session.
        run().window->endSessionWithoutQuestions();
        run().window->close();
    }
    run().window.reset();
    return 0;
}
