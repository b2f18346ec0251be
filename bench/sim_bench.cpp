// SPDX-License-Identifier: BSD-3-Clause
// Speed of the simulated capture: how many bus events the generator makes per second for
// each scenario, and how many records per second the record writer gets through a pipe that
// a second thread drains (what usb_sniffer --rate max can reach).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <unistd.h>

#include "sim/record_writer.h"
#include "sim/traffic.h"

namespace
{

void BM_Generate(benchmark::State& state)
{
    const auto scenario = static_cast<Scenario>(state.range(0));
    const auto speed = static_cast<Speed>(state.range(1));
    TrafficGenerator gen(scenario, speed, 1);
    auto e = std::make_unique<SimEvent>();
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!gen.next(*e))
            state.SkipWithError("generator ended");
        bytes += e->len;
        benchmark::DoNotOptimize(e->bytes[0]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(std::string(scenario_name(scenario)) + " " + speed_name(speed));
}
BENCHMARK(BM_Generate)
    ->ArgsProduct({ { static_cast<int>(Scenario::Mixed), static_cast<int>(Scenario::Storage),
                        static_cast<int>(Scenario::Stress), static_cast<int>(Scenario::Noise) },
        { static_cast<int>(Speed::Full), static_cast<int>(Speed::High) } });

// Generator and writer together into a real pipe, drained by a reader thread.
void BM_GenerateAndWrite(benchmark::State& state)
{
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    std::atomic<bool> done { false };
    std::thread reader([&] {
        char buf[1 << 16];
        while (read(fds[0], buf, sizeof buf) > 0) { }
        done = true;
    });
    {
        TrafficGenerator gen(Scenario::Stress, Speed::High, 1);
        RecordWriter writer(fds[1], "Bench-Key-12");
        auto e = std::make_unique<SimEvent>();
        for (auto _ : state) {
            gen.next(*e);
            if (!writer.append(*e)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        writer.flush();
    }
    close(fds[1]);
    reader.join();
    close(fds[0]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel("stress hs, records into a pipe");
}
BENCHMARK(BM_GenerateAndWrite);

} // namespace

BENCHMARK_MAIN();
