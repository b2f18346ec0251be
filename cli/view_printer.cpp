// SPDX-License-Identifier: BSD-3-Clause
// The walk over the chosen views, handing every row to the row writer.
#include "cli/view_printer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdio_ext.h>
#include <string>
#include <thread>

#include "capture/interface.h"
#include "cli/capture_input.h"
#include "cli/headless_pipeline.h"
#include "cli/stop_signals.h"
#include "decoder/device_catalog.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

#include <QModelIndex>

namespace
{

const unsigned kViewOrder[] = { kViewPackage, kViewTransfers, kViewData, kViewParse };

} // namespace

int cli_layout_workers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? static_cast<int>(std::min(8u, cores - 2)) : 0;
}

ViewPrinter::ViewPrinter(HeadlessPipeline& pipeline, unsigned views, CliFormat format, FILE* out, PacketLookup lookup,
    const std::atomic<bool>* stop, int workers)
    : m_pipeline(pipeline)
    , m_stop(stop)
    , m_views(views)
    , m_several((views & (views - 1)) != 0)
    , m_out(out)
    , m_writer(out, format, std::move(lookup), workers, stop)
{
}

bool ViewPrinter::printIdle()
{
    // The consumer is idle when nothing was dispatched while its queues were seen drained
    // (nothing in its hands either): the rows counted then were appended by dispatches that had
    // ended. A dispatch that began in between shows in the count.
    const uint64_t before = m_pipeline.dispatched();
    const bool idle = HeadlessPipeline::queuesEmpty();
    int stored[4];
    for (int i = 0; i < 4; ++i) {
        LargeTreeModel* model = m_pipeline.model(kViewOrder[i]);
        stored[i] = model != nullptr ? model->rowCount(0) : 0;
    }
    const bool settled = idle && m_pipeline.dispatched() == before;
    printArrived(false, settled ? (kViewPackage | kViewData) : 0u, settled ? stored : nullptr);
    return settled;
}

void ViewPrinter::printArrived(bool final, unsigned complete)
{
    printArrived(final, complete, nullptr);
}

void ViewPrinter::printArrived(bool final, unsigned complete, const int* settledRows)
{
    for (int i = 0; i < 4; ++i) {
        const unsigned view = kViewOrder[i];
        LargeTreeModel* model = m_pipeline.model(view);
        if ((m_views & view) == 0 || model == nullptr || m_writer.error() != 0)
            continue;
        // Rows that settled while the consumer was idle are whole; any appended since may not be.
        const int stored = settledRows != nullptr ? settledRows[i] : model->rowCount(0);
        int end = final || (complete & view) != 0 ? stored : stored - 1;
        // A transfer's row is placed when it starts and its text is final only once it ends: the
        // rows from the oldest open one on wait (after the end of the capture none is open).
        if (!final)
            end = model->settledRows(end);
        const bool needsHeading = m_several && (final ? (m_headed & view) == 0 : false);
        if (end <= m_printed[i] && !needsHeading)
            continue;
        if (m_several && m_lastHeading != view) {
            m_writer.heading(view);
            m_headed |= view;
            m_lastHeading = view;
        }
        if (end <= m_printed[i])
            continue;
        // The walk cannot be cut short; after a failed write it only reads the rows on.
        // Rows built on reading are only named by the walk: the writer builds them where it lays
        // them out (on its workers, if any), and a damaged row's packet is found by its reference.
        visit_model_root_records(
            *model, m_printed[i], end, [this, view](const VisitedRecord& row) { m_writer.record(view, row); }, m_stop,
            BuiltRows::Named);
        m_printed[i] = end;
    }
    if (final)
        printDevices();
    m_writer.flush();
    if (m_writer.error() == EPIPE)
        cli_note_reader_gone();
}

void ViewPrinter::printDevices()
{
    if ((m_views & kViewDevices) == 0 || m_writer.error() != 0)
        return;
    if (m_several)
        m_writer.heading(kViewDevices);
    const dataParse* parser = m_pipeline.io().parser;
    if (parser == nullptr)
        return;
    // The decoder's own account of the devices, as the window's Devices dock shows it.
    for (const DeviceTreeRow& row : parser->deviceCatalog->snapshot().rows())
        m_writer.deviceRow(row);
}

namespace
{

// True when a write to out would not wait now (a full pipe, a reader that stopped: false).
bool takes_output_now(FILE* out)
{
    pollfd fd { fileno(out), POLLOUT, 0 };
    return poll(&fd, 1, 0) == 1 && (fd.revents & POLLOUT) != 0;
}

} // namespace

bool ViewPrinter::finish()
{
    m_writer.flush();
    int error = m_writer.error();
    // After a stop signal, output that nobody takes now is dropped: a reader that has stopped
    // reading would otherwise hold the program in its last flush for ever, signal or not.
    if (cli_stop_signal() != 0 && !takes_output_now(m_out)) {
        __fpurge(m_out);
        return true;
    }
    if (error == 0 && std::fflush(m_out) != 0)
        error = errno != 0 ? errno : EIO;
    // A reader that went away has all it wanted (the exit status tells it); a write a stop
    // signal interrupted is the end the user asked for.
    if (error == EPIPE)
        cli_note_reader_gone();
    if (error == 0 || error == EPIPE || (error == EINTR && (cli_stop_signal() != 0 || cli_reader_gone())))
        return true;
    cli_report(std::string("standard output: write failed: ") + std::strerror(error));
    return false;
}

bool cli_print_views(HeadlessPipeline& pipeline, unsigned views, CliFormat format, FILE* out, PacketLookup lookup)
{
    // A stop signal ends a decode's printing too: a long output is cut after a whole row.
    ViewPrinter printer(pipeline, views, format, out, std::move(lookup), cli_stop_flag(), cli_layout_workers());
    printer.printArrived(true);
    return printer.finish();
}
