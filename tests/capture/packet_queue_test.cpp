// SPDX-License-Identifier: BSD-3-Clause
// The packet queues on their own: the consumer's batched take (replay first, one queue per
// batch, stop, entries put back), and producers blocking at the bound until the consumer makes
// room in their own queue.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "capture/packet_queue.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/log_capture.h"

namespace
{

constexpr auto kGuard = std::chrono::seconds(10); // only ever reached when a wait hangs

class PacketQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { drain_queues(); }
    void TearDown() override
    {
        set_queue_bound(kQueueBound);
        set_queue_byte_bound(kDefaultQueueBytes);
        drain_queues();
    }

    static size_t liveSize()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return buffer.size();
    }

    static size_t replaySize()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return replay_buffer.size();
    }

    // Takes one batch as the consumer does and finishes it; its packets in order.
    static std::vector<Packet> takeBatch(bool* fromReplay = nullptr, bool* queuesEmpty = nullptr)
    {
        auto batch = std::make_unique<TakenBatch>();
        EXPECT_TRUE(consumer_take(*batch, nullptr));
        std::vector<Packet> packets;
        for (size_t i = 0; i < batch->count; ++i) {
            DataPacket& e = batch->entries[i];
            packets.push_back(Packet { std::vector<unsigned char>(e.data, e.data + e.len), e.timestamp });
            packet_release(e);
            consumer_finished_one();
        }
        if (fromReplay != nullptr)
            *fromReplay = batch->fromReplay;
        if (queuesEmpty != nullptr)
            *queuesEmpty = batch->queuesEmpty;
        return packets;
    }

    // The first packet of the next batch; the rest of the batch is put back.
    static Packet take()
    {
        auto batch = std::make_unique<TakenBatch>();
        EXPECT_TRUE(consumer_take(*batch, nullptr));
        if (batch->count == 0)
            return Packet {};
        DataPacket& e = batch->entries[0];
        Packet p { std::vector<unsigned char>(e.data, e.data + e.len), e.timestamp };
        packet_release(e);
        consumer_finished_one();
        consumer_return(*batch, 1);
        return p;
    }

    LogCapture log;
};

TEST_F(PacketQueueTest, ServesTheReplayQueueFirstOneQueuePerBatch)
{
    producer("L1", 2, 1);
    replay_producer("R1", 2, 10);
    producer("L2", 2, 2);
    replay_producer("R2", 2, 20);
    bool fromReplay = false;
    bool emptyAfter = true;
    EXPECT_EQ(
        takeBatch(&fromReplay, &emptyAfter), (std::vector<Packet> { make_packet("R1", 10), make_packet("R2", 20) }));
    EXPECT_TRUE(fromReplay);
    EXPECT_FALSE(emptyAfter);
    EXPECT_FALSE(queues_drained());
    EXPECT_EQ(
        takeBatch(&fromReplay, &emptyAfter), (std::vector<Packet> { make_packet("L1", 1), make_packet("L2", 2) }));
    EXPECT_FALSE(fromReplay);
    EXPECT_TRUE(emptyAfter);
    EXPECT_TRUE(queues_drained());
}

TEST_F(PacketQueueTest, TakesAtMostOneBatchAndCountsWhatIsInHandUntilFinishedOrReturned)
{
    const size_t n = kTakeBatch + 3;
    for (size_t i = 0; i < n; ++i)
        producer("p", 1, i);
    auto batch = std::make_unique<TakenBatch>();
    ASSERT_TRUE(consumer_take(*batch, nullptr));
    ASSERT_EQ(batch->count, kTakeBatch);
    EXPECT_FALSE(batch->queuesEmpty);
    EXPECT_EQ(liveSize(), 3u);
    // Two finished, the rest put back in front of what is still queued, in their order.
    for (size_t i = 0; i < 2; ++i) {
        packet_release(batch->entries[i]);
        consumer_finished_one();
    }
    consumer_return(*batch, 2);
    EXPECT_EQ(batch->count, 2u);
    EXPECT_EQ(liveSize(), n - 2);
    std::vector<uint64_t> stamps;
    while (!queues_drained()) {
        for (const Packet& p : takeBatch())
            stamps.push_back(p.timestamp);
    }
    std::vector<uint64_t> expected;
    for (size_t i = 2; i < n; ++i)
        expected.push_back(i);
    EXPECT_EQ(stamps, expected);
}

