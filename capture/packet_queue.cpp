// SPDX-License-Identifier: BSD-3-Clause
// The live and replay packet queues: the process-wide queues, their producers and the
// consumer's take.
#include "capture/packet_queue.h"

#include <QDebug>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

std::deque<DataPacket>& buffer = *new std::deque<DataPacket>();
std::deque<DataPacket>& replay_buffer = *new std::deque<DataPacket>();
std::mutex& mtx = *new std::mutex();
std::condition_variable& cv_producer = *new std::condition_variable();
std::condition_variable& replay_cv_producer = *new std::condition_variable();
std::condition_variable& cv_consumer = *new std::condition_variable();
std::atomic<unsigned char> recordFlag { 0 };

namespace
{

size_t g_queueBound = kQueueBound; // guarded by mtx
// Entries of the consumer's batch not finished yet; set under mtx, counted down without it.
std::atomic<size_t> g_inHand { 0 };
size_t g_byteBound = kDefaultQueueBytes; // guarded by mtx
size_t g_liveBytes = 0; // bytes in buffer, guarded by mtx
size_t g_replayBytes = 0; // bytes in replay_buffer, guarded by mtx
uint64_t g_heldBack = 0; // guarded by mtx
uint64_t g_largestLive = 0; // guarded by mtx

// Tells the queues apart by address: anything that is not the live queue itself is booked on the
// replay count, so a local deque must not be passed through the _locked helpers.
size_t& bytesOf(const std::deque<DataPacket>& queue)
{
    return &queue == &buffer ? g_liveBytes : g_replayBytes;
}

// A zero size still yields a non-null pointer from new[], which keeps an empty packet distinct
// from a marker entry, whose data is null.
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
        // Counted once before the wait, not inside the predicate, so repeated wake-ups of one
        // held-back packet add only one.
        if (!queue_has_room_locked(queue) && &queue == &buffer)
            ++g_heldBack;
        room.wait(lock, [&queue] { return queue_has_room_locked(queue); });
        queue_push_locked(queue, entry);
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
    replay_cv_producer.notify_all();
}

size_t queue_byte_bound()
{
    std::lock_guard<std::mutex> lock(mtx);
    return g_byteBound;
}

void set_queue_byte_bound(size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        g_byteBound = bytes;
    }
    cv_producer.notify_all();
    replay_cv_producer.notify_all();
}

// Only computes the value; it takes effect when passed to set_queue_byte_bound(). For example,
// "512" gives 512 << 20 = 536870912 bytes, while "64x" stops at the x and falls back to the
// default.
size_t queue_byte_bound_setting()
{
    const char* text = std::getenv("QUILLON_QUEUE_MIB");
    if (text == nullptr)
        return kDefaultQueueBytes;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old error must be cleared before the range
    // check below can trust it.
    errno = 0;
    const unsigned long long mib = std::strtoull(text, &end, 10);
    // 1 MiB up to 1 TiB: beyond that the shift would lose bits on no real machine's memory.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || mib < 1 || mib > (1ull << 20)) {
        qWarning("QUILLON_QUEUE_MIB=%s refused: a whole number of MiB from 1 to 1048576 is needed; using %zu MiB", text,
            kDefaultQueueBytes >> 20);
        return kDefaultQueueBytes;
    }
    return static_cast<size_t>(mib) << 20;
}

size_t packet_cost(const DataPacket& entry)
{
    if (entry.data == nullptr)
        return kEntrySlotBytes;
    // A packet in a shared block costs its bytes there; a copy of its own, its heap block.
    const size_t len = static_cast<size_t>(entry.len);
    return kEntrySlotBytes + (entry.block != nullptr ? len : heap_block_bytes(len));
}

size_t queue_bytes_locked(const std::deque<DataPacket>& queue)
{
    return bytesOf(queue);
}

bool queue_has_room_locked(const std::deque<DataPacket>& queue)
{
    const size_t bound = &queue == &replay_buffer ? std::min(g_queueBound, kReplayAheadEntries) : g_queueBound;
    return queue.size() < bound && bytesOf(queue) < g_byteBound;
}

void queue_push_locked(std::deque<DataPacket>& queue, const DataPacket& entry)
{
    queue.push_back(entry);
    size_t& bytes = bytesOf(queue);
    bytes += packet_cost(entry);
    if (&queue == &buffer && bytes > g_largestLive)
        g_largestLive = bytes;
}

// The queue must not be empty, since front() on an empty deque is undefined. The caller takes over
// the entry's data.
DataPacket queue_pop_locked(std::deque<DataPacket>& queue)
{
    const DataPacket entry = queue.front();
    queue.pop_front();
    bytesOf(queue) -= packet_cost(entry);
    return entry;
}

