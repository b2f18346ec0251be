// SPDX-License-Identifier: BSD-3-Clause
// The pipeline object end to end: its consumer thread (replay before live, stop while packets
// flow or while idle), records written into its own pipe, and the capture program command line
// built from the bus speed, checked with a stand-in usb_sniffer first on PATH.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "capture/interface.h"
#include "capture/pipe_reader.h"
#include "capture/procmng.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"

namespace
{

constexpr int kWaitMs = 10000; // only ever reached when something does not arrive

// What data_handler saw, in order.
class Recorder
{
public:
    interface_io::PacketObserver observer()
    {
        return [this](const unsigned char* bytes, unsigned long len, unsigned long timestamp) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_packets.push_back(Packet { std::vector<unsigned char>(bytes, bytes + len), timestamp });
            m_arrived.notify_all();
        };
    }

    // Waits until n packets have been seen; false after the limit.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_arrived.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_packets.size() >= n; });
    }

    std::vector<Packet> packets()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_packets;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Packet> m_packets;
};

class InterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<ProcManager::ProcessState>("ProcManager::ProcessState");
        drain_queues();
    }

    void TearDown() override
    {
        io.reset();
        drain_queues();
        interface_io::set_trace_speed(BusSpeed::Full);
    }

    void create() { io = std::make_unique<interface_io>(nullptr, recorder.observer()); }

    TempCwd cwd;
    LogCapture log;
    Recorder recorder;
    std::unique_ptr<interface_io> io;
};

TEST_F(InterfaceTest, ReplayPacketsOvertakeLiveOnes)
{
    // Both queues hold packets before the consumer takes its first.
    for (int i = 1; i <= 3; ++i) {
        producer(("L" + std::to_string(i)).c_str(), 2, static_cast<unsigned long>(i));
        replay_producer(("R" + std::to_string(i)).c_str(), 2, static_cast<unsigned long>(10 * i));
    }
    create();
    EXPECT_EQ(interfaceApi, io.get());
    ASSERT_TRUE(recorder.waitFor(6));
    EXPECT_EQ(recorder.packets(),
        std::vector<Packet>({ make_packet("R1", 10), make_packet("R2", 20), make_packet("R3", 30), make_packet("L1", 1),
            make_packet("L2", 2), make_packet("L3", 3) }));
    EXPECT_TRUE(log.waitFor(">>>data_handler packets: 6"));
    EXPECT_TRUE(log.contains("interface start"));
    EXPECT_TRUE(log.contains(">>>>run!!!"));
}

// The consumer dispatches packets up to its working size and drops longer ones with a log line;
// either way the entry leaves its queue and the packets behind it go on.
TEST_F(InterfaceTest, DispatchesPacketsUpToTheWorkingSizeAndDropsLongerOnes)
{
    const size_t lens[] = { 0, 1, 4096, 4097, 9000, 2 };
    std::vector<Packet> kept;
    for (size_t i = 0; i < sizeof lens / sizeof lens[0]; ++i) {
        std::vector<unsigned char> bytes(lens[i]);
        for (size_t j = 0; j < lens[i]; ++j)
            bytes[j] = static_cast<unsigned char>(j * 7 + i);
        producer(bytes.data(), lens[i], 40 + i);
        if (lens[i] <= kConsumerBufferSize)
            kept.push_back(Packet { bytes, 40 + i });
    }
    create();
    ASSERT_TRUE(recorder.waitFor(kept.size()));
    EXPECT_EQ(recorder.packets(), kept);
    for (const size_t len : { 4097, 9000 })
        EXPECT_EQ(
            log.count("packet dropped: " + std::to_string(len) + " bytes exceed the 4096-byte working buffer"), 1u);
}

TEST_F(InterfaceTest, DecodesRecordsWrittenIntoItsPipe)
{
    std::string key, error;
    ASSERT_TRUE(load_stream_key(key, error)) << error;
    create();
    struct stat st {
    };
    ASSERT_EQ(stat(kPipeName, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const std::vector<Packet> sent = { make_packet(std::string("\xA5\x10\x58", 3), 0x100000001ull),
        make_packet(std::string("\x69\x82\x18", 3), 0x100000002ull), make_packet("\x5A", 0x100000003ull) };
    std::string stream;
    for (const Packet& p : sent)
        stream += good_record(p, key.c_str());
    const int fd = open_pipe_writer();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, stream));
    close(fd);
    ASSERT_TRUE(recorder.waitFor(sent.size()));
    EXPECT_EQ(recorder.packets(), sent);
    EXPECT_EQ(recordFlag.load(), 1) << "live packets are to be recorded";
}

