// SPDX-License-Identifier: BSD-3-Clause
// Tree model figures: append rate of typical three-level rows (with and without building their
// lists), random row reads and filter changes on 10,000,000 top-level rows, and resident memory
// per stored row. Every model lives in a temporary working directory of its own.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "decoder/packet_file.h"
#include "decoder/packet_records.h"
#include "decoder/transfer_state.h"
#include "records/datainfo.h"
#include "records/row_record.h"
#include "views/largetreemodel.h"

namespace
{

// The model creates ./data, so each benchmark model gets a directory that is removed afterwards.
struct ScratchDir : BenchScratchDir {
    ScratchDir()
        : BenchScratchDir("bench")
    {
        if (!ok())
            std::exit(1);
    }
};

dataInfo* code(int c)
{
    const unsigned char b = static_cast<unsigned char>(c);
    return create_data_info(1, &b, D_CODE, 0, 17);
}

// A typical packet row, 97 bytes as a record: packet number and time stamp as info, eight data
// bytes and an address as values.
struct RowLists {
    kvLinkedList* info;
    kvLinkedList* values;
};

RowLists typical_row(uint32_t n)
{
    RowLists row { create_kv_linked_list(), create_kv_linked_list() };
    const unsigned char number[4] = { static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
        static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24) };
    kv_list_append(row.info, code(19), create_data_info(4, number, D_I32, 0, 0));
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%04u.%05u", n / 100000 % 10000, n % 100000);
    kv_list_append(row.info, code(20), create_data_info(10, stamp, D_TEXT, 0, 0));
    unsigned char data[8];
    for (int i = 0; i < 8; ++i)
        data[i] = static_cast<unsigned char>(n * 7 + i);
    kv_list_append(row.values, code(23), create_data_info(8, data, D_HEX, 0, 0));
    const unsigned char addr = static_cast<unsigned char>(n & 0x7F);
    kv_list_append(row.values, code(6), create_data_info(1, &addr, D_U8, 0, 0));
    return row;
}

// Rows of one transfer: a top-level row, two sub rows, each with two sub-sub rows.
enum class Level { Top, Sub, SubSub };
const Level kTransferShape[]
    = { Level::Top, Level::Sub, Level::SubSub, Level::SubSub, Level::Sub, Level::SubSub, Level::SubSub };
constexpr int kShapeLength = sizeof kTransferShape / sizeof kTransferShape[0];

void append(LargeTreeModel& model, Level level, RowLists row, uint32_t attr)
{
    switch (level) {
    case Level::Top:
        model.appendRowPar_KV_P(row.info, row.values, attr);
        break;
    case Level::Sub:
        model.appendRowSub_KV_P(row.info, row.values, attr);
        break;
    case Level::SubSub:
        model.appendRowSubSub_KV_P(row.info, row.values, attr);
        break;
    }
}

constexpr int kBatch = 70000; // a multiple of the transfer shape

// The rows a run appended, as items and as a rate.
void count_appended_rows(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

// kBatch rows a run, each built and appended inside the timing at the level levelOf(i) gives
// the i-th row of the batch.
template <class LevelOf> void append_built_rows(benchmark::State& state, LevelOf levelOf)
{
    ScratchDir dir;
    LargeTreeModel model("bench_value.tavlo", "bench_index.tavlo");
    uint32_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            append(model, levelOf(i), typical_row(n++), 0);
    }
    count_appended_rows(state);
}

