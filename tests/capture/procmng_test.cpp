// SPDX-License-Identifier: BSD-3-Clause
// ProcManager against real children: start, refused double start, kill, graceful and forced
// stop, restart, signals by name, a missing program, and the destructor's clean-up.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "capture/procmng.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"

namespace
{

constexpr int kWaitMs = 10000; // only ever reached when a report does not arrive

using State = ProcManager::ProcessState;

std::vector<State> states(const QSignalSpy& spy)
{
    std::vector<State> out;
    for (const QList<QVariant>& args : spy)
        out.push_back(args.at(0).value<State>());
    return out;
}

// The state letter of /proc/<pid>/stat ('T' while stopped), or '?' when it cannot be read.
char procState(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return '?';
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

bool waitForProcState(qint64 pid, bool stopped)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while ((procState(pid) == 'T') != stopped) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ProcManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<ProcManager::ProcessState>("ProcManager::ProcessState");
        if (access("/bin/sleep", X_OK) != 0 || access("/bin/sh", X_OK) != 0)
            GTEST_SKIP() << "/bin/sleep and /bin/sh are needed as children";
    }

    // Starts /bin/sleep 30 and waits until it runs.
    void startSleep(ProcManager& m, QSignalSpy& started)
    {
        m.start("/bin/sleep", { "30" });
        ASSERT_TRUE(started.count() > 0 || started.wait(kWaitMs)) << "sleep did not start";
        ASSERT_EQ(m.processState(), ProcManager::Running);
    }

    LogCapture log;
};

TEST_F(ProcManagerTest, StartsRefusesASecondStartAndReportsTheKill)
{
    ProcManager m;
    QSignalSpy stateSpy(&m, &ProcManager::processStateChanged);
    QSignalSpy started(&m, &ProcManager::processStarted);
    QSignalSpy stopped(&m, &ProcManager::processStopped);
    QSignalSpy errors(&m, &ProcManager::processError);
    QSignalSpy sent(&m, &ProcManager::signalSent);

    m.start("/bin/sleep", { "30" });
    EXPECT_EQ(m.processState(), ProcManager::Starting);
    EXPECT_EQ(m.processId(), 0);
    ASSERT_TRUE(started.wait(kWaitMs));
    EXPECT_TRUE(m.isRunning());
    const qint64 pid = m.processId();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(log.contains("/bin/sleep started, pid " + std::to_string(pid)));

    m.start("/bin/sleep", { "31" });
    EXPECT_EQ(log.count("cannot start /bin/sleep while a process is already running or starting"), 1u);
    EXPECT_EQ(m.processId(), pid);
    EXPECT_EQ(stateSpy.count(), 2) << "a refused start must not report a state";

    EXPECT_TRUE(m.sendKill());
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toInt(), SIGKILL);
    EXPECT_TRUE(sent.at(0).at(1).toBool());
    EXPECT_TRUE(log.contains("sending signal 9 to pid " + std::to_string(pid)));
    EXPECT_TRUE(log.contains("signal 9 sent to pid " + std::to_string(pid)));
    ASSERT_TRUE(stopped.wait(kWaitMs));
    EXPECT_EQ(m.processState(), ProcManager::NotRunning);
    EXPECT_EQ(
        states(stateSpy), std::vector<State>({ ProcManager::Starting, ProcManager::Running, ProcManager::NotRunning }));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("crashed: "));
    EXPECT_TRUE(log.contains("/bin/sleep ended: exit code "));
    EXPECT_TRUE(log.contains(", crash exit"));
}

TEST_F(ProcManagerTest, MissingProgramFailsToStartAndEndsNotRunning)
{
    ProcManager m;
    QSignalSpy stateSpy(&m, &ProcManager::processStateChanged);
    QSignalSpy errors(&m, &ProcManager::processError);
    m.start("quillon-no-such-program");
    ASSERT_TRUE(errors.count() > 0 || errors.wait(kWaitMs));
    const QString message = errors.at(0).at(0).toString();
    EXPECT_TRUE(message.startsWith("failed to start: ")) << message.toStdString();
    EXPECT_GT(message.size(), QString("failed to start: ").size()) << "the error string is missing";
    EXPECT_TRUE(log.contains(message.toStdString()));
    EXPECT_EQ(states(stateSpy), std::vector<State>({ ProcManager::Starting, ProcManager::NotRunning }));
    EXPECT_FALSE(m.isRunning());
}

