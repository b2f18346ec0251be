// SPDX-License-Identifier: BSD-3-Clause
// The replay of a loaded capture: a thread of its own reads the decoder's packet store in order
// and queues every packet on the replay queue, between a start marker and an end marker, so the
// consumer decodes it exactly like a live capture (but records nothing).
#include <QDebug>
#include <cstring>
#include <memory>

#include "capture/interface.h"
#include "decoder/dataparse.h"

namespace
{

// Each stored packet is copied out of the store into this much room before it is queued.
constexpr int kReplayBufferSize = kPayloadBufferSize;
// How long a stop waits for the replay thread to finish.
constexpr unsigned long kStopWaitMs = 2000;

// Packets copied out of the store before they go onto the replay queue under one lock.
constexpr size_t kReplayBatch = 256;

// Copies of stored packets waiting to be queued together.
class ReplayBatch
{
public:
    ~ReplayBatch() { release(0); }
    bool full() const { return m_count == kReplayBatch; }
    // False when no memory was left for the packet (nothing added).
    bool add(const unsigned char* bytes, int len, uint64_t timestamp, uint64_t index)
    {
        PacketBlock* block = nullptr;
        unsigned char* copy = m_arena.copy(bytes, static_cast<size_t>(len), &block);
        if (copy == nullptr)
            return false;
        m_entries[m_count++] = DataPacket { copy, static_cast<uint64_t>(len), timestamp, index, block };
        return true;
    }
    // Queues the batch, waiting at the queue bound until stop is set; the number queued (the
    // rest, refused at a full queue for a stop, are released).
    size_t push(const std::atomic<bool>& stop)
    {
        const size_t queued = replay_producer_batch(m_entries, m_count, stop);
        release(queued);
        m_count = 0;
        return queued;
    }

private:
    void release(size_t from)
    {
        for (size_t i = from; i < m_count; ++i)
            packet_release(m_entries[i]);
    }
    PacketArena m_arena; // the packets' bytes; declared first, so it is retired last
    DataPacket m_entries[kReplayBatch];
    size_t m_count = 0;
};

} // namespace

void replay_producer_marker(ReplayMarker marker)
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        queue_push_locked(replay_buffer, DataPacket { nullptr, static_cast<uint64_t>(marker), 0, 0 });
    }
    cv_consumer.notify_one();
}

void interface_io::startReplay()
{
    if (replayThread == nullptr) {
        replayThread = new QThread();
        // Direct: started is emitted on the new thread, so the loop runs there.
        connect(
            replayThread, &QThread::started, replayThread, [this] { replay_handler(); }, Qt::DirectConnection);
    }
    replayThread->start(QThread::InheritPriority);
    qDebug() << ">>>>>>>>>>>>>>>>>>>>>sTread start!!!";
}

void interface_io::replay_handler()
{
    replayStop.store(false);
    recordFlag.store(0, std::memory_order_relaxed);
    qDebug() << "sThread->wait(1000)";
    // The decoder is reset by the consumer when it reaches this marker, after the packets queued
    // before it: resetting it from here would race with their decoding.
    replay_producer_marker(kReplayStartMarker);
    const int n = parser->PackageGetSize();
    if (n < 1) {
        qDebug("replay queued 0 of %d packets", n);
        return;
    }
    unsigned char work[kReplayBufferSize];
    auto batch = std::make_unique<ReplayBatch>();
    int queued = 0;
    bool refused = false;
    const uint64_t origin = parser->PackageTimeOrigin();
    for (int i = 0; i < n && !replayStop.load() && !refused; ++i) {
        int len = 0;
        unsigned long timestamp = 0;
        uint64_t index = kNoCaptureIndex;
        // A packet whose bytes are gone (its file was cut short since it was opened) is left
        // out; the store counts and logs it.
        if (parser->PackageGetData(i, work, &len, &timestamp, &index) < 0)
            continue;
        if (static_cast<size_t>(len) > kConsumerBufferSize) {
            qDebug("replay: packet %d of %d bytes skipped, longer than %zu", i, len, kConsumerBufferSize);
            continue;
        }
        recordFlag.store(0, std::memory_order_relaxed);
        // A packet stamped before the first one (a clock stepped back) shows at the start.
        const uint64_t shown = timestamp > origin ? timestamp - origin : 0;
        if (!batch->add(work, len, shown, index)) {
            qWarning("replay: no memory for packet %d; the replay stops there", i);
            break;
        }
        if (batch->full()) {
            const size_t got = batch->push(replayStop);
            queued += static_cast<int>(got);
            refused = got < kReplayBatch;
        }
    }
    if (!refused)
        queued += static_cast<int>(batch->push(replayStop));
    // A stopped replay ends its capture too, after the last packet it queued: what the decoder
    // still holds back belongs to this capture, not to the next one.
    if (queued > 0)
        replay_producer_marker(kReplayEndMarker);
    qDebug("replay queued %d of %d packets", queued, n);
}

void interface_io::stopReplay()
{
    {
        // Under mtx, so a replay about to wait for room cannot miss the request.
        std::lock_guard<std::mutex> lock(mtx);
        replayStop.store(true);
    }
    replay_cv_producer.notify_all();
    if (replayThread != nullptr) {
        replayThread->quit();
        if (replayThread->wait(kStopWaitMs)) {
            delete replayThread;
        } else {
            qCritical() << "sThread termination timeout!";
            QThread* late = replayThread;
            connect(late, &QThread::finished, late, &QObject::deleteLater);
            // It may have finished before the connection was made; a second request is harmless.
            if (late->isFinished())
                late->deleteLater();
        }
        replayThread = nullptr;
        qDebug() << ">>>>>>>>>>>>>>>>>>>>>sTread quit!!!";
    }
    qDebug() << "save_package_stop ok!!!";
}
