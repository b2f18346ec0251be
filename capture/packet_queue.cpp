// The live and replay packet queues: the process-wide queues, their producers and the
// consumer's take.
#include "capture/packet_queue.h"

#include <QDebug>
#include <cstring>

std::deque<DataPacket>& buffer = *new std::deque<DataPacket>();
std::deque<DataPacket>& s_buffer = *new std::deque<DataPacket>();
std::mutex& mtx = *new std::mutex();
std::condition_variable& cv_producer = *new std::condition_variable();
std::condition_variable& s_cv_producer = *new std::condition_variable();
std::condition_variable& cv_consumer = *new std::condition_variable();
std::atomic<unsigned char> saveDataFlag { 0 };

namespace
{

size_t g_queueBound = kQueueBound; // guarded by mtx

unsigned char* copyPacket(const void* bytes, unsigned long size)
{
    auto* copy = new unsigned char[size];
    if (size > 0)
        std::memcpy(copy, bytes, size);
    return copy;
}

void pushWaiting(std::deque<DataPacket>& queue, std::condition_variable& room, const DataPacket& entry)
{
    {
        std::unique_lock<std::mutex> lock(mtx);
        room.wait(lock, [&queue] { return queue.size() < g_queueBound; });
        queue.push_back(entry);
    }
    cv_consumer.notify_one();
}

} // namespace

size_t queue_bound_locked()
{
    return g_queueBound;
}

void set_queue_bound(size_t bound)
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        g_queueBound = bound;
    }
    cv_producer.notify_all();
    s_cv_producer.notify_all();
}

void packet_release(DataPacket& entry)
{
    delete[] entry.data;
    entry.data = nullptr;
}

void producer(const void* bytes, unsigned long size, unsigned long timestamp)
{
    pushWaiting(buffer, cv_producer, DataPacket { copyPacket(bytes, size), size, timestamp });
}

void producer_batch(DataPacket* entries, size_t count)
{
    if (count == 0)
        return;
    {
        std::unique_lock<std::mutex> lock(mtx);
        for (size_t i = 0; i < count; ++i) {
            if (buffer.size() >= g_queueBound) {
                // The consumer may be asleep on queues that looked empty before this batch.
                cv_consumer.notify_one();
                cv_producer.wait(lock, [] { return buffer.size() < g_queueBound; });
            }
            buffer.push_back(entries[i]);
        }
    }
    cv_consumer.notify_one();
}

void producer_end_marker()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        buffer.push_back(DataPacket { nullptr, kLiveEndMarker, 0 });
    }
    cv_consumer.notify_one();
}

void s_producer(const void* bytes, unsigned long size, unsigned long timestamp)
{
    pushWaiting(s_buffer, s_cv_producer, DataPacket { copyPacket(bytes, size), size, timestamp });
}

TakeResult consumer_take(unsigned char* work, TakenPacket& out, const std::atomic<bool>* stop)
{
    DataPacket entry;
    bool fromReplay;
    {
        std::unique_lock<std::mutex> lock(mtx);
        cv_consumer.wait(
            lock, [stop] { return !s_buffer.empty() || !buffer.empty() || (stop != nullptr && stop->load()); });
        if (s_buffer.empty() && buffer.empty())
            return TakeResult::Stopped;
        fromReplay = !s_buffer.empty();
        std::deque<DataPacket>& queue = fromReplay ? s_buffer : buffer;
        entry = queue.front();
        queue.pop_front();
        out.queuesEmpty = s_buffer.empty() && buffer.empty();
    }
    (fromReplay ? s_cv_producer : cv_producer).notify_one();
    out.len = entry.len;
    out.timestamp = entry.timestamp;
    // The entry is off the queue and ours, so the copy needs no lock.
    const bool fits = entry.len <= kConsumerBufferSize;
    if (fits && entry.len > 0 && entry.data != nullptr)
        std::memcpy(work, entry.data, entry.len);
    packet_release(entry);
    if (!fits) {
        qDebug("packet dropped: %llu bytes exceed the %zu-byte working buffer",
            static_cast<unsigned long long>(entry.len), kConsumerBufferSize);
        return TakeResult::Rejected;
    }
    return TakeResult::Taken;
}
