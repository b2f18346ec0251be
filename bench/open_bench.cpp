// SPDX-License-Identifier: BSD-3-Clause
// The window opening a large capture: a pcap of N packets of a simulated high-speed bus (N from
// QUILLON_BENCH_OPEN_PACKETS, 10,000,000 by default; the scenario from
// QUILLON_BENCH_OPEN_SCENARIO, as usb_sniffer names them, mixed by default) is written to a scratch folder,
// opened as the Open command opens it and followed until every packet is decoded and every row
// announced. Prints the seconds that took, the Package View's rows, and the anonymous memory of
// the process per packet at its peak and once settled (what the window keeps for the capture);
// a window that did not survive prints nothing. Runs on the offscreen platform; the window stops
// every usb_sniffer of the user at start, so run it in a process namespace of its own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/mainwindow.h"
#include "bench/offscreen_bench_main.h"
#include "capture/packet_queue.h"
#include "capture/view_models.h"
#include "sim/traffic.h"
#include "storage/capture_files.h"
#include "views/largetreemodel.h"

namespace
{

constexpr uint64_t kDefaultPackets = 10000000;

uint64_t packets_wanted()
{
    const char* text = std::getenv("QUILLON_BENCH_OPEN_PACKETS");
    const unsigned long long n = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    return n > 0 ? n : kDefaultPackets;
}

Scenario scenario_wanted()
{
    const char* name = std::getenv("QUILLON_BENCH_OPEN_SCENARIO");
    Scenario scenario = Scenario::Mixed;
    if (name != nullptr && !parse_scenario(name, scenario))
        std::fprintf(stderr, "open_bench: unknown scenario %s, using mixed\n", name);
    return scenario;
}

bool write_capture(const std::string& path, uint64_t packets, std::string& error)
{
    CaptureFileWriter writer;
    if (!writer.open(path, CaptureFileFormat::Pcap, error))
        return false;
    TrafficGenerator generator(scenario_wanted(), Speed::High, 1);
    auto event = std::make_unique<SimEvent>();
    for (uint64_t written = 0; written < packets && generator.next(*event);) {
        if (event->kind != SimEventKind::Packet)
            continue;
        if (!writer.write(event->bytes, event->len, event->timestamp_ns, error))
            return false;
        ++written;
    }
    return writer.close(error);
}

// Every model's rows announced and both queues empty, unchanged for a second.
bool settled(uint64_t* lastSignature, QElapsedTimer* quiet)
{
    uint64_t signature = queues_drained() ? 0 : 1;
    bool announced = true;
    for (LargeTreeModel* model : { packageViewModel, transfersViewModel, dataViewModel, enumerationViewModel }) {
        signature = signature * 1000003 + uint64_t(model->rowCount(0));
        announced = announced && model->rowCount(0) == model->rowCount(QModelIndex());
    }
    if (signature != *lastSignature || !announced || !queues_drained()) {
        *lastSignature = signature;
        quiet->restart();
        return false;
    }
    return quiet->elapsed() >= 1000;
}

void BM_OpenLargeCapture(benchmark::State& state)
{
    const uint64_t packets = packets_wanted();
    const std::string path = std::filesystem::current_path().string() + "/large.pcap";
    std::string error;
    if (!write_capture(path, packets, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        const double before = anon_bytes();
        double peak = before;
        auto window = std::make_unique<MainWindow>();
        window->resize(1200, 800);
        window->show();
        QElapsedTimer clock;
        clock.start();
        if (!window->openCaptureFile(QString::fromStdString(path))) {
            state.SkipWithError("the capture did not open");
            return;
        }
        uint64_t signature = ~uint64_t(0);
        QElapsedTimer quiet;
        quiet.start();
        while (!settled(&signature, &quiet)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
            peak = std::max(peak, anon_bytes());
        }
        const double seconds = double(clock.elapsed() - 1000) / 1000.0;
        const double after = anon_bytes();
        state.counters["packets"] = double(packets);
        state.counters["package_rows"] = double(packageViewModel->rowCount(QModelIndex()));
        state.counters["transfer_rows"] = double(transfersViewModel->rowCount(QModelIndex()));
        state.counters["seconds"] = seconds;
        state.counters["peak_anon_B_per_packet"] = (peak - before) / double(packets);
        state.counters["settled_anon_B_per_packet"] = (after - before) / double(packets);
        window->close();
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenLargeCapture)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The window makes its pipe and row files in the working directory: give it one of its own.
    return run_offscreen_benchmarks(argc, argv, "open-bench");
}
