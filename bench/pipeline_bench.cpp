// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the whole pipeline. Live: usb_sniffer writes the stress scenario at full rate
// into the pipeline's pipe; the reader, the queues, the decoder and the dispatch carry every
// packet into the four models (and the capture data file). Replay: a saved capture of the same
// traffic, loaded into the packet store as Open does, fed through the replay queue. Each run
// works in a scratch directory of its own, removed afterwards.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "capture/interface.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "sim/traffic.h"
#include "storage/dataio.h"
#include "storage/little_endian.h"
#include "views/largetreemodel.h"

extern char** environ;

namespace
{

// A temporary working directory for one run: the pipe, data/ and the row files live there.
struct ScratchDir : BenchScratchDir {
    ScratchDir()
        : BenchScratchDir("pipeline-bench")
    {
        if (!ok())
            std::exit(1);
    }
};

// The four models and the pipeline object, wired as the window wires them.
struct Pipeline {
    Pipeline()
        : package("transfer_value.tavlo", "transfer_index.tavlo")
        , transfers()
        , data("cData.tavlo", "cIndex.tavlo")
        , parse("parse_value.tavlo", "parse_index.tavlo")
    {
        packageViewModel = &package;
        transfersViewModel = &transfers;
        dataViewModel = &data;
        enumerationViewModel = &parse;
        io = std::make_unique<interface_io>(nullptr, [this](const unsigned char*, unsigned long, unsigned long) {
            dispatched.fetch_add(1, std::memory_order_relaxed);
        });
    }
    ~Pipeline()
    {
        io.reset();
        packageViewModel = transfersViewModel = dataViewModel = enumerationViewModel = nullptr;
    }