void BM_AppendThreeLevelRows(benchmark::State& state)
{
    ScratchDir dir;
    LargeTreeModel model("bench_value.tavlo", "bench_index.tavlo");
    std::vector<RowLists> batch(kBatch);
    uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (RowLists& row : batch)
            row = typical_row(n++);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i)
            append(model, kTransferShape[i % kShapeLength], batch[size_t(i)], 0);
    }
    count_appended_rows(state);
}
BENCHMARK(BM_AppendThreeLevelRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendThreeLevelRowsWithListBuilding(benchmark::State& state)
{
    append_built_rows(state, [](int i) { return kTransferShape[i % kShapeLength]; });
}
BENCHMARK(BM_AppendThreeLevelRowsWithListBuilding)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows all at the top level: the children table then holds one parent only.
void BM_AppendTopLevelRowsWithListBuilding(benchmark::State& state)
{
    append_built_rows(state, [](int) { return Level::Top; });
}
BENCHMARK(BM_AppendTopLevelRowsWithListBuilding)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where an append's time goes: building and releasing a row's lists alone, then building them
// and encoding them into a record (which releases them), then the whole append above.
void BM_BuildAndReleaseRowLists(benchmark::State& state)
{
    uint32_t n = 0;
    for (auto _ : state) {
        const RowLists row = typical_row(n++);
        free_kv_linked_list(row.info);
        free_kv_linked_list(row.values);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndReleaseRowLists);

void BM_BuildAndEncodeRowRecords(benchmark::State& state)
{
    unsigned char record[kRecordCapacity];
    uint32_t n = 0;
    int bytes = 0;
    for (auto _ : state) {
        const RowLists row = typical_row(n++);
        bytes = compose_row_record(row.info, row.values, record);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["record_bytes"] = bytes;
}
BENCHMARK(BM_BuildAndEncodeRowRecords);

// Resident set of this process in bytes, split as /proc/self/status reports it.
struct Resident {
    double anon = 0;
    double file = 0; // file-backed and shared: the mapped row files' pages
};

Resident resident_now()
{
    Resident r;
    r.anon = anon_bytes();
    r.file = process_status_bytes("RssFile") + process_status_bytes("RssShmem");
    return r;
}

// One model of 10,000,000 top-level rows shared by the read, filter and memory figures; every
// tenth row carries the SOF kind bit so that a filter change has rows to hide.
constexpr int kBigRows = 10000000;
constexpr uint32_t kSofBit = 0x0002;

struct BigModel {
    ScratchDir dir;
    std::unique_ptr<LargeTreeModel> model;
    Resident before;
    Resident after;

    BigModel()
    {
        before = resident_now();
        model.reset(new LargeTreeModel("big_value.tavlo", "big_index.tavlo"));
        for (int i = 0; i < kBigRows; ++i) {
            const RowLists row = typical_row(uint32_t(i));
            model->appendRowPar_KV_P(row.info, row.values, i % 10 == 0 ? kSofBit : 0);
        }
        model->update_data_rows(0, model->rowCount(0));
        after = resident_now();
    }
    ~BigModel() { model.reset(); }
};

BigModel& big_model()
{
    static BigModel big;
    return big;
}

void BM_ResidentMemoryPerRow(benchmark::State& state)
{
    BigModel& big = big_model();
    for (auto _ : state)
        benchmark::DoNotOptimize(big.model->rowCount(0));
    state.counters["rows"] = kBigRows;
    state.counters["anon_bytes_per_row"] = (big.after.anon - big.before.anon) / kBigRows;
    state.counters["mapped_file_bytes_per_row"] = (big.after.file - big.before.file) / kBigRows;
}
BENCHMARK(BM_ResidentMemoryPerRow)->Iterations(1);

// 2^20 row numbers below rows, from a fixed seed, for reads in an order no cache foresees.
std::vector<int> random_rows(int rows)
{
    std::mt19937 rng(7);
    std::vector<int> order(1 << 20);
    for (int& r : order)
        r = static_cast<int>(rng() % uint32_t(rows));
    return order;
}

// Reads random rows of a model, each read copying or building its record: a top-level row
// (depth 0) or its first child (depth 1).
void read_random_rows(benchmark::State& state, LargeTreeModel& model, int depth)
{
    const int rows = model.rowCount();
    const std::vector<int> order = random_rows(rows);
    size_t next = 0;
    uint64_t checksum = 0;
    for (auto _ : state) {
        QModelIndex index = model.index(order[next++ & (order.size() - 1)], 0);
        if (depth > 0)
            index = model.index(0, 0, index);
        const QVariant record = model.data(index, Qt::UserRole);
        checksum += *reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(record.toULongLong()) + 2);
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadRandomRows(benchmark::State& state)
{
    LargeTreeModel& model = *big_model().model;
    model.setFilterAttr(LargeTreeModel::kShowAllFilter);
    read_random_rows(state, model, 0);
}
BENCHMARK(BM_ReadRandomRows)->Unit(benchmark::kNanosecond);

// Rows built on reading, as a high-speed bus of IN/NAK transactions fills the views: 1,000,000
// Package View rows (each with its built child) and 500,000 transaction rows (each with its two
// packet rows), their packets in the packet file. A read builds the row's record.
constexpr int kBuiltPackets = 1000000;

struct BuiltModels {
    ScratchDir dir;
    std::unique_ptr<LargeTreeModel> packages;
    std::unique_ptr<LargeTreeModel> transactions;

    BuiltModels()
    {
        packet_file_open();
        packages.reset(new LargeTreeModel("built_package_value.tavlo", "built_package_index.tavlo"));
        transactions.reset(new LargeTreeModel("built_transfer_value.tavlo", "built_transfer_index.tavlo"));
        const unsigned char in[3] = { 0x69, 0x82, 0x01 };
        const unsigned char nak[1] = { 0x5A };
        for (uint32_t n = 1; n <= uint32_t(kBuiltPackets); n += 2) {
            FiledPacketInfo token {};
            token.kind = FiledPacketKind::Token;
            token.tokenPid = 0x69;
            token.number = n;
            token.timestamp = uint64_t(n) * 66;
            token.attr = 0x02030008;
            token.len = 3;
            FiledPacketInfo handshake = token;
            handshake.kind = FiledPacketKind::Handshake;
            handshake.number = n + 1;
            handshake.timestamp += 33;
            handshake.attr = 0x02031000;
            handshake.len = 1;
            const uint64_t refs[2] = { packet_file_append(token, in), packet_file_append(handshake, nak) };
            for (const uint64_t ref : refs)
                packages->appendRefRowPar(kPacketSourcePackageRowAndChild, ref, 0x02030008);
            const FiledTransaction transaction { n, n + 1, token.timestamp, n, kTransactionSuccess };
            transactions->appendRefRowPar(
                kPacketSourceTransactionRow, packet_file_append_transaction(transaction, refs, 2), 0x02031000);
        }
        packages->update_data_rows(0, packages->rowCount(0));
        transactions->update_data_rows(0, transactions->rowCount(0));
    }
};

BuiltModels& built_models()
{
    static BuiltModels built;
    return built;
}

void BM_ReadRandomBuiltPackageRows(benchmark::State& state)
{
    read_random_rows(state, *built_models().packages, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ReadRandomBuiltPackageRows)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

void BM_ReadRandomBuiltTransactionRows(benchmark::State& state)
{
    read_random_rows(state, *built_models().transactions, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ReadRandomBuiltTransactionRows)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// The index half of a read alone: the visible list's lookup without the entry and record copies.
void BM_IndexRandomRows(benchmark::State& state)
{
    LargeTreeModel& model = *big_model().model;
    model.setFilterAttr(LargeTreeModel::kShowAllFilter);
    const int rows = model.rowCount();
    const std::vector<int> order = random_rows(rows);
    size_t next = 0;
    quintptr ids = 0;
    for (auto _ : state)
        ids += model.index(order[next++ & (order.size() - 1)], 0).internalId();
    benchmark::DoNotOptimize(ids);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexRandomRows)->Unit(benchmark::kNanosecond);

// Alternates a filter word that hides every tenth row with one that hides nothing; the two
// directions cost differently (only hiding reads the attribute words), so each has its mean.
void BM_FilterChange(benchmark::State& state)
{
    LargeTreeModel& model = *big_model().model;
    bool hide = false;
    double seconds[2] = {};
    int64_t changes[2] = {};
    for (auto _ : state) {
        hide = !hide;
        const auto start = std::chrono::steady_clock::now();
        model.setFilterAttr(hide ? (0xFFFF0000u | kSofBit) : LargeTreeModel::kShowAllFilter);
        seconds[hide] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++changes[hide];
    }
    state.counters["visible_rows"] = model.rowCount();
    state.counters["hide_ms"] = changes[1] > 0 ? 1000 * seconds[1] / changes[1] : 0;
    state.counters["show_ms"] = changes[0] > 0 ? 1000 * seconds[0] / changes[0] : 0;
}
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
