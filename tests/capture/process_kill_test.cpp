// SPDX-License-Identifier: BSD-3-Clause
// KillProcessByName against real processes: copies of /bin/sleep started under names that
// differ only in letter case, a bystander with another name, and the calling process itself.
// Names carry this test's process id so that parallel runs never kill each other's copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "capture/process_kill.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"

extern char** environ;

namespace
{

const char kSleep[] = "/bin/sleep";

// "usb_sniff" and five digits of our pid: 14 characters, within the kernel's 15 for a name.
std::string uniqueName()
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", static_cast<int>(getpid() % 100000));
    return std::string("usb_sniff") + digits;
}

std::string withCase(std::string s, int (*change)(int))
{
    for (char& ch : s)
        ch = static_cast<char>(change(static_cast<unsigned char>(ch)));
    return s;
}

// Starts /bin/sleep through a symlink named name in the working directory; its comm is the name.
pid_t startSleepAs(const std::string& name)
{
    if (symlink(kSleep, name.c_str()) != 0)
        return -1;
    const std::string path = "./" + name;
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = { arg0, arg1, nullptr };
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

// Children already reaped: their ids may belong to someone else by now.
std::vector<pid_t> g_reaped;

// Waits for the child to end; its wait status, or -1 when it is still alive after the limit.
int waitForEnd(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            g_reaped.push_back(pid);
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool killedBySigkill(int status)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A started child is always ended and reaped, whatever the test found.
void reap(pid_t pid)
{
    if (pid <= 0 || std::find(g_reaped.begin(), g_reaped.end(), pid) != g_reaped.end())
        return;
    if (kill(pid, SIGKILL) == 0)
        waitpid(pid, nullptr, 0);
}

bool hasLine(const LogCapture& log, const std::string& line)
{
    for (const std::string& l : log.lines()) {
        if (l == line)
            return true;
    }
    return false;
}

class KillProcessByNameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access(kSleep, X_OK) != 0)
            GTEST_SKIP() << kSleep << " is needed to start named processes";
    }

    TempCwd cwd;
    LogCapture log;
};

TEST_F(KillProcessByNameTest, KillsEveryMatchInAnyLetterCaseAndSparesOthers)
{
    const std::string name = uniqueName();
    std::string mixed = name;
    mixed[0] = 'U';
    mixed[4] = 'S';
    const std::vector<std::string> matching = { name, withCase(name, ::toupper), mixed };
    std::vector<pid_t> pids;
    for (const std::string& n : matching)
        pids.push_back(startSleepAs(n));
    const pid_t bystander = startSleepAs(name + "x");
    for (pid_t pid : pids)
        ASSERT_GT(pid, 0);
    ASSERT_GT(bystander, 0);

    EXPECT_TRUE(KillProcessByName(withCase(name, ::toupper).c_str()));
    for (size_t i = 0; i < pids.size(); ++i) {
        EXPECT_TRUE(killedBySigkill(waitForEnd(pids[i]))) << matching[i];
        EXPECT_TRUE(
            log.contains("killed process " + withCase(name, ::toupper) + " (pid " + std::to_string(pids[i]) + ")"));
    }
    EXPECT_EQ(waitForEnd(bystander, std::chrono::milliseconds(0)), -1) << "the bystander was killed";
    EXPECT_TRUE(hasLine(log, "find api!!!\n"));
    for (pid_t pid : pids)
        reap(pid);
    reap(bystander);
}

// A capture program of another user is not ours to stop, whatever its name.
TEST_F(KillProcessByNameTest, SparesAnotherUsersProcessOfThatName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    const std::string name = uniqueName();
    const pid_t ours = startSleepAs(name);
    ASSERT_GT(ours, 0);
    const pid_t theirs = fork();
    ASSERT_GE(theirs, 0);
    if (theirs == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        prctl(PR_SET_NAME, name.c_str());
        pause();
        _exit(0);
    }
    // The child has become the other user once /proc says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st {
    };
    while ((stat(("/proc/" + std::to_string(theirs)).c_str(), &st) != 0 || st.st_uid != 65534)
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(st.st_uid, 65534u);

    EXPECT_TRUE(KillProcessByName(name.c_str()));
    EXPECT_TRUE(killedBySigkill(waitForEnd(ours)));
    EXPECT_EQ(waitForEnd(theirs, std::chrono::milliseconds(0)), -1) << "another user's process was killed";
    EXPECT_TRUE(log.contains("belongs to another user: left running"));
    reap(ours);
    reap(theirs);
}

TEST_F(KillProcessByNameTest, NeverKillsTheCallingProcess)
{
    const std::string name = uniqueName();
    char previous[17] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, previous), 0);
    const pid_t other = startSleepAs(withCase(name, ::toupper));
    ASSERT_GT(other, 0);
    ASSERT_EQ(prctl(PR_SET_NAME, name.c_str()), 0);

    const bool killed = KillProcessByName(name.c_str());
    prctl(PR_SET_NAME, previous);
    // Still here to check: the own process was skipped, the other copy was not.
    EXPECT_TRUE(killed);
    EXPECT_TRUE(killedBySigkill(waitForEnd(other)));
    EXPECT_FALSE(log.contains("(pid " + std::to_string(getpid()) + ")"));
    reap(other);
}

TEST_F(KillProcessByNameTest, ReportsWhenNothingMatches)
{
    EXPECT_FALSE(KillProcessByName((uniqueName() + "n").c_str()));
    EXPECT_TRUE(hasLine(log, "not find api!!!\n"));
    EXPECT_FALSE(log.contains("killed process"));
}

} // namespace
