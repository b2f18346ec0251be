// SPDX-License-Identifier: BSD-3-Clause
// Printing the chosen views of a headless run: each view's rows in order, each row followed by
// its children, rendered through the same record path the delegates paint from. A live capture
// prints rows while they arrive; a decode prints everything once the replay has ended.
//
// Rules of use: main thread only. printArrived(false) may run while the consumer appends (it
// reads as the window's views do); printArrived(true) only once the consumer has ended.
#pragma once

#include <atomic>
#include <cstdio>

#include "cli/cli_options.h"
#include "cli/row_output.h"

class HeadlessPipeline;

// Threads worth laying rows out on beside the main thread and the consumer: up to 8, leaving
// two of the machine's cores to them.
int cli_layout_workers();

class ViewPrinter
{
public:
    // lookup tells the jsonl rows about the packets they name (may be empty; with workers it is
    // called on their threads); once *stop (may be null) is set, no more top-level rows are
    // printed. workers: threads that lay the rows out (see RowWriter).
    ViewPrinter(HeadlessPipeline& pipeline, unsigned views, CliFormat format, FILE* out,
        PacketLookup lookup = PacketLookup(), const std::atomic<bool>* stop = nullptr, int workers = 0);
    ViewPrinter(const ViewPrinter&) = delete;
    ViewPrinter& operator=(const ViewPrinter&) = delete;

    // Prints the top-level rows (with their children) that arrived since the last call, but for
    // each view's last one, which may still gain children, and the rows from the oldest open
    // one on (a transfer that has not ended); with final, all of them. complete:
    // views whose last row is whole too (the consumer is idle, see printIdle). In text format
    // with several views, a heading comes before a view's rows whenever the previous rows
    // printed were another view's, and on the final call before every view not yet headed.
    void printArrived(bool final, unsigned complete = 0);
    // printArrived(false), with the last row of the Package View and the Data View too when the
    // consumer is idle: their rows are whole once the dispatch of their packet is (those of the
    // Transfers View and the Enumeration View may still grow with later packets). True when the
    // consumer was idle, so that those last rows were printed.
    bool printIdle();
    // Flushes out. Returns true when everything was written or the reader went away (EPIPE: a
    // `| head` has all it wanted); otherwise reports the failed write (a full disk) and returns
    // false.
    bool finish();
    // With kViewDevices among the views: the device tree built from the Transfers View's control
    // transfers, after the views' rows (the tree needs the whole capture).
    void printDevices();
    // True once a write has failed (the reader went away, among others).
    bool failed() const { return m_writer.error() != 0; }

private:
    // printArrived over the top-level row counts settledRows (in kViewOrder; null: as they are
    // now).
    void printArrived(bool final, unsigned complete, const int* settledRows);

    HeadlessPipeline& m_pipeline;
    const std::atomic<bool>* m_stop; // not owned
    unsigned m_views;
    bool m_several;
    FILE* m_out;
    RowWriter m_writer;
    int m_printed[4] = {}; // top-level rows printed, per view in kViewOrder
    unsigned m_headed = 0; // views that had a heading
    unsigned m_lastHeading = 0; // the view whose heading came last
};

// Prints every row of the views in the views bit set to out once the consumer has ended, laid
// out on cli_layout_workers() threads (which call lookup), and flushes out; a stop signal cuts
// the printing short. Returns as ViewPrinter::finish does.
bool cli_print_views(
    HeadlessPipeline& pipeline, unsigned views, CliFormat format, FILE* out, PacketLookup lookup = PacketLookup());
