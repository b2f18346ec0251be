// SPDX-License-Identifier: BSD-3-Clause
// The live tree view over a model of millions of top-level rows, as the Package View holds them
// after a long capture: what one refresh tick costs the GUI thread (announce the rows appended
// since the last tick, follow them to the bottom, paint the screen), and how much anonymous
// memory the view and the model's announcement add per row. Runs on the offscreen platform in a
// scratch working directory.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/live_tree_view.h"
#include "bench/offscreen_bench_main.h"
#include "records/datainfo.h"
#include "views/largetreemodel.h"
#include "views/tabledelegate.h"

namespace
{

// Rows appended between two ticks: a tick of a fast capture (about 1 M packets a second).
constexpr int kRowsPerTick = 100000;

dataInfo* code(int c)
{
    const unsigned char b = static_cast<unsigned char>(c);
    return create_data_info(1, &b, D_CODE, 0, 17);
}

// A packet row much like the Package View's: its number and time as info, bytes as a value.
void append_row(LargeTreeModel& model, uint32_t n)
{
    kvLinkedList* info = create_kv_linked_list();
    kvLinkedList* values = create_kv_linked_list();
    const unsigned char number[4] = { static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
        static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24) };
    kv_list_append(info, code(19), create_data_info(4, number, D_I32, 0, 0));
    unsigned char data[3] = { 0x69, static_cast<unsigned char>(n), 0x10 };
    kv_list_append(values, code(23), create_data_info(3, data, D_HEX, 0, 0));
    const RowHandle row = model.appendRowPar_KV_P(info, values, 0);
    // Every tenth packet row carries a decoded child, as token rows do.
    if (n % 10 == 0) {
        kvLinkedList* childInfo = create_kv_linked_list();
        kvLinkedList* childValues = create_kv_linked_list();
        kv_list_append(childInfo, code(19), create_data_info(4, number, D_I32, 0, 0));
        model.appendRowUnder_KV_P(row, childInfo, childValues, 0);
    }
}

void BM_RefreshTickOfLargeView(benchmark::State& state)
{
    const int rows = int(state.range(0));
    LargeTreeModel model("view_bench_value.tavlo", "view_bench_index.tavlo");
    uint32_t n = 0;
    while (int(n) < rows)
        append_row(model, n++);
    LiveTreeView view;
    view.setItemDelegate(new TableDelegate(&view));
    view.setUniformRowHeights(true);
    view.resize(1200, 900);
    view.setModel(&model);
    view.show();
    QCoreApplication::processEvents();
    // What announcing every row and laying it out adds: the model's list of announced rows and
    // whatever the view keeps per row.
    const double before = anon_bytes();
    int shown = 0;
    model.update_data_rows(shown, model.rowCount(0));
    shown = model.rowCount(0);
    view.scrollToBottom();
    view.viewport()->repaint();
    const double after = anon_bytes();

    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kRowsPerTick; ++i)
            append_row(model, n++);
        state.ResumeTiming();
        const int live = model.rowCount(0);
        model.update_data_rows(shown, live);
        shown = live;
        view.scrollToBottom();
        view.viewport()->repaint();
    }
    state.counters["top_level_rows"] = shown;
    state.counters["announce_anon_bytes_per_row"] = (after - before) / rows;
    state.counters["at_bottom"] = view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
}
BENCHMARK(BM_RefreshTickOfLargeView)->Arg(1000000)->Arg(10000000)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The model makes its row files in the working directory: give it one of its own.
    return run_offscreen_benchmarks(argc, argv, "view-bench");
}