struct StopCase {
    const char* name;
    QString program;
    QStringList arguments;
    bool escalates; // the child ignores SIGTERM, so stop() must kill it
    const char* readyFile; // the child creates it once it ignores SIGTERM; null: ready at start
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcManagerStopTest : public ProcManagerTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(ProcManagerStopTest, StopEndsTheChildAndKillsItWhenTerminateIsIgnored)
{
    const StopCase& c = GetParam();
    TempCwd cwd;
    ProcManager m;
    QSignalSpy stateSpy(&m, &ProcManager::processStateChanged);
    QSignalSpy started(&m, &ProcManager::processStarted);
    m.start(c.program, c.arguments);
    ASSERT_TRUE(started.wait(kWaitMs));
    if (c.readyFile != nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (access(c.readyFile, F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(access(c.readyFile, F_OK), 0) << "the child never got ready";
    }
    m.stop();
    EXPECT_EQ(m.processState(), ProcManager::NotRunning);
    EXPECT_EQ(states(stateSpy),
        std::vector<State>(
            { ProcManager::Starting, ProcManager::Running, ProcManager::Stopping, ProcManager::NotRunning }));
    EXPECT_TRUE(log.contains("stopping " + c.program.toStdString() + " (pid "));
    EXPECT_EQ(
        log.contains(c.program.toStdString() + " did not end within 3000 ms of SIGTERM: sending SIGKILL"), c.escalates);
}

INSTANTIATE_TEST_SUITE_P(Children, ProcManagerStopTest,
    ::testing::Values(StopCase { "ends_on_terminate", "/bin/sleep", { "30" }, false, nullptr },
        StopCase { "ignores_terminate", "/bin/sh", { "-c", "trap '' TERM; : > ready; while :; do sleep 0.05; done" },
            true, "ready" }),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(ProcManagerTest, StopAndSignalsWithoutChildAreRefused)
{
    ProcManager m;
    QSignalSpy stateSpy(&m, &ProcManager::processStateChanged);
    QSignalSpy sent(&m, &ProcManager::signalSent);
    m.stop();
    EXPECT_TRUE(log.contains("stop: no process is running"));
    EXPECT_FALSE(m.sendKill());
    EXPECT_TRUE(log.contains("cannot send signal 9: no process is running"));
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toInt(), SIGKILL);
    EXPECT_FALSE(sent.at(0).at(1).toBool());
    EXPECT_EQ(stateSpy.count(), 0);
}

TEST_F(ProcManagerTest, SignalShortcutsSendTheirSignals)
{
    struct Case {
        bool (ProcManager::*send)();
        int signal;
    };
    const Case ending[] = { { &ProcManager::sendInterrupt, SIGINT }, { &ProcManager::sendTerminate, SIGTERM },
        { &ProcManager::sendHangup, SIGHUP }, { &ProcManager::sendKill, SIGKILL } };
    for (const Case& c : ending) {
        SCOPED_TRACE(c.signal);
        ProcManager m;
        QSignalSpy started(&m, &ProcManager::processStarted);
        QSignalSpy finished(&m, &ProcManager::processStopped);
        QSignalSpy sent(&m, &ProcManager::signalSent);
        startSleep(m, started);
        EXPECT_TRUE((m.*c.send)());
        ASSERT_TRUE(finished.wait(kWaitMs));
        ASSERT_EQ(sent.count(), 1);
        EXPECT_EQ(sent.at(0).at(0).toInt(), c.signal);
        EXPECT_TRUE(log.contains("sending signal " + std::to_string(c.signal) + " to pid "));
    }

    // SIGSTOP and SIGCONT suspend and resume the child without ending it.
    ProcManager m;
    QSignalSpy started(&m, &ProcManager::processStarted);
    startSleep(m, started);
    const qint64 pid = m.processId();
    EXPECT_TRUE(m.sendStop());
    EXPECT_TRUE(waitForProcState(pid, true));
    EXPECT_TRUE(m.sendContinue());
    EXPECT_TRUE(waitForProcState(pid, false));
    EXPECT_TRUE(m.isRunning());
}

TEST_F(ProcManagerTest, RestartRunsTheSameProgramAgain)
{
    ProcManager m;
    QSignalSpy started(&m, &ProcManager::processStarted);
    startSleep(m, started);
    const qint64 first = m.processId();
    m.restart();
    EXPECT_TRUE(log.contains("restart: stopping /bin/sleep first..."));
    ASSERT_TRUE(started.count() > 1 || started.wait(kWaitMs));
    EXPECT_EQ(m.processState(), ProcManager::Running);
    EXPECT_NE(m.processId(), first);
    EXPECT_EQ(kill(static_cast<pid_t>(first), 0), -1) << "the first child still runs";
}

TEST_F(ProcManagerTest, DestructorEndsARunningChild)
{
    auto* m = new ProcManager();
    QSignalSpy started(m, &ProcManager::processStarted);
    startSleep(*m, started);
    const pid_t pid = static_cast<pid_t>(m->processId());
    delete m;
    EXPECT_TRUE(log.contains("process manager destroyed while /bin/sleep runs: stopping it..."));
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
