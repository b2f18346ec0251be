// The replay of a loaded capture: a thread of its own reads the decoder's packet store in order
// and queues every packet on the replay queue, between a start marker and an end marker, so the
// consumer decodes it exactly like a live capture (but records nothing).
#include <QDebug>
#include <cstring>

#include "capture/interface.h"
#include "decoder/dataparse.h"

namespace
{

// Each stored packet is copied out of the store into this much room before it is queued.
constexpr int kReplayBufferSize = kPayloadBufferSize;
// How long a stop waits for the replay thread to finish.
constexpr unsigned long kStopWaitMs = 2000;

// Copies the packet and appends it to the replay queue, waiting while that queue is at its bound.
// Unlike s_producer the wait ends at a stop request, so stopping a replay never waits for the
// consumer to drain ten million packets; false when the packet was not queued for that reason.
bool replay_push(const unsigned char* bytes, int len, uint64_t timestamp, const std::atomic<bool>& stop)
{
    auto* copy = new unsigned char[static_cast<size_t>(len)];
    if (len > 0)
        std::memcpy(copy, bytes, static_cast<size_t>(len));
    {
        std::unique_lock<std::mutex> lock(mtx);
        s_cv_producer.wait(lock, [&stop] { return queue_has_room_locked(s_buffer) || stop.load(); });
        if (!queue_has_room_locked(s_buffer)) {
            lock.unlock();
            delete[] copy;
            return false;
        }
        queue_push_locked(s_buffer, DataPacket { copy, static_cast<uint64_t>(len), timestamp });
    }
    cv_consumer.notify_one();
    return true;
}

} // namespace

void s_producer_marker(ReplayMarker marker)
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        queue_push_locked(s_buffer, DataPacket { nullptr, static_cast<uint64_t>(marker), 0 });
    }
    cv_consumer.notify_one();
}

void interface_io::save_package_proc()
{
    if (sThread == nullptr) {
        sThread = new QThread();
        // Direct: started is emitted on the new thread, so the loop runs there.
        connect(
            sThread, &QThread::started, sThread, [this] { save_package_handler(); }, Qt::DirectConnection);
    }
    sThread->start(QThread::InheritPriority);
    qDebug() << ">>>>>>>>>>>>>>>>>>>>>sTread start!!!";
}

void interface_io::save_package_handler()
{
    replayStop.store(false);
    saveDataFlag.store(0, std::memory_order_relaxed);
    qDebug() << "sThread->wait(1000)";
    // The decoder is reset by the consumer when it reaches this marker, after the packets queued
    // before it: resetting it from here would race with their decoding.
    s_producer_marker(kReplayStartMarker);
    const int n = parser->PackageGetSize();
    if (n < 1) {
        qDebug("replay queued 0 of %d packets", n);
        return;
    }
    unsigned char work[kReplayBufferSize];
    int queued = 0;
    const uint64_t origin = parser->PackageTimeOrigin();
    for (int i = 0; i < n && !replayStop.load(); ++i) {
        int len = 0;
        unsigned long timestamp = 0;
        parser->PackageGetData(i, work, &len, &timestamp);
        if (len < 0 || static_cast<size_t>(len) > kConsumerBufferSize) {
            qDebug("replay: packet %d of %d bytes skipped, longer than %zu", i, len, kConsumerBufferSize);
            continue;
        }
        saveDataFlag.store(0, std::memory_order_relaxed);
        // A packet stamped before the first one (a clock stepped back) shows at the start.
        const uint64_t shown = timestamp > origin ? timestamp - origin : 0;
        if (!replay_push(work, len, shown, replayStop))
            break;
        ++queued;
    }
    // A stopped replay ends its capture too, after the last packet it queued: what the decoder
    // still holds back belongs to this capture, not to the next one.
    if (queued > 0)
        s_producer_marker(kReplayEndMarker);
    qDebug("replay queued %d of %d packets", queued, n);
}

void interface_io::save_package_stop()
{
    {
        // Under mtx, so a replay about to wait for room cannot miss the request.
        std::lock_guard<std::mutex> lock(mtx);
        replayStop.store(true);
    }
    s_cv_producer.notify_all();
    if (sThread != nullptr) {
        sThread->quit();
        if (sThread->wait(kStopWaitMs)) {
            delete sThread;
        } else {
            qCritical() << "sThread termination timeout!";
            QThread* late = sThread;
            connect(late, &QThread::finished, late, &QObject::deleteLater);
            // It may have finished before the connection was made; a second request is harmless.
            if (late->isFinished())
                late->deleteLater();
        }
        sThread = nullptr;
        qDebug() << ">>>>>>>>>>>>>>>>>>>>>sTread quit!!!";
    }
    qDebug() << "save_package_stop ok!!!";
}
