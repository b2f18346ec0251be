// The live and replay packet queues: the process-wide queues, their producers and the
// consumer's take.
#include "capture/packet_queue.h"

#include <algorithm>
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
// Entries of the consumer's batch not finished yet; set under mtx, counted down without it.
std::atomic<size_t> g_inHand { 0 };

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

size_t s_producer_batch(DataPacket* entries, size_t count, const std::atomic<bool>& stop)
{
    size_t queued = 0;
    {
        std::unique_lock<std::mutex> lock(mtx);
        for (; queued < count; ++queued) {
            if (s_buffer.size() >= g_queueBound) {
                cv_consumer.notify_one();
                s_cv_producer.wait(lock, [&stop] { return s_buffer.size() < g_queueBound || stop.load(); });
                if (s_buffer.size() >= g_queueBound)
                    break;
            }
            s_buffer.push_back(entries[queued]);
        }
    }
    cv_consumer.notify_one();
    return queued;
}

bool consumer_take(TakenBatch& batch, const std::atomic<bool>* stop)
{
    batch.count = 0;
    {
        std::unique_lock<std::mutex> lock(mtx);
        cv_consumer.wait(
            lock, [stop] { return !s_buffer.empty() || !buffer.empty() || (stop != nullptr && stop->load()); });
        if (s_buffer.empty() && buffer.empty())
            return false;
        batch.fromReplay = !s_buffer.empty();
        std::deque<DataPacket>& queue = batch.fromReplay ? s_buffer : buffer;
        const size_t n = queue.size() < kTakeBatch ? queue.size() : kTakeBatch;
        std::copy(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n), batch.entries);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        batch.count = n;
        batch.queuesEmpty = s_buffer.empty() && buffer.empty();
        g_inHand.store(n, std::memory_order_relaxed);
    }
    // A producer waits for room at the bound; a whole batch of room may let it go on.
    (batch.fromReplay ? s_cv_producer : cv_producer).notify_one();
    return true;
}

void consumer_finished_one()
{
    g_inHand.fetch_sub(1, std::memory_order_release);
}

void consumer_return(TakenBatch& batch, size_t from)
{
    if (from >= batch.count)
        return;
    {
        std::lock_guard<std::mutex> lock(mtx);
        std::deque<DataPacket>& queue = batch.fromReplay ? s_buffer : buffer;
        queue.insert(queue.begin(), batch.entries + from, batch.entries + batch.count);
        g_inHand.store(0, std::memory_order_relaxed);
    }
    batch.count = from;
    cv_consumer.notify_one();
}

bool queues_drained()
{
    std::lock_guard<std::mutex> lock(mtx);
    return buffer.empty() && s_buffer.empty() && g_inHand.load(std::memory_order_acquire) == 0;
}
