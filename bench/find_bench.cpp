// SPDX-License-Identifier: BSD-3-Clause
// Find figures: how long a PID, an address and a payload query take to reach a match at the end
// of 10,000,000 packets of simulated mixed traffic in the packet store (the whole store is read,
// as for a match that is the last packet), and how many rows per second a text query reads
// through the model and the shared row text, on the Transfers View of a replayed capture.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QModelIndex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "bench/bench_support.h"
#include "capture/interface.h"
#include "cli/headless_pipeline.h"
#include "decoder/dataparse.h"
#include "decoder/packet_search.h"
#include "sim/traffic.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

namespace
{

constexpr int kStorePackets = 10000000;
constexpr int kTextPackets = 300000;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

void enter_scratch_directory()
{
    static BenchScratchDir scratch("find-bench");
    if (!scratch.ok())
        std::exit(1);
}

// Fills the decoder's packet store with count packets of the mixed scenario.
void fill_store(dataParse& parser, int count)
{
    parser.PackageClear();
    TrafficGenerator generator(Scenario::Mixed, Speed::High, 7);
    auto event = std::make_unique<SimEvent>();
    int stored = 0;
    while (stored < count && generator.next(*event)) {
        if (event->kind != SimEventKind::Packet)
            continue;
        parser.loadPacketCopy(event->bytes, int(event->len), static_cast<unsigned long>(event->timestamp_ns));
        ++stored;
    }
}

// A query that no packet of the scenario matches reads the whole store, as a match in the last
// packet would.
void search_to_the_end(benchmark::State& state, const char* text)
{
    enter_scratch_directory();
    qInstallMessageHandler(quiet);
    static dataParse* parser = nullptr;
    if (parser == nullptr) {
        parser = new dataParse(nullptr);
        fill_store(*parser, kStorePackets);
    }
    const PacketQuery query = parse_packet_query(text);
    bool found = false;
    for (auto _ : state) {
        const PacketSearchResult r = search_packet_store(parser, query, true, 0, nullptr, nullptr);
        found = r.found;
        benchmark::DoNotOptimize(found);
    }
    // 0: the whole store was read, as the figure claims.
    state.counters["found"] = found ? 1 : 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * parser->PackageGetSize());
    state.counters["packets"] = double(parser->PackageGetSize());
}

void BM_FindPid(benchmark::State& state)
{
    search_to_the_end(state, "MDATA");
}
void BM_FindAddress(benchmark::State& state)
{
    search_to_the_end(state, "addr: 99.7");
}
void BM_FindPayload(benchmark::State& state)
{
    search_to_the_end(state, "hex: 55 53 42 43 EE EE");
}

// A text query reads every row of the Transfers View for words no row holds.
void BM_FindText(benchmark::State& state)
{
    enter_scratch_directory();
    qInstallMessageHandler(quiet);
    int argc = 1;
    static char name[] = "find_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    HeadlessPipeline pipeline;
    fill_store(*pipeline.io().parser, kTextPackets);
    pipeline.replayToEnd();
    LargeTreeModel* model = pipeline.model(1u << 1);
    uint64_t rows = 0;
    for (auto _ : state) {
        visit_model_rows(*model, RowFields::Pairs, [&rows](const DumpedRow& row) {
            const std::string line = row_text_line(row, RowFields::Pairs);
            benchmark::DoNotOptimize(line.find("no row says this"));
            ++rows;
        });
    }
    state.SetItemsProcessed(int64_t(rows));
    state.counters["rows"] = double(rows) / double(state.iterations());
    pipeline.io().parser->PackageClear();
}

} // namespace

BENCHMARK(BM_FindPid)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FindAddress)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FindPayload)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FindText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
