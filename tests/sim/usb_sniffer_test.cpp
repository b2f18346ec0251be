// SPDX-License-Identifier: BSD-3-Clause
// usb_sniffer as the analyser runs it: a child process writing into a named pipe. The records
// read back must be the generator's packets, descrambled with the stream key; bad command
// lines, bad keys and unopenable pipes get their exit statuses; SIGTERM ends a run cleanly.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture/stream_format.h"
#include "decoder/packet_check.h"
#include "sim/traffic.h"
#include "tests/sim/stream_records.h"
#include "tests/support/temp_cwd.h"

namespace
{

std::string snifferPath()
{
    return std::string(QUILLON_BUILD_DIR) + "/sim/usb_sniffer";
}

struct Child {
    pid_t pid = -1;
    int out = -1; // stdout and stderr together
};

// Starts usb_sniffer with args; env entries "NAME=value" are set, "NAME" alone is removed.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> argv;
        std::string path = snifferPath();
        argv.push_back(path.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    return { pid, fds[0] };
}

std::string readAll(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

// Exit status of the child; a child that hangs is killed and reported as -1, so a broken
// program fails the test instead of stalling the suite.
int waitExit(pid_t pid, int deadlineSeconds = 20)
{
    for (int i = 0; i < deadlineSeconds * 100; ++i) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Waits until the child has installed its handler for sig (SigCgt in /proc), so that a signal
// sent next is caught rather than killing a program still starting up.
bool waitForHandler(pid_t pid, int sig)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 1000; ++i) {
        if (FILE* f = fopen(path.c_str(), "r")) {
            char line[256];
            unsigned long long caught = 0;
            while (fgets(line, sizeof line, f) != nullptr) {
                if (std::strncmp(line, "SigCgt:", 7) == 0)
                    caught = std::strtoull(line + 7, nullptr, 16);
            }
            fclose(f);
            if (caught & (1ull << (sig - 1)))
                return true;
        }
        usleep(10000);
    }
    return false;
}

std::vector<uint8_t> readStream(int fd)
{
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Runs usb_sniffer with args and env (as spawn takes them) until it ends by itself; the bytes it
// wrote into the pipe. Records a failure when it cannot start or does not exit with status 0.
std::vector<uint8_t> runToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    Child child = spawn(args, env);
    if (child.pid <= 0) {
        ADD_FAILURE() << "usb_sniffer did not start";
        return {};
    }
    const int fd = open("pipe", O_RDONLY);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    const std::vector<uint8_t> stream = fd >= 0 ? readStream(fd) : std::vector<uint8_t> {};
    if (fd >= 0)
        close(fd);
    const std::string output = readAll(child.out);
    EXPECT_EQ(waitExit(child.pid), 0) << output;
    return stream;
}

std::string streamKey()
{
    std::string key, error;
    EXPECT_TRUE(load_stream_key(key, error)) << error;
    return key;
}

class UsbSnifferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access(snifferPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "usb_sniffer is not built at " << snifferPath();
        unsetenv("QUILLON_STREAM_KEY");
        ASSERT_EQ(mkfifo("pipe", 0666), 0) << std::strerror(errno);
    }

    TempCwd m_cwd;
};

TEST_F(UsbSnifferTest, WritesTheGeneratorsPacketsAsRecords)
{
    struct Case {
        std::vector<std::string> args;
        Scenario scenario;
        Speed speed;
        uint64_t seed;
        size_t count;
    };
    const Case cases[] = {
        { { "-s", "fs", "-c", "-f", "pipe", "--scenario", "enum", "--count", "600", "--rate", "max" }, Scenario::Enum,
            Speed::Full, 1, 600 },
        { { "-s", "hs", "-c", "-f", "pipe", "--seed", "5", "--count", "20000", "--rate", "max" }, Scenario::Mixed,
            Speed::High, 5, 20000 },
        { { "-s", "ls", "-f", "pipe", "--scenario", "mouse", "--count", "40", "--rate", "4000" }, Scenario::Mouse,
            Speed::Low, 1, 40 },
    };
    const std::string key = streamKey();
    auto e = std::make_unique<SimEvent>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + scenario_name(c.scenario));
        const auto stream = runToEnd(c.args);

        const auto parsed = streamrecords::parse(stream, key);
        EXPECT_EQ(parsed.skippedBytes, 0u);
        EXPECT_EQ(parsed.rejected, 0u);
        ASSERT_EQ(parsed.records.size(), c.count);
        TrafficGenerator gen(c.scenario, c.speed, c.seed);
        for (size_t i = 0; i < c.count; ++i) {
            ASSERT_TRUE(gen.next(*e));
            const auto& r = parsed.records[i];
            ASSERT_EQ(r.ts, e->timestamp_ns) << "record " << i;
            ASSERT_EQ(r.packet, std::vector<uint8_t>(e->bytes, e->bytes + e->len)) << "record " << i;
            if (e->damage == SimDamage::None) {
                ASSERT_NE(usb_data_check(r.packet.data(), static_cast<int>(r.packet.size())), 0) << "record " << i;
            }
        }
    }
}

