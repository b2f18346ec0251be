// SPDX-License-Identifier: BSD-3-Clause
// Storage figures: record append rate, whole-row append rate, children-table add rate, capture
// record rate, and the children table's resident memory per row on 10,000,000 rows. Runs in a
// temporary working directory, removed at the end, because the stores write ./data.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "storage/dataio.h"
#include "storage/hierarchy_storage.h"

namespace
{

struct Store {
    Store()
    {
        hs = hs_create("bench_value.tavlo");
        index = hs_index_create("bench_index.tavlo", hs);
    }
    ~Store()
    {
        hs_delete(hs);
        hs_index_delete(index);
    }
    bool ok() const { return hs != nullptr && index != nullptr; }
    HierarchyStorage* hs;
    HierarchyIndexStorage* index;
};

void BM_RecordAppend(benchmark::State& state)
{
    Store store;
    if (!store.ok()) {
        state.SkipWithError("store could not be created");
        return;
    }
    const std::vector<unsigned char> record(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(hs_insert_data(store.hs, record.data(), static_cast<uint32_t>(record.size())));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordAppend)->Arg(64)->Arg(512)->Iterations(1000000);

// One row as a model appends it: entry, its fields, parent counters, child list, record.
void BM_RowAppend(benchmark::State& state)
{
    Store store;
    if (!store.ok()) {
        state.SkipWithError("store could not be created");
        return;
    }
    const std::vector<unsigned char> record(200, 0xA5);
    uint32_t id = 0;
    uint64_t parentSeek = 0;
    uint32_t parentId = 0;
    for (auto _ : state) {
        uint64_t seek = 0;
        index_malloc(store.hs, kHsNodeMetaSize, &seek);
        ++id;
        uint32_t row = 0;
        const bool top = id % 2 == 1;
        if (!top)
            hs_entry_add_child(store.hs, parentSeek, &row, nullptr);
        hs_entry_init(store.hs, seek, id, top ? 0 : static_cast<int32_t>(parentId), row, 0);
        hs_add_child(store.hs, top ? 0 : parentId, id, 0);
        const uint64_t dataSeek = hs_insert_data(store.hs, record.data(), 200);
        hs_entry_set_record(store.hs, seek, dataSeek, 200);
        if (top) {
            parentSeek = seek;
            parentId = id;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowAppend)->Iterations(1000000);

void BM_CaptureRecordAppend(benchmark::State& state)
{
    HierarchyData* hd = open_data_file("bench_capture.tavlo");
    if (hd == nullptr) {
        state.SkipWithError("capture data file could not be created");
        return;
    }
    const std::vector<unsigned char> packet(static_cast<size_t>(state.range(0)), 0xC3);
    uint64_t t = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(write_capture_record(hd, ++t, packet.data(), static_cast<int>(packet.size())));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (state.range(0) + 12));
    close_capture_file(hd);
    std::remove("data/bench_capture.tavlo");
}
BENCHMARK(BM_CaptureRecordAppend)->Arg(3)->Arg(64)->Iterations(2000000);

// The shapes a view's children table takes: every row under the root; every top-level row with
// one child (Package View); transfers of a top-level row, two transactions and two packets under
// each (Transfers View).
enum class TableShape { SharedParent = 0, OneChildPerParent = 1, Transfers = 2 };

// Parent of row id in the given shape (ids from 1).
uint32_t parent_in_shape(uint32_t id, TableShape shape)
{
    switch (shape) {
    case TableShape::SharedParent:
        return 0;
    case TableShape::OneChildPerParent:
        return id % 2 == 0 ? id - 1 : 0;
    case TableShape::Transfers: {
        // Offsets within a transfer of seven rows: 0 top, 1 and 4 transactions, the rest packets.
        static const uint32_t kParentOffset[7] = { 0, 0, 1, 1, 0, 4, 4 };
        const uint32_t offset = (id - 1) % 7;
        return offset == 0 ? 0 : id - offset + kParentOffset[offset];
    }
    }
    return 0;
}

// Node entries for rows 1 .. rows in the shape (attribute word id & 3), as a model appends them
// before it adds each to the children table. False when one cannot be appended.
bool append_entries(Store& store, uint32_t rows, TableShape shape)
{
    std::vector<uint64_t> seekOf(1, kHsNoParentSeek);
    seekOf.reserve(static_cast<size_t>(rows) + 1);
    for (uint32_t id = 1; id <= rows; ++id) {
        HsAppendedNode placed {};
        if (hs_append_ref_node(store.hs, seekOf[parent_in_shape(id, shape)], id, id & 3, 1, id, &placed) != 0)
            return false;
        seekOf.push_back(placed.seek);
    }
    return true;
}

// Children-table adds alone, by TableShape, over node entries appended beforehand: every row
// under the root; every top-level row with one child (Package View); three-level transfers
// (Transfers View), where a transfer's second transaction does not follow it.
void BM_ChildAdd(benchmark::State& state)
{
    constexpr uint32_t kRows = 10000000;
    const auto shape = static_cast<TableShape>(state.range(0));
    Store store;
    if (!store.ok() || !append_entries(store, kRows, shape)) {
        state.SkipWithError("entries could not be appended");
        return;
    }
    uint32_t id = 0;
    for (auto _ : state) {
        ++id;
        hs_add_child(store.hs, parent_in_shape(id, shape), id, id & 3);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChildAdd)->Arg(0)->Arg(1)->Arg(2)->Iterations(10000000);

// Builds a children table of rows rows in a fresh child process (so that no memory freed by an
// earlier benchmark is reused) and returns the table's own figures: its anonymous resident
// bytes per row and its bytes per row as it counts them, or -1s. The rows are node entries
// first, as a model appends them, so that the table reads their attribute words from the index
// file (file pages, not counted).
struct TableFigures {
    double residentPerRow = -1;
    double heldPerRow = -1;
};

TableFigures children_table_figures(uint32_t rows, TableShape shape)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        TableFigures figures;
        // Scoped so that the files are deleted before the process ends.
        if (Store store; store.ok() && append_entries(store, rows, shape)) {
            const double before = anon_bytes();
            for (uint32_t id = 1; id <= rows; ++id)
                hs_add_child(store.hs, parent_in_shape(id, shape), id, id & 3);
            const double after = anon_bytes();
            figures.residentPerRow = (after - before) / rows;
            figures.heldPerRow = static_cast<double>(hs_children_stats(store.hs).bytes) / rows;
        }
        const ssize_t written = write(fds[1], &figures, sizeof figures);
        _exit(written == sizeof figures ? 0 : 1);
    }
    close(fds[1]);
    TableFigures figures;
    if (pid < 0 || read(fds[0], &figures, sizeof figures) != sizeof figures)
        figures = {};
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return figures;
}

// Memory of the children table alone, per row, for 10,000,000 rows, by TableShape: 0 every row
// under the root; 1 every top-level row with one child (half the rows are parents); 2
// three-level transfers (three parents in seven rows).
void BM_ChildrenTableMemory(benchmark::State& state)
{
    constexpr uint32_t kRows = 10000000;
    for (auto _ : state) {
        const TableFigures figures = children_table_figures(kRows, static_cast<TableShape>(state.range(0)));
        if (figures.residentPerRow < 0) {
            state.SkipWithError("measuring child process failed");
            return;
        }
        state.counters["bytes_per_row"] = figures.residentPerRow;
        state.counters["held_bytes_per_row"] = figures.heldPerRow;
        state.counters["rows"] = kRows;
    }
}
BENCHMARK(BM_ChildrenTableMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The store's part of a model append, as the model calls it: the whole node (entry, parent
// counters, a typical 97-byte record) in one call, then its place in the child list. Arg 0:
// every row at the top level; arg 1: three-level transfers.
void BM_NodeAppend(benchmark::State& state)
{
    Store store;
    if (!store.ok()) {
        state.SkipWithError("store could not be created");
        return;
    }
    const TableShape shape = state.range(0) == 0 ? TableShape::SharedParent : TableShape::Transfers;
    const std::vector<unsigned char> record(97, 0xA5);
    std::vector<uint64_t> seekOf(1, kHsNoParentSeek); // by id; ids only grow
    uint32_t id = 0;
    for (auto _ : state) {
        ++id;
        const uint32_t parent = parent_in_shape(id, shape);
        HsAppendedNode placed {};
        hs_append_node(store.hs, seekOf[parent], id, 0, record.data(), 97, &placed);
        hs_add_child(store.hs, placed.parentId, id, 0);
        seekOf.push_back(placed.seek);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeAppend)->Arg(0)->Arg(1)->Iterations(1000000);

} // namespace

int main(int argc, char** argv)
{
    BenchScratchDir scratch("storage-bench");
    if (!scratch.ok())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
