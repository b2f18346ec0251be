// SPDX-License-Identifier: BSD-3-Clause
// Decoder throughput on the simulated stress stream: PackageParse with every call the
// dispatcher would make (again while 0x80 is set) and the row building behind it, with the
// rows taken out of their slots and released after each call, as the dispatcher hands them
// on. A second figure adds the row record encoding that the models do; a third decodes the
// storage scenario, whose bulk packets carry up to 512 payload bytes. The binary counts heap
// allocations by wrapping malloc, so the allocations per packet are printed with the rate.
#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "decoder/dataparse.h"
#include "records/row_record.h"
#include "sim/traffic.h"

// ---- allocation counting (this binary only) ----

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t n, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void __libc_free(void* p);

namespace
{
unsigned long long g_allocations = 0; // the benchmark is single-threaded while it counts
}

extern "C" void* malloc(size_t size)
{
    ++g_allocations;
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size)
{
    ++g_allocations;
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    ++g_allocations;
    return __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    __libc_free(p);
}

namespace
{

// A simulated stream, generated once: packets back to back in one buffer.
struct Stream {
    std::vector<unsigned char> bytes;
    std::vector<uint32_t> offsets; // packet i is bytes[offsets[i] .. offsets[i + 1])
    std::vector<uint64_t> timestamps;
    size_t count() const { return timestamps.size(); }
};

Stream generate_stream(Scenario scenario)
{
    Stream s;
    TrafficGenerator generator(scenario, Speed::High, 2024);
    static SimEvent event;
    while (s.count() < 1000000 && generator.next(event)) {
        if (event.kind != SimEventKind::Packet)
            continue;
        s.offsets.push_back(static_cast<uint32_t>(s.bytes.size()));
        s.bytes.insert(s.bytes.end(), event.bytes, event.bytes + event.len);
        s.timestamps.push_back(event.timestamp_ns);
    }
    s.offsets.push_back(static_cast<uint32_t>(s.bytes.size()));
    return s;
}

const Stream& stress_stream()
{
    static const Stream stream = generate_stream(Scenario::Stress);
    return stream;
}

const Stream& storage_stream()
{
    static const Stream stream = generate_stream(Scenario::Storage);
    return stream;
}

// The decoder writes data/capusbdata.tavlo: run in a directory of our own, removed at exit.
void enter_scratch_directory()
{
    static BenchScratchDir scratch("decoder-bench");
    if (!scratch.ok())
        std::exit(1);
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

// The addresses of the row slots, in the order dataParse declares them.
struct RowSlots {
    kvLinkedList** lists[kRowSlotCount];
    explicit RowSlots(dataParse& p)
    {
        for (size_t i = 0; i < kRowSlotCount; ++i)
            lists[i] = &(p.*kRowSlots[i]);
    }
};

// Lines (pairs and triples) handed over so far.
uint64_t g_lines = 0;

// Takes every list out of its slot and releases it (or encodes it first, as a model would).
void take_rows(dataParse& parser, const RowSlots& rows, bool encode, unsigned char* record)
{
    for (kvLinkedList** slot : rows.lists) {
        kvLinkedList* list = *slot;
        if (!list)
            continue;
        *slot = nullptr;
        g_lines += list->count;
        if (encode)
            compose_row_record(list, create_kv_linked_list(), record);
        else
            free_kv_linked_list(list);
    }
    // The rows built on reading are the dispatch's to take too: it takes their references.
    parser.packageRowRef = 0;
    parser.packageRows = 0;
    parser.transfersRowRef = 0;
    if (parser.splitRowReady) {
        parser.splitRowReady = false;
        parser.splitRowRef = 0;
    }
    parseTableNode* node = parser.takeParseList();
    while (node) {
        parseTableNode* next = node->next;
        g_lines += node->title->count + node->table->count;
        if (encode) {
            compose_row_record(node->title, node->table, record);
            node->title = nullptr;
            node->table = nullptr;
        }
        free_table_node(node);
        node = next;
    }
}

struct DecodeRun {
    size_t next = 0;
    uint64_t calls = 0;
};

// Decodes the next 1000 packets of the stream (starting over at its end) with every call the
// dispatcher would make, taking the rows after each call. Kept out of line so that a profile
// can be limited to it (callgrind --toggle-collect='*decode_thousand*').
__attribute__((noinline)) void decode_thousand(
    dataParse& parser, const RowSlots& rows, const Stream& stream, DecodeRun& run, bool encode, unsigned char* record)
{
    for (int k = 0; k < 1000; ++k) {
        if (run.next == stream.count()) {
            run.next = 0;
            parser.data_param_clear();
        }
        const unsigned char* packet = stream.bytes.data() + stream.offsets[run.next];
        const int len = static_cast<int>(stream.offsets[run.next + 1] - stream.offsets[run.next]);
        int rc;
        do {
            rc = parser.PackageParse(packet, len, stream.timestamps[run.next]);
            take_rows(parser, rows, encode, record);
            ++run.calls;
        } while (rc & PR_CALL_AGAIN);
        ++run.next;
    }
}

void run_decoder(benchmark::State& state, const Stream& stream, bool encode)
{
    enter_scratch_directory();
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    dataParse parser(nullptr);
    const RowSlots rows(parser);
    static unsigned char record[kRecordCapacity];

    DecodeRun run;
    uint64_t packets = 0;
    uint64_t allocations = 0;
    g_lines = 0;
    for (auto _ : state) {
        const unsigned long long before = g_allocations;
        decode_thousand(parser, rows, stream, run, encode, record);
        allocations += g_allocations - before;
        packets += 1000;
    }
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.counters["allocs/packet"] = static_cast<double>(allocations) / static_cast<double>(packets);
    state.counters["calls/packet"] = static_cast<double>(run.calls) / static_cast<double>(packets);
    state.counters["lines/packet"] = static_cast<double>(g_lines) / static_cast<double>(packets);
    state.counters["bytes/packet"] = static_cast<double>(stream.bytes.size()) / static_cast<double>(stream.count());
    parser.close_data_file();
    qInstallMessageHandler(previous);
}

void BM_DecodeStressStream(benchmark::State& state)
{
    run_decoder(state, stress_stream(), false);
}
BENCHMARK(BM_DecodeStressStream)->Unit(benchmark::kMicrosecond);

void BM_DecodeAndEncodeStressStream(benchmark::State& state)
{
    run_decoder(state, stress_stream(), true);
}
BENCHMARK(BM_DecodeAndEncodeStressStream)->Unit(benchmark::kMicrosecond);

void BM_DecodeStorageStream(benchmark::State& state)
{
    run_decoder(state, storage_stream(), false);
}
BENCHMARK(BM_DecodeStorageStream)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