TEST_F(PacketQueueTest, StopEndsTheWaitOnlyWhenNothingIsQueued)
{
    std::atomic<bool> stop { true };
    auto batch = std::make_unique<TakenBatch>();
    producer("P", 1, 3);
    EXPECT_TRUE(consumer_take(*batch, &stop));
    EXPECT_EQ(batch->count, 1u);
    packet_release(batch->entries[0]);
    consumer_finished_one();
    EXPECT_FALSE(consumer_take(*batch, &stop));
    EXPECT_EQ(batch->count, 0u);

    // A consumer asleep on empty queues leaves once the flag is set under mtx and it is woken.
    stop = false;
    auto waiting = std::async(std::launch::async, [&] {
        auto b = std::make_unique<TakenBatch>();
        return consumer_take(*b, &stop);
    });
    {
        std::lock_guard<std::mutex> lock(mtx);
        stop = true;
    }
    cv_consumer.notify_all();
    ASSERT_EQ(waiting.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}

TEST_F(PacketQueueTest, ReplayBatchQueuesUpToTheBoundAndGivesBackWhatAStopRefused)
{
    set_queue_bound(3);
    std::atomic<bool> stop { true };
    DataPacket entries[5];
    for (size_t i = 0; i < 5; ++i)
        entries[i] = DataPacket { new unsigned char[1] { 7 }, 1, i, i };
    // With the stop set, the batch fills the queue and the rest is left to the caller.
    EXPECT_EQ(replay_producer_batch(entries, 5, stop), 3u);
    EXPECT_EQ(replaySize(), 3u);
    for (size_t i = 3; i < 5; ++i)
        packet_release(entries[i]);
}

struct BoundCase {
    const char* name;
    std::function<void(const void*, unsigned long, unsigned long)> push;
    bool replay;
};

class PacketQueueBoundTest : public PacketQueueTest, public ::testing::WithParamInterface<BoundCase>
{
};

void PrintTo(const BoundCase& c, std::ostream* os)
{
    *os << c.name;
}

TEST_P(PacketQueueBoundTest, ProducerBlocksAtTheBoundUntilItsQueueHasRoom)
{
    const BoundCase& c = GetParam();
    const size_t bound = 3;
    set_queue_bound(bound);
    for (unsigned long i = 0; i < bound; ++i)
        c.push("x", 1, i);
    // The other queue is full too: room made there must not release this producer.
    for (unsigned long i = 0; i < bound; ++i)
        c.replay ? producer("o", 1, i) : replay_producer("o", 1, i);

    auto blocked = std::async(std::launch::async, [&c] { c.push("y", 1, 99); });
    // Runs before the future's destructor waits: a producer left blocked by a failure is freed.
    struct ReleaseOnExit {
        ~ReleaseOnExit() { set_queue_bound(kQueueBound); }
    } release;
    // Only a producer that never blocks could finish within this grace; one that blocks stays.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(c.replay ? replaySize() : liveSize(), bound);

    // The replay queue is served first: to make room in the live queue, empty the replay queue.
    if (!c.replay) {
        for (size_t i = 0; i < bound; ++i)
            take();
        EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    }
    const Packet first = take();
    EXPECT_EQ(first, make_packet("x", 0));
    ASSERT_EQ(blocked.wait_for(kGuard), std::future_status::ready) << "the producer was not woken";
    EXPECT_EQ(c.replay ? replaySize() : liveSize(), bound);
    std::lock_guard<std::mutex> lock(mtx);
    const DataPacket& last = (c.replay ? replay_buffer : buffer).back();
    EXPECT_EQ(last.timestamp, 99u);
}

INSTANTIATE_TEST_SUITE_P(Queues, PacketQueueBoundTest,
    ::testing::Values(
        BoundCase { "live", [](const void* b, unsigned long n, unsigned long t) { producer(b, n, t); }, false },
        BoundCase { "replay", [](const void* b, unsigned long n, unsigned long t) { replay_producer(b, n, t); }, true }),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST_F(PacketQueueTest, BatchHoldsTheBoundAndWakesASleepingConsumer)
{
    const size_t bound = 4;
    const size_t count = 50;
    set_queue_bound(bound);
    // The consumer goes to sleep on empty queues before the batch arrives; a batch that waited
    // at the bound without waking it first would leave both asleep.
    std::atomic<bool> stop { false };
    auto consumed = std::async(std::launch::async, [&] {
        std::vector<uint64_t> stamps;
        auto taken = std::make_unique<TakenBatch>();
        size_t largest = 0;
        while (stamps.size() < count) {
            if (!consumer_take(*taken, &stop))
                break;
            for (size_t i = 0; i < taken->count; ++i) {
                stamps.push_back(taken->entries[i].timestamp);
                packet_release(taken->entries[i]);
                consumer_finished_one();
            }
            std::lock_guard<std::mutex> lock(mtx);
            largest = std::max(largest, buffer.size());
        }
        return std::make_pair(stamps, largest);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<DataPacket> batch;
    for (size_t i = 0; i < count; ++i)
        batch.push_back(DataPacket { new unsigned char[1] { static_cast<unsigned char>(i) }, 1, i, i });
    auto pushed = std::async(std::launch::async, [&] { producer_batch(batch.data(), batch.size()); });

    if (consumed.wait_for(kGuard) != std::future_status::ready) {
        // Unblock both sides so the test can report instead of hanging.
        {
            std::lock_guard<std::mutex> lock(mtx);
            stop = true;
        }
        cv_consumer.notify_all();
        set_queue_bound(kQueueBound);
        FAIL() << "batch producer and consumer both waited";
    }
    ASSERT_EQ(pushed.wait_for(kGuard), std::future_status::ready);
    const auto [stamps, largest] = consumed.get();
    std::vector<uint64_t> expected(count);
    for (size_t i = 0; i < count; ++i)
        expected[i] = i;
    EXPECT_EQ(stamps, expected);
    EXPECT_LE(largest, bound);
}

// An entry counts what it costs: its slot and the heap block the allocator really gives its
// packet copy, which for the short packets that make most of a capture is far more than their
// bytes. A marker has no copy.
TEST(PacketCost, CountsTheHeapBlockThePacketCopyReallyTakes)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator lays its blocks out otherwise";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "a sanitizer's allocator lays its blocks out otherwise";
#endif
#endif
    for (const size_t n : { 0, 1, 3, 11, 23, 24, 25, 40, 41, 100, 515, 1024, 4093, 4096 }) {
        SCOPED_TRACE(n);
        unsigned char* copy = new unsigned char[n];
        // glibc's block: what malloc_usable_size reports and the 8-byte size field before it.
        EXPECT_EQ(heap_block_bytes(n), malloc_usable_size(copy) + 8);
        EXPECT_EQ(packet_cost(DataPacket { copy, n, 0, 0 }), kEntrySlotBytes + malloc_usable_size(copy) + 8);
        delete[] copy;
    }
    EXPECT_EQ(packet_cost(DataPacket { nullptr, kLiveEndMarker, 0, 0 }), kEntrySlotBytes);
    // The slot: its share of a deque node of 512 bytes, at least.
    EXPECT_GE(kEntrySlotBytes * (512 / sizeof(DataPacket)), size_t { 512 + 16 });
}

// The byte bound holds back a producer of large packets long before the entry bound: the queue
// never holds more than the bound plus one entry, the wait is counted, and the bytes come back
// as the consumer takes.
TEST_F(PacketQueueTest, ByteBoundHoldsBackTheLiveProducer)
{
    const std::string packet(4096, 'p');
    unsigned char copy = 0;
    const size_t cost = packet_cost(DataPacket { &copy, 4096, 0, 0 });
    ASSERT_EQ(cost, kEntrySlotBytes + heap_block_bytes(4096));
    set_queue_byte_bound(3 * cost);
    live_queue_stats_reset();
    const uint64_t heldBefore = live_queue_stats().heldBack;
    for (unsigned long i = 0; i < 3; ++i)
        producer(packet.data(), packet.size(), i);
    auto blocked = std::async(std::launch::async, [&packet] { producer(packet.data(), packet.size(), 99); });
    struct ReleaseOnExit {
        ~ReleaseOnExit() { set_queue_byte_bound(kDefaultQueueBytes); }
    } release;
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(liveSize(), 3u);
    EXPECT_EQ(take(), make_packet(packet, 0));
    ASSERT_EQ(blocked.wait_for(kGuard), std::future_status::ready) << "the producer was not woken";
    const LiveQueueStats stats = live_queue_stats();
    EXPECT_EQ(stats.heldBack, heldBefore + 1);
    EXPECT_EQ(stats.largestBytes, 3 * cost);
    {
        std::lock_guard<std::mutex> lock(mtx);
        EXPECT_EQ(queue_bytes_locked(buffer), 3 * cost);
    }
    for (unsigned long stamp : { 1ul, 2ul, 99ul })
        EXPECT_EQ(take(), make_packet(packet, stamp));
    std::lock_guard<std::mutex> lock(mtx);
    EXPECT_EQ(queue_bytes_locked(buffer), 0u);
}

// The setting: a whole number of MiB, or the default with a warning that names the value.
TEST_F(PacketQueueTest, ByteBoundSettingTakesWholeMebibytes)
{
    const struct {
        const char* value;
        size_t bytes;
        bool warned;
    } cases[] = {
        { nullptr, kDefaultQueueBytes, false },
        { "64", size_t(64) << 20, false },
        { "1", size_t(1) << 20, false },
        { "0", kDefaultQueueBytes, true },
        { "-5", kDefaultQueueBytes, true },
        { "12x", kDefaultQueueBytes, true },
        { "", kDefaultQueueBytes, true },
        { "99999999999999999999", kDefaultQueueBytes, true },
    };
    for (const auto& c : cases) {
        LogCapture caseLog;
        if (c.value != nullptr)
            setenv("QUILLON_QUEUE_MIB", c.value, 1);
        else
            unsetenv("QUILLON_QUEUE_MIB");
        EXPECT_EQ(queue_byte_bound_setting(), c.bytes) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(caseLog.contains("QUILLON_QUEUE_MIB="), c.warned) << (c.value ? c.value : "(unset)");
    }
    unsetenv("QUILLON_QUEUE_MIB");
}

} // namespace
