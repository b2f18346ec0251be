// SPDX-License-Identifier: BSD-3-Clause
// Activity timeline figures: the time to draw one 1200 x 200 frame of the whole capture and of a
// 2-second window, while a second thread adds packets to the counters without pause (the
// counter reports how many per second it managed; at least 1,000,000 is what a capture at full
// rate asks). The capture clock advances 1 us per packet, so the capture grows by one second
// per million packets.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/offscreen_bench_main.h"
#include "sim/traffic.h"
#include "views/activity_view.h"
#include "views/bus_activity.h"

namespace
{

struct Feeder {
    BusActivity activity;
    std::vector<std::vector<unsigned char>> packets;
    std::atomic<bool> stop { false };
    std::atomic<uint64_t> added { 0 };
    std::thread thread;

    Feeder()
    {
        TrafficGenerator generator(Scenario::Mixed, Speed::High, 3);
        auto event = std::make_unique<SimEvent>();
        while (packets.size() < 100000 && generator.next(*event)) {
            if (event->kind == SimEventKind::Packet)
                packets.emplace_back(event->bytes, event->bytes + event->len);
        }
        // Ten seconds of capture before the first frame.
        for (uint64_t i = 0; i < 10000000; ++i)
            feed(i);
        thread = std::thread([this] {
            for (uint64_t i = added.load(); !stop.load(std::memory_order_relaxed); ++i)
                feed(i);
        });
    }
    ~Feeder()
    {
        stop = true;
        thread.join();
    }
    void feed(uint64_t i)
    {
        const auto& p = packets[i % packets.size()];
        activity.add(p.data(), int(p.size()), i * 1000);
        added.store(i + 1, std::memory_order_relaxed);
    }
};

Feeder& feeder()
{
    static Feeder* f = new Feeder();
    return *f;
}

void draw_frames(benchmark::State& state, bool whole)
{
    Feeder& f = feeder();
    QImage image(1200, 200, QImage::Format_RGB32);
    const auto begin = std::chrono::steady_clock::now();
    const uint64_t before = f.added.load();
    for (auto _ : state) {
        QPainter painter(&image);
        const double slices = double(f.activity.snapshot(0, 0, 0).baseSlices);
        if (whole)
            ActivityView::paintActivity(painter, image.rect(), f.activity, 0, slices);
        else
            ActivityView::paintActivity(painter, image.rect(), f.activity, slices - 2000, 2000);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["packets/s added meanwhile"] = double(f.added.load() - before) / seconds;
    state.counters["capture s"] = double(f.activity.snapshot(0, 0, 0).baseSlices) / 1000.0;
}

void BM_ActivityFrameWholeCapture(benchmark::State& state)
{
    draw_frames(state, true);
}
void BM_ActivityFrameTwoSeconds(benchmark::State& state)
{
    draw_frames(state, false);
}

} // namespace

BENCHMARK(BM_ActivityFrameWholeCapture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ActivityFrameTwoSeconds)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    return run_offscreen_benchmarks(argc, argv, "activity-bench");
}