TEST_F(UsbSnifferTest, AnotherStreamKeyScramblesTheHeaders)
{
    const auto stream = runToEnd({ "-s", "fs", "-f", "pipe", "--scenario", "enum", "--count", "50", "--rate", "max" },
        { "QUILLON_STREAM_KEY=ABCDEFGHIJKL" });
    EXPECT_EQ(streamrecords::parse(stream, "ABCDEFGHIJKL").records.size(), 50u);
    EXPECT_EQ(streamrecords::parse(stream, streamKey()).records.size(), 0u) << "the default key must not fit";
}

TEST_F(UsbSnifferTest, NoiseDamagesTheFramingButRecordsStillComeThrough)
{
    const auto stream
        = runToEnd({ "-s", "fs", "-f", "pipe", "--scenario", "noise", "--count", "30000", "--rate", "max" });
    const auto parsed = streamrecords::parse(stream, streamKey());
    EXPECT_GT(parsed.skippedBytes, 0u) << "garbage between records";
    EXPECT_GT(parsed.records.size(), 29000u);
    EXPECT_LE(parsed.records.size(), 30000u);
}

TEST_F(UsbSnifferTest, SigtermEndsARealtimeRunWithWholeRecords)
{
    Child child = spawn({ "-s", "hs", "-c", "-f", "pipe" });
    ASSERT_GT(child.pid, 0);
    const int fd = open("pipe", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> stream;
    uint8_t buf[4096];
    while (stream.size() < 20000) {
        const ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0) << "the capture ended on its own";
        stream.insert(stream.end(), buf, buf + n);
    }
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    const auto rest = readStream(fd);
    close(fd);
    stream.insert(stream.end(), rest.begin(), rest.end());
    const std::string output = readAll(child.out);
    EXPECT_EQ(waitExit(child.pid, 10), 0) << output;
    const auto parsed = streamrecords::parse(stream, streamKey());
    EXPECT_EQ(parsed.skippedBytes, 0u) << "half a record was left in the pipe";
    EXPECT_EQ(parsed.rejected, 0u);
    ASSERT_GT(parsed.records.size(), 100u);
    EXPECT_GT(parsed.records.back().ts, parsed.records.front().ts);
}

TEST_F(UsbSnifferTest, SignalWhileWaitingForAReaderEndsCleanly)
{
    Child child = spawn({ "-s", "fs", "-f", "pipe" });
    ASSERT_GT(child.pid, 0);
    // Nobody opens the pipe for reading, so the program waits in open(); SIGINT must end it.
    ASSERT_TRUE(waitForHandler(child.pid, SIGINT));
    ASSERT_EQ(kill(child.pid, SIGINT), 0);
    readAll(child.out);
    EXPECT_EQ(waitExit(child.pid, 10), 0);
}

TEST_F(UsbSnifferTest, ExitStatusesOfBadStarts)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* mentions;
    };
    const Case cases[] = {
        { { "-s", "xx", "-f", "pipe" }, {}, 2, "usage" },
        { { "-s", "fs", "-f", "pipe", "--bogus" }, {}, 2, "--bogus" },
        { {}, {}, 2, "missing -s" },
        { { "-s", "ls", "-f", "pipe", "--scenario", "storage" }, {}, 2, "low speed" },
        { { "-s", "fs", "-f", "pipe" }, { "QUILLON_STREAM_KEY=short" }, 2, "12 characters" },
        { { "-s", "fs", "-f", "no/such/dir/pipe" }, {}, 1, "no/such/dir/pipe" },
        { { "--help" }, {}, 0, "--scenario" },
    };
    for (const Case& c : cases) {
        Child child = spawn(c.args, c.env);
        ASSERT_GT(child.pid, 0);
        const std::string output = readAll(child.out);
        EXPECT_EQ(waitExit(child.pid), c.status) << output;
        EXPECT_NE(output.find(c.mentions), std::string::npos) << output;
    }
}

} // namespace