size_t queue_release_all_locked(std::deque<DataPacket>& queue)
{
    size_t packets = 0;
    for (DataPacket& entry : queue) {
        packets += entry.data != nullptr;
        packet_release(entry);
    }
    queue.clear();
    bytesOf(queue) = 0;
    return packets;
}

LiveQueueStats live_queue_stats()
{
    std::lock_guard<std::mutex> lock(mtx);
    return LiveQueueStats { g_heldBack, g_largestLive };
}

void live_queue_stats_reset()
{
    std::lock_guard<std::mutex> lock(mtx);
    g_heldBack = 0;
    // Packets still queued carry over, so the new peak starts from what is held now rather than
    // from zero.
    g_largestLive = g_liveBytes;
}

void packet_release(DataPacket& entry)
{
    if (entry.block != nullptr)
        packet_block_release(entry.block);
    else
        delete[] entry.data;
    entry.data = nullptr;
    entry.block = nullptr;
}

void producer(const void* bytes, unsigned long size, unsigned long timestamp, uint64_t index)
{
    pushWaiting(buffer, cv_producer, DataPacket { copyPacket(bytes, size), size, timestamp, index });
}

void producer_batch(DataPacket* entries, size_t count)
{
    if (count == 0)
        return;
    {
        std::unique_lock<std::mutex> lock(mtx);
        for (size_t i = 0; i < count; ++i) {
            if (!queue_has_room_locked(buffer)) {
                // The consumer may be asleep on queues that looked empty before this batch.
                ++g_heldBack;
                cv_consumer.notify_one();
                cv_producer.wait(lock, [] { return queue_has_room_locked(buffer); });
            }
            queue_push_locked(buffer, entries[i]);
        }
    }
    cv_consumer.notify_one();
}

void producer_end_marker()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        queue_push_locked(buffer, DataPacket { nullptr, kLiveEndMarker, 0, 0 });
    }
    cv_consumer.notify_one();
}

void replay_producer(const void* bytes, unsigned long size, unsigned long timestamp, uint64_t index)
{
    pushWaiting(replay_buffer, replay_cv_producer, DataPacket { copyPacket(bytes, size), size, timestamp, index });
}

size_t replay_producer_batch(DataPacket* entries, size_t count, const std::atomic<bool>& stop)
{
    size_t queued = 0;
    {
        std::unique_lock<std::mutex> lock(mtx);
        for (; queued < count; ++queued) {
            if (!queue_has_room_locked(replay_buffer)) {
                cv_consumer.notify_one();
                replay_cv_producer.wait(lock, [&stop] { return queue_has_room_locked(replay_buffer) || stop.load(); });
                if (!queue_has_room_locked(replay_buffer))
                    break;
            }
            queue_push_locked(replay_buffer, entries[queued]);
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
            lock, [stop] { return !replay_buffer.empty() || !buffer.empty() || (stop != nullptr && stop->load()); });
        if (replay_buffer.empty() && buffer.empty())
            return false;
        batch.fromReplay = !replay_buffer.empty();
        std::deque<DataPacket>& queue = batch.fromReplay ? replay_buffer : buffer;
        const size_t n = queue.size() < kTakeBatch ? queue.size() : kTakeBatch;
        std::copy(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n), batch.entries);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        // Taken entries no longer count against the byte bound: they are the consumer's.
        size_t& bytes = bytesOf(queue);
        for (size_t i = 0; i < n; ++i)
            bytes -= packet_cost(batch.entries[i]);
        batch.count = n;
        batch.queuesEmpty = replay_buffer.empty() && buffer.empty();
        g_inHand.store(n, std::memory_order_relaxed);
    }
    // A producer waits for room at the bound; a whole batch of room may let it go on.
    (batch.fromReplay ? replay_cv_producer : cv_producer).notify_one();
    return true;
}

void consumer_finished_one()
{
    // The release pairs with the acquire in queues_drained(), so a thread that sees zero also sees
    // the work done on the entries. Call it once per taken entry; an extra call would wrap the
    // unsigned count.
    g_inHand.fetch_sub(1, std::memory_order_release);
}

void consumer_return(TakenBatch& batch, size_t from)
{
    if (from >= batch.count)
        return;
    {
        std::lock_guard<std::mutex> lock(mtx);
        std::deque<DataPacket>& queue = batch.fromReplay ? replay_buffer : buffer;
        queue.insert(queue.begin(), batch.entries + from, batch.entries + batch.count);
        size_t& bytes = bytesOf(queue);
        for (size_t i = from; i < batch.count; ++i)
            bytes += packet_cost(batch.entries[i]);
        g_inHand.store(0, std::memory_order_relaxed);
    }
    batch.count = from;
    cv_consumer.notify_one();
}

bool queues_drained()
{
    std::lock_guard<std::mutex> lock(mtx);
    return buffer.empty() && replay_buffer.empty() && g_inHand.load(std::memory_order_acquire) == 0;
}