    // Waits until n packets have entered the dispatch and both queues are empty; false when
    // that has not happened after ten minutes.
    bool waitFor(uint64_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (dispatched.load(std::memory_order_relaxed) >= n && queues_drained())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    LargeTreeModel package;
    LargeTreeModel transfers;
    LargeTreeModel data;
    LargeTreeModel parse;
    std::atomic<uint64_t> dispatched { 0 };
    std::unique_ptr<interface_io> io;
};

void report_memory(benchmark::State& state)
{
    state.counters["rss_MiB"] = process_status_bytes("VmRSS") / (1024.0 * 1024.0);
    state.counters["rss_anon_MiB"] = process_status_bytes("RssAnon") / (1024.0 * 1024.0);
    state.counters["rss_file_MiB"] = process_status_bytes("RssFile") / (1024.0 * 1024.0);
}

// Starts usb_sniffer on the pipe at full rate; count 0 runs it until it is killed.
pid_t spawn_sniffer(uint64_t count, const char* scenario = "stress")
{
    const std::string path = std::string(QUILLON_BUILD_DIR) + "/sim/usb_sniffer";
    const std::string countText = std::to_string(count);
    const char* argv[] = { path.c_str(), "-s", "hs", "-c", "-f", kPipeName, "--scenario", scenario, "--rate", "max",
        count > 0 ? "--count" : nullptr, countText.c_str(), nullptr };
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    return pid;
}

void BM_LiveStressEndToEnd(benchmark::State& state)
{
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        auto pipeline = std::make_unique<Pipeline>();
        state.ResumeTiming();
        const pid_t sniffer = spawn_sniffer(n);
        if (sniffer < 0) {
            state.SkipWithError("usb_sniffer could not be started");
            break;
        }
        const bool done = pipeline->waitFor(n);
        state.PauseTiming();
        if (!done)
            kill(sniffer, SIGKILL);
        int status = 0;
        waitpid(sniffer, &status, 0);
        if (!done) {
            state.SkipWithError("not every record reached the dispatch");
            break;
        }
        report_memory(state);
        state.counters["packageRows"] = pipeline->package.rowCount(0);
        state.counters["transferRows"] = pipeline->transfers.rowCount(0);
        pipeline.reset();
        state.ResumeTiming();
    }
    state.counters["packets/s"] = benchmark::Counter(
        static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveStressEndToEnd)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Ten seconds of the flood scenario (IN, a 4,096-byte DATA0, ACK, over and over) written as
// fast as the pipe takes it: the peak of anonymous resident memory (the queues, the decoder,
// the heap; the row files are mapped and counted apart) against the live queue's byte bound.
void BM_LiveFloodMemory(benchmark::State& state)
{
    const auto duration = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        ScratchDir dir;
        auto pipeline = std::make_unique<Pipeline>();
        const double before = process_status_bytes("RssAnon");
        const pid_t sniffer = spawn_sniffer(0, "flood");
        if (sniffer < 0) {
            state.SkipWithError("usb_sniffer could not be started");
            break;
        }
        double peakAnon = 0;
        double peakRss = 0;
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            peakAnon = std::max(peakAnon, process_status_bytes("RssAnon"));
            peakRss = std::max(peakRss, process_status_bytes("VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(sniffer, SIGKILL);
        int status = 0;
        waitpid(sniffer, &status, 0);
        const LiveQueueStats stats = live_queue_stats();
        const double mib = 1024.0 * 1024.0;
        state.counters["queue_bound_MiB"] = static_cast<double>(queue_byte_bound()) / mib;
        state.counters["queue_peak_MiB"] = static_cast<double>(stats.largestBytes) / mib;
        state.counters["rss_anon_before_MiB"] = before / mib;
        state.counters["rss_anon_peak_MiB"] = peakAnon / mib;
        state.counters["rss_peak_MiB"] = peakRss / mib;
        state.counters["held_back"] = static_cast<double>(stats.heldBack);
        state.counters["packets"] = static_cast<double>(pipeline->dispatched.load());
        pipeline.reset();
    }
}
BENCHMARK(BM_LiveFloodMemory)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes n packets of the stress scenario as a saved capture file at path.
bool write_stress_capture(const char* name, uint64_t n)
{
    HierarchyData* file = open_data_file(name);
    if (file == nullptr)
        return false;
    TrafficGenerator traffic(Scenario::Stress, Speed::High, 1);
    SimEvent event;
    for (uint64_t i = 0; i < n && traffic.next(event);) {
        if (event.kind != SimEventKind::Packet)
            continue;
        write_capture_record(file, event.timestamp_ns, event.bytes, event.len);
        ++i;
    }
    return close_capture_file(file) == 0;
}

// Loads a saved capture into the packet store record by record, as the Open command does.
uint64_t load_capture(dataParse& parser, const char* path)
{
    HierarchyData* file = open_capture_data_file(path);
    if (file == nullptr)
        return 0;
    parser.PackageClear();
    unsigned char header[kHdRecordHeaderSize];
    unsigned char bytes[kHdMaxWrite];
    while (read_data_file(file, header, kHdRecordHeaderSize) == static_cast<int>(kHdRecordHeaderSize)) {
        const uint32_t len = le_load_u32(header);
        if (len > static_cast<uint32_t>(kHdMaxWrite)
            || (len > 0 && read_data_file(file, bytes, static_cast<int>(len)) != static_cast<int>(len)))
            break;
        parser.loadPacketCopy(bytes, static_cast<int>(len), le_load_u64(header + 4));
    }
    close_capture_file(file);
    return static_cast<uint64_t>(parser.PackageGetSize());
}

void BM_ReplaySavedStressCapture(benchmark::State& state)
{
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        auto pipeline = std::make_unique<Pipeline>();
        if (!write_stress_capture("saved.tavlo", n) || load_capture(*pipeline->io->parser, "data/saved.tavlo") != n) {
            state.SkipWithError("the saved capture could not be written or loaded");
            break;
        }
        state.ResumeTiming();
        pipeline->io->startReplay();
        const bool done = pipeline->waitFor(n);
        state.PauseTiming();
        if (!done) {
            state.SkipWithError("not every stored packet reached the dispatch");
            break;
        }
        pipeline->io->stopReplay();
        report_memory(state);
        pipeline->io->parser->PackageClear();
        pipeline.reset();
        state.ResumeTiming();
    }
    state.counters["packets/s"] = benchmark::Counter(
        static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplaySavedStressCapture)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The stress scenario's first n packets.
std::vector<std::vector<unsigned char>> stress_packets(uint64_t n)
{
    std::vector<std::vector<unsigned char>> packets;
    packets.reserve(n);
    TrafficGenerator traffic(Scenario::Stress, Speed::High, 1);
    SimEvent event;
    while (packets.size() < n && traffic.next(event))
        if (event.kind == SimEventKind::Packet)
            packets.emplace_back(event.bytes, event.bytes + event.len);
    return packets;
}

// Where the consumer's time goes: the same packets through data_handler on this thread, with
// the consumer stopped. range(1) says which models receive their rows (1 Package View, 2
// Transfers View, 4 Data View, 8 Enumeration View); the others' rows are released, so 0 measures the
// decoder and the dispatch alone.
void BM_DispatchOnThisThread(benchmark::State& state)
{
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    const int models = static_cast<int>(state.range(1));
    const auto packets = stress_packets(n);
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        auto pipeline = std::make_unique<Pipeline>();
        pipeline->io->stopThread();
        pipeline->io->wait();
        if (!(models & 1))
            packageViewModel = nullptr;
        if (!(models & 2))
            transfersViewModel = nullptr;
        if (!(models & 4))
            dataViewModel = nullptr;
        if (!(models & 8))
            enumerationViewModel = nullptr;
        state.ResumeTiming();
        uint64_t t = 0;
        for (const auto& p : packets)
            pipeline->io->data_handler(p.data(), p.size(), ++t);
        state.PauseTiming();
        pipeline.reset();
        state.ResumeTiming();
    }
    state.counters["packets/s"] = benchmark::Counter(
        static_cast<double>(packets.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatchOnThisThread)
    ->Args({ 1000000, 0 })
    ->Args({ 1000000, 1 })
    ->Args({ 1000000, 2 })
    ->Args({ 1000000, 12 })
    ->Args({ 1000000, 15 })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The pipeline's process manager and threads are Qt objects; no event loop is needed.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