TEST_F(InterfaceTest, StopThreadWhileFlowingEndsAfterThePacketInProgress)
{
    create();
    std::atomic<bool> feeding { true };
    std::thread feeder([&] {
        unsigned long n = 0;
        while (feeding)
            producer("\xC3\x00\x00", 3, n++);
    });
    ASSERT_TRUE(recorder.waitFor(1000));
    // The feeder goes on while the consumer stops: a consumer that only looked at the request
    // once the queues ran dry would never leave.
    io->stopThread();
    EXPECT_TRUE(io->wait(kWaitMs)) << "the consumer did not leave its loop";
    feeding = false;
    feeder.join();
    EXPECT_TRUE(log.contains("consumer exit!!!"));
    EXPECT_FALSE(io->stopRequest.load());
}

TEST_F(InterfaceTest, StopThreadWhileIdleWakesTheConsumer)
{
    create();
    ASSERT_TRUE(log.waitFor(">>>>run!!!"));
    io->stopThread();
    EXPECT_TRUE(io->wait(kWaitMs)) << "an idle consumer stayed blocked";
    EXPECT_TRUE(log.contains("consumer exit!!!"));
    EXPECT_TRUE(recorder.packets().empty());
}

TEST_F(InterfaceTest, DestructorKillsTheCaptureProgramAndEndsTheConsumer)
{
    create();
    ASSERT_TRUE(log.waitFor(">>>>run!!!"));
    io.reset();
    EXPECT_EQ(interfaceApi, nullptr);
    for (const char* line :
        { "WorkerThread destructor - stopping thread", "stopping the capture program: sending SIGKILL...",
            "cannot send signal 9: no process is running", "capture program: signal 9 not sent", "consumer exit!!!" })
        EXPECT_TRUE(log.contains(line)) << line;
}

// A stand-in usb_sniffer first on PATH, which runs the given shell body.
class FakeSnifferTest : public InterfaceTest
{
protected:
    void install(const std::string& body)
    {
        ASSERT_EQ(mkdir("bin", 0755), 0);
        std::ofstream script("bin/usb_sniffer");
        script << "#!/bin/sh\n" << body << "\n";
        script.close();
        ASSERT_EQ(chmod("bin/usb_sniffer", 0755), 0);
        const char* path = std::getenv("PATH");
        m_oldPath = path != nullptr ? path : "";
        setenv("PATH", (cwd.path() + "/bin:" + m_oldPath).c_str(), 1);
    }

    void TearDown() override
    {
        InterfaceTest::TearDown();
        if (!m_oldPath.empty())
            setenv("PATH", m_oldPath.c_str(), 1);
    }

    std::string m_oldPath;
};

struct SpeedCase {
    BusSpeed speed;
    const char* code;
};

void PrintTo(const SpeedCase& c, std::ostream* os)
{
    *os << int(c.speed);
}

class StartTraceTest : public FakeSnifferTest, public ::testing::WithParamInterface<SpeedCase>
{
};

TEST_P(StartTraceTest, StartsTheCaptureProgramWithTheSpeedCodeAndPipe)
{
    const SpeedCase& c = GetParam();
    install("printf '%s\\n' \"$@\" > args.txt");
    create();
    QSignalSpy programStopped(io.get(), &interface_io::captureProgramStopped);
    QSignalSpy finished(io->procMng, &ProcManager::processStopped);
    interface_io::set_trace_speed(c.speed);
    EXPECT_TRUE(io->startTrace().isEmpty());
    ASSERT_TRUE(finished.wait(kWaitMs));
    std::ifstream args("args.txt");
    std::stringstream text;
    text << args.rdbuf();
    // The pipe's absolute path: the capture program finds it whatever its working directory.
    EXPECT_EQ(text.str(), std::string("-s\n") + c.code + "\n-c\n-f\n" + capture_pipe_absolute_path() + "\n");
    EXPECT_EQ(programStopped.count(), 1);
    EXPECT_TRUE(log.contains("capture program state: running"));
    EXPECT_TRUE(log.contains("capture program state: not running"));
}

INSTANTIATE_TEST_SUITE_P(Speeds, StartTraceTest,
    ::testing::Values(SpeedCase { BusSpeed::Low, "ls" }, SpeedCase { BusSpeed::Full, "fs" },
        SpeedCase { BusSpeed::High, "hs" }, SpeedCase { BusSpeed::Unknown, "" }));

TEST_F(FakeSnifferTest, StopTraceKillsTheRunningCaptureProgram)
{
    install(": > started; exec sleep 30");
    create();
    QSignalSpy programStopped(io.get(), &interface_io::captureProgramStopped);
    QSignalSpy started(io->procMng, &ProcManager::processStarted);
    io->startTrace();
    ASSERT_TRUE(started.wait(kWaitMs));
    io->startTrace();
    EXPECT_EQ(log.count("cannot start usb_sniffer while a process is already running or starting"), 1u);
    io->stopTrace();
    EXPECT_TRUE(log.contains("stopping the capture program: sending SIGKILL..."));
    EXPECT_TRUE(log.contains("capture program: signal 9 sent"));
    ASSERT_TRUE(programStopped.count() > 0 || programStopped.wait(kWaitMs));
    EXPECT_EQ(io->procMng->processState(), ProcManager::NotRunning);
}

} // namespace
