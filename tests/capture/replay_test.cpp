// SPDX-License-Identifier: BSD-3-Clause
// The replay of a loaded capture through the pipeline: every stored packet dispatched once, the
// end of the capture decoding what is held back, replay before live, a clean decoder for each
// replay, and a stop that does not wait for a full queue to drain.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "tests/capture/pipeline_fixture.h"

namespace
{

using namespace usb;

const Bytes kConfig = { 9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 8, 6, 0x50, 0, 7, 5, 0x81, 2, 64, 0, 0, 7, 5,
    0x02, 2, 64, 0, 0 };

// GET_DESCRIPTOR (configuration) to address 3 with its data and status stages.
std::vector<Bytes> configure_address_3()
{
    return { token(PID_SETUP, 3, 0), data(PID_DATA0, request(0x80, 6, 0x0200, 0, 32)), handshake(PID_ACK),
        token(PID_IN, 3, 0), data(PID_DATA1, kConfig), handshake(PID_ACK), token(PID_OUT, 3, 0), data(PID_DATA1, {}),
        handshake(PID_ACK) };
}

const std::vector<std::string> kConfigureOutline = { "0 CTRL Transfer [03000000]", "0.0 SETUP Transaction [03000800]",
    "0.0.0 Setup", "0.0.1 Data0", "0.0.2 Ack", "0.1 IN Transaction [03000800]", "0.1.0 In", "0.1.1 Data1", "0.1.2 Ack",
    "0.2 OUT Transaction [03000800]", "0.2.0 Out", "0.2.1 Data1", "0.2.2 Ack" };

std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ReplayTest : public PipelineFixture
{
protected:
    void TearDown() override
    {
        set_queue_bound(kQueueBound);
        io->parser->PackageClear();
        PipelineFixture::TearDown();
    }

    // Loads packets into the packet store as Open does, with timestamps 1000, 2000, ...
    void store(const std::vector<Bytes>& packets)
    {
        io->parser->PackageClear();
        uint64_t timestamp = 1000;
        for (const Bytes& p : packets) {
            ASSERT_GT(io->parser->loadPacketCopy(p.data(), static_cast<int>(p.size()), timestamp), 0);
            timestamp += 1000;
        }
    }

    // Starts a replay and waits until it has queued everything it will.
    void replay(size_t n)
    {
        const std::string done = "replay queued " + std::to_string(n) + " of " + std::to_string(n) + " packets";
        const size_t before = log.count(done);
        io->startReplay();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (log.count(done) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GT(log.count(done), before) << done;
    }

    // Waits until the Transfers View holds n top-level rows whose text is final: the end of a
    // replay completes what was left open after the last packet's dispatch.
    bool waitForTransferRows(int n)
    {
        const auto settled = [this] { return transfersModel->settledRows(transfersModel->rowCount(0)); };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (settled() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return settled() >= n;
    }

    static size_t replayQueueSize()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return replay_buffer.size();
    }
};

// The stored capture ends with an IN and its DATA0 held back: only the end of the capture
// decodes them, so they reach the models, and it shows their transaction.
TEST_F(ReplayTest, EveryStoredPacketIsDispatchedOnceAndTheEndDecodesTheRest)
{
    const std::vector<Bytes> packets
        = configure_address_3() + std::vector<Bytes> { token(PID_IN, 5, 2), data(PID_DATA0, { 1, 2 }) };
    store(packets);
    replay(packets.size());
    ASSERT_TRUE(waitForDispatched(packets.size()));
    EXPECT_EQ(dispatched.load(), packets.size()) << "the markers are no dispatch calls";
    EXPECT_EQ(packageModel->rowCount(0), static_cast<int>(packets.size()));
    EXPECT_EQ(dataModel->rowCount(0), 1) << "the held-back DATA0 on endpoint 2";
    EXPECT_EQ(parseModel->rowCount(0), 5);
    ASSERT_TRUE(waitForTransferRows(2));
    EXPECT_EQ(transferOutline(),
        (kConfigureOutline
            + std::vector<std::string> {
                "1 Transfer [05020000]", "1.0 IN Transaction [05028000]", "1.0.0 In", "1.0.1 Data0" }));
    for (const char* line : { ">>>>>>>>>>>>>>>>>>>>>sTread start!!!", "sThread->wait(1000)" })
        EXPECT_TRUE(log.contains(line)) << line;
}

// Packets waiting in the live queue are decoded after every replayed one; only they are
// recorded in the capture data file.
TEST_F(ReplayTest, ReplayPacketsOvertakeWaitingLivePackets)
{
    stopConsumer();
    const std::vector<Bytes> live = { token(PID_IN, 6, 0), handshake(PID_NAK) };
    for (size_t i = 0; i < live.size(); ++i)
        producer(live[i].data(), live[i].size(), 900000 + i);
    store(configure_address_3());
    replay(9);
    resumeConsumer();
    ASSERT_TRUE(waitForDispatched(11));

    std::vector<uint64_t> expected;
    for (uint64_t t = 1000; t <= 9000; t += 1000)
        expected.push_back(t);
    expected.push_back(900000);
    expected.push_back(900001);
    EXPECT_EQ(dispatchedTimestamps(), expected);
    const std::vector<std::string> liveOutline = { "1 IN Transaction [06001000]", "1.0 In", "1.1 Nak" };
    EXPECT_EQ(transferOutline(), kConfigureOutline + liveOutline);

    io->parser->close_data_file();
    EXPECT_EQ(read_capture_file("data/capusbdata.tavlo"),
        (std::vector<Packet> { Packet { live[0], 900000 }, Packet { live[1], 900001 } }));
}

// The first capture ends inside a control transfer whose SETUP and IN transactions are complete:
// its end shows that transfer whole, still open (nothing showed it fail). The next replay starts the decoder afresh
// (numbering from 1), and its first transfer shows only its own transactions.
TEST_F(ReplayTest, NextReplayStartsCleanAfterTheLastOneShowedWhatItLeftOpen)
{
    const std::vector<Bytes> first = { token(PID_SETUP, 3, 0), data(PID_DATA0, request(0x80, 6, 0x0100, 0, 18)),
        handshake(PID_ACK), token(PID_IN, 3, 0), handshake(PID_NAK) };
    const std::vector<std::string> firstOutline = { "0 CTRL Transfer [03000000]", "0.0 SETUP Transaction [03000800]",
        "0.0.0 Setup", "0.0.1 Data0", "0.0.2 Ack", "0.1 IN Transaction [03001000]", "0.1.0 In", "0.1.1 Nak" };
    store(first);
    replay(first.size());
    ASSERT_TRUE(waitForDispatched(first.size()));
    ASSERT_TRUE(waitForTransferRows(1));
    EXPECT_EQ(transferOutline(), firstOutline);
    std::vector<std::string> transfers = rows(transfersModel.get());
    ASSERT_FALSE(transfers.empty());
    EXPECT_NE(transfers[0].find("Package=1 ~ 5 | Duration= 4.000 us    | Dir=↑ || Standard Req=Get Descriptor | Addr=3 "
                                "| Point=0 | State=open"),
        std::string::npos)
        << transfers[0];

    resumeConsumer();
    io->stopReplay();
    store(configure_address_3());
    replay(9);
    ASSERT_TRUE(waitForDispatched(first.size() + 9));
    ASSERT_TRUE(waitForTransferRows(2));
    std::vector<std::string> second;
    for (const std::string& line : kConfigureOutline)
        second.push_back((line[0] == '0' ? "1" : line.substr(0, 1)) + line.substr(1));
    EXPECT_EQ(transferOutline(), firstOutline + second);
    transfers = rows(transfersModel.get());
    std::string secondRow;
    for (const std::string& line : transfers)
        if (line.compare(0, 2, "1 ") == 0)
            secondRow = line;
    EXPECT_NE(secondRow.find("Package=1 ~ 9"), std::string::npos) << secondRow;
}

// With the replay queue at its bound the replay waits for room; a stop ends that wait at once,
// and what the replay had queued is decoded, its held-back tail included.
TEST_F(ReplayTest, StopEndsAReplayWaitingForRoom)
{
    stopConsumer();
    set_queue_bound(4);
    std::vector<Bytes> packets;
    for (int i = 0; i < 50; ++i)
        packets = packets + std::vector<Bytes> { token(PID_IN, 5, 0), handshake(PID_NAK) };
    store(packets);
    io->startReplay();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (replayQueueSize() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(replayQueueSize(), 4u) << "start marker and three packets";

    io->stopReplay();
    EXPECT_FALSE(log.contains("sThread termination timeout!"));
    for (const char* line :
        { ">>>>>>>>>>>>>>>>>>>>>sTread quit!!!", "save_package_stop ok!!!", "replay queued 3 of 100 packets" })
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(replayQueueSize(), 5u) << "the end marker follows the last queued packet";

    set_queue_bound(kQueueBound);
    resumeConsumer();
    ASSERT_TRUE(waitForDispatched(3));
    EXPECT_EQ(dispatched.load(), 3u);
    EXPECT_EQ(packageModel->rowCount(0), 3) << "IN, NAK and the held-back IN";
    ASSERT_TRUE(waitForTransferRows(2));
    EXPECT_EQ(transferOutline(),
        (std::vector<std::string> {
            "0 IN Transaction [05001000]", "0.0 In", "0.1 Nak", "1 IN Transaction [05008008]", "1.0 In" }));
}

} // namespace
