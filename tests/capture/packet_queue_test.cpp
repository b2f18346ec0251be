// The packet queues on their own: the consumer's take (replay first, size limit, stop), and
// producers blocking at the bound until the consumer makes room in their own queue.
#include <gtest/gtest.h>

#include <functional>
#include <future>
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
        return s_buffer.size();
    }

    // Takes one packet as the consumer does, into a working buffer of the consumer's size.
    static Packet take(TakeResult expected = TakeResult::Taken)
    {
        std::vector<unsigned char> work(kConsumerBufferSize);
        TakenPacket taken {};
        const TakeResult result = consumer_take(work.data(), taken, nullptr);
        EXPECT_EQ(result, expected);
        if (result != TakeResult::Taken)
            return Packet {};
        return Packet { std::vector<unsigned char>(work.begin(), work.begin() + static_cast<long>(taken.len)),
            taken.timestamp };
    }

    LogCapture log;
};

TEST_F(PacketQueueTest, ServesTheReplayQueueFirst)
{
    producer("L1", 2, 1);
    s_producer("R1", 2, 10);
    producer("L2", 2, 2);
    s_producer("R2", 2, 20);
    std::vector<unsigned char> work(kConsumerBufferSize);
    std::vector<std::string> order;
    std::vector<bool> emptyAfter;
    for (int i = 0; i < 4; ++i) {
        TakenPacket taken {};
        ASSERT_EQ(consumer_take(work.data(), taken, nullptr), TakeResult::Taken);
        order.emplace_back(reinterpret_cast<char*>(work.data()), taken.len);
        emptyAfter.push_back(taken.queuesEmpty);
    }
    EXPECT_EQ(order, std::vector<std::string>({ "R1", "R2", "L1", "L2" }));
    EXPECT_EQ(emptyAfter, std::vector<bool>({ false, false, false, true }));
}

TEST_F(PacketQueueTest, TakesPacketsUpToTheWorkingBufferAndRejectsLongerOnes)
{
    struct Case {
        size_t len;
        TakeResult result;
    };
    const Case cases[] = { { 0, TakeResult::Taken }, { 1, TakeResult::Taken }, { 4096, TakeResult::Taken },
        { 4097, TakeResult::Rejected }, { 9000, TakeResult::Rejected } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<unsigned char> bytes(c.len);
        for (size_t i = 0; i < c.len; ++i)
            bytes[i] = static_cast<unsigned char>(i * 7);
        producer(bytes.data(), c.len, 42);
        const Packet got = take(c.result);
        if (c.result == TakeResult::Taken) {
            EXPECT_EQ(got, (Packet { bytes, 42 }));
        } else {
            EXPECT_EQ(
                log.count("packet dropped: " + std::to_string(c.len) + " bytes exceed the 4096-byte working buffer"),
                1u);
        }
        // Rejected or not, the entry has left the queue.
        EXPECT_EQ(liveSize(), 0u);
    }
}

TEST_F(PacketQueueTest, StopEndsTheWaitOnlyWhenNothingIsQueued)
{
    std::atomic<bool> stop { true };
    std::vector<unsigned char> work(kConsumerBufferSize);
    TakenPacket taken {};
    producer("P", 1, 3);
    EXPECT_EQ(consumer_take(work.data(), taken, &stop), TakeResult::Taken);
    EXPECT_EQ(consumer_take(work.data(), taken, &stop), TakeResult::Stopped);

    // A consumer asleep on empty queues leaves once the flag is set under mtx and it is woken.
    stop = false;
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<unsigned char> w(kConsumerBufferSize);
        TakenPacket t {};
        return consumer_take(w.data(), t, &stop);
    });
    {
        std::lock_guard<std::mutex> lock(mtx);
        stop = true;
    }
    cv_consumer.notify_all();
    ASSERT_EQ(waiting.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(waiting.get(), TakeResult::Stopped);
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
        (c.replay ? producer : s_producer)("o", 1, i);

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
    const DataPacket& last = (c.replay ? s_buffer : buffer).back();
    EXPECT_EQ(last.timestamp, 99u);
}

INSTANTIATE_TEST_SUITE_P(Queues, PacketQueueBoundTest,
    ::testing::Values(BoundCase { "live", producer, false }, BoundCase { "replay", s_producer, true }),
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
        std::vector<unsigned char> work(kConsumerBufferSize);
        size_t largest = 0;
        while (stamps.size() < count) {
            TakenPacket taken {};
            if (consumer_take(work.data(), taken, &stop) != TakeResult::Taken)
                break;
            stamps.push_back(taken.timestamp);
            std::lock_guard<std::mutex> lock(mtx);
            largest = std::max(largest, buffer.size());
        }
        return std::make_pair(stamps, largest);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<DataPacket> batch;
    for (size_t i = 0; i < count; ++i)
        batch.push_back(DataPacket { new unsigned char[1] { static_cast<unsigned char>(i) }, 1, i });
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

// The byte bound holds back a producer of large packets long before the entry bound: the queue
// never holds more than the bound plus one entry, the wait is counted, and the bytes come back
// as the consumer takes.
TEST_F(PacketQueueTest, ByteBoundHoldsBackTheLiveProducer)
{
    const std::string packet(4096, 'p');
    const size_t cost = packet_cost(DataPacket { nullptr, 4096, 0 }) + 4096;
    ASSERT_EQ(cost, 4096 + kEntryOverheadBytes);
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
