// SPDX-License-Identifier: BSD-3-Clause
// The headless pipeline: the window's four models and pipeline object, and the waits for the
// consumer to have dispatched everything queued.
#include "cli/headless_pipeline.h"

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "capture/interface.h"
#include "capture/packet_queue.h"
#include "capture/pipe_reader.h"
#include "capture/view_models.h"
#include "cli/capture_input.h"
#include "cli/cli_options.h"
#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "views/largetreemodel.h"

namespace
{

// Polling the queues this often costs nothing measurable and adds at most this much to a wait.
constexpr auto kPollInterval = std::chrono::milliseconds(1);
// A replay that makes no progress for this long, with both queues empty, has lost packets
// somewhere (a packet the consumer refused); waiting longer would hang the command.
constexpr auto kReplayStallLimit = std::chrono::seconds(10);

void releaseQueued()
{
    std::lock_guard<std::mutex> lock(mtx);
    for (std::deque<DataPacket>* queue : { &buffer, &replay_buffer })
        queue_release_all_locked(*queue);
    cv_producer.notify_all();
    replay_cv_producer.notify_all();
}

} // namespace

bool HeadlessPipeline::reportLosses() const
{
    bool lost = false;
    for (int i = 0; i < kViewSlotCount; ++i) {
        if (m_models[i] == nullptr)
            continue;
        for (const LargeTreeModel::LostRows& rows : m_models[i]->lostRows()) {
            cli_report(std::to_string(rows.count) + (rows.count == 1 ? " row" : " rows") + " of the "
                + kViewFacts[i].vf_title + " lost: " + rows.cause);
            lost = true;
        }
    }
    const uint64_t notSaved = m_io != nullptr && m_io->parser != nullptr ? m_io->parser->recordsNotSaved() : 0;
    if (notSaved > 0) {
        cli_report(std::to_string(notSaved) + (notSaved == 1 ? " packet" : " packets")
            + " not recorded in the capture data file (see the first message above for why)");
        lost = true;
    }
    const uint64_t unreadable = m_io != nullptr && m_io->parser != nullptr ? m_io->parser->PackageUnreadable() : 0;
    if (unreadable > 0) {
        cli_report(std::to_string(unreadable) + (unreadable == 1 ? " packet" : " packets")
            + " left out, their bytes no longer readable: " + m_io->parser->PackageUnreadableCause());
        lost = true;
    }
    return lost;
}

bool HeadlessPipeline::storageRefused() const
{
    for (LargeTreeModel* model : m_models) {
        if (model != nullptr && model->lostRowCount() > 0)
            return true;
    }
    return m_io != nullptr && m_io->parser != nullptr && m_io->parser->recordsNotSaved() > 0;
}

void HeadlessPipeline::reportPipe() const
{
    const PipeReaderStats reader = pipe_reader_stats();
    const LiveQueueStats queue = live_queue_stats();
    if (reader.refused == 0 && queue.heldBack == 0)
        return;
    std::string line = "pipe: " + std::to_string(reader.delivered) + " records taken";
    if (reader.refused > 0)
        line += ", " + std::to_string(reader.refused) + " refused (damaged or too long)";
    if (queue.heldBack > 0)
        line += "; the live queue was full " + std::to_string(queue.heldBack) + " times ("
            + std::to_string(queue_byte_bound() >> 20) + " MiB), holding the capture program back";
    cli_report(line);
}

HeadlessPipeline::HeadlessPipeline(PacketObserver observer)
    : m_observer(std::move(observer))
{
    // The window's views and file names, so that a run here is a run there.
    for (int i = 0; i < kViewSlotCount; ++i) {
        const ViewFacts& view = kViewFacts[i];
        m_models[i] = *view.vf_model = new LargeTreeModel(view.vf_valueFile, view.vf_indexFile);
        m_models[i]->set_header_data(QString::fromLatin1(view.vf_title));
    }
    m_io = new interface_io(nullptr, [this](const unsigned char* bytes, unsigned long len, unsigned long ts) {
        if (m_observer)
            m_observer(bytes, len, ts);
        const uint64_t n = m_dispatched.fetch_add(1, std::memory_order_acq_rel) + 1;
        const uint64_t limit = m_limit.load(std::memory_order_acquire);
        if (limit != 0 && n >= limit && !m_limitReached.exchange(true))
            m_io->stopThread();
    });
}

HeadlessPipeline::~HeadlessPipeline()
{
    delete m_io;
    packageViewModel = transfersViewModel = dataViewModel = enumerationViewModel = nullptr;
    for (LargeTreeModel*& model : m_models) {
        model->deleteFile();
        delete model;
        model = nullptr;
    }
}

LargeTreeModel* HeadlessPipeline::model(unsigned view) const
{
    switch (view) {
    case kViewPackage:
        return m_models[kPackageViewSlot];
    case kViewTransfers:
        return m_models[kTransfersViewSlot];
    case kViewData:
        return m_models[kDataViewSlot];
    case kViewParse:
        return m_models[kEnumerationViewSlot];
    default:
        return nullptr;
    }
}

bool HeadlessPipeline::replayToEnd(const ReplayProgress& progress)
{
    const int stored = m_io->parser->PackageGetSize();
    if (stored < 1) {
        stopConsumer();
        return true;
    }
    const uint64_t target = dispatched() + static_cast<uint64_t>(stored);
    m_io->stopReplay();
    m_io->startReplay();
    uint64_t seen = dispatched();
    auto lastProgress = std::chrono::steady_clock::now();
    const uint64_t first = target - static_cast<uint64_t>(stored);
    while (dispatched() < target) {
        std::this_thread::sleep_for(kPollInterval);
        const uint64_t now = dispatched();
        if (progress && !progress(now - first, static_cast<uint64_t>(stored))) {
            m_io->stopReplay();
            finishNow();
            return false;
        }
        if (now != seen) {
            seen = now;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > kReplayStallLimit && queuesEmpty()) {
            qWarning("replay: %llu of %d packets dispatched, no progress for %lld s; giving up the wait",
                static_cast<unsigned long long>(now - (target - static_cast<uint64_t>(stored))), stored,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kReplayStallLimit).count()));
            break;
        }
    }
    // Every packet has been dispatched, so the replay thread has at most its end marker left to
    // queue; stopping it waits for that and leaves the marker in the queue.
    m_io->stopReplay();
    drainAndFinish();
    return true;
}

void HeadlessPipeline::drainAndFinish()
{
    // Once the queues are drained the consumer holds nothing more to dispatch.
    while (!queuesEmpty() && !consumerEnded())
        std::this_thread::sleep_for(kPollInterval);
    stopConsumer();
}

void HeadlessPipeline::finishNow()
{
    stopConsumer();
    releaseQueued();
}

void HeadlessPipeline::endOfCapture()
{
    if (consumerEnded())
        m_io->parse_end_handler();
}

bool HeadlessPipeline::consumerEnded() const
{
    return m_io->isFinished();
}

bool HeadlessPipeline::queuesEmpty()
{
    return queues_drained();
}

void HeadlessPipeline::stopConsumer()
{
    m_io->stopThread();
    m_io->wait();
}
