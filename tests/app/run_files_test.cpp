// SPDX-License-Identifier: BSD-3-Clause
// The quillon program keeps its run files out of the working directory: the pipe in the
// runtime folder, the row files under the cache folder (or --data-dir), both removed when it
// ends by SIGTERM, SIGINT or SIGHUP, and those of a killed run removed at the next start; a
// folder that cannot be made is named with the reason.
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/file_replace.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"

namespace fs = std::filesystem;

namespace
{

std::string quillon_program()
{
    return build_dir() + "/app/quillon";
}

// Every path under folder, for comparing what a run left.
std::set<std::string> tree(const std::string& folder)
{
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
        paths.insert(it->path().string());
    return paths;
}

// Names in folder that begin with prefix.
size_t entries_with(const std::string& folder, const std::string& prefix)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        n += entry.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

class RunFilesTest : public ::testing::Test
{
protected:
    std::string cache() const { return cwd.xdgPath() + "/cache/quillon"; }
    std::string runtime() const { return cwd.xdgPath() + "/runtime/quillon"; }
    // Starts quillon in folder with the test's XDG folders; waits until its window is up.
    void start(QProcess& quillon, const std::string& folder, const QStringList& args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(cwd.xdgPath() + "/config"));
        quillon.setProcessEnvironment(env);
        quillon.setWorkingDirectory(QString::fromStdString(folder));
        quillon.setProcessChannelMode(QProcess::MergedChannels);
        quillon.start(QString::fromStdString(quillon_program()), args);
        ASSERT_TRUE(quillon.waitForStarted(20000));
    }
    // True once a run folder holding row files and a pipe folder holding the pipe exist.
    bool run_folders_made(const std::string& dataParent)
    {
        return wait_until(
            [&] {
                for (const auto& entry : fs::directory_iterator(dataParent, ignored)) {
                    if (entry.path().filename().string().rfind("run-", 0) == 0
                        && fs::exists(entry.path() / "capusbdata.tavlo"))
                        for (const auto& pipe : fs::directory_iterator(runtime(), ignored))
                            if (fs::is_fifo(pipe.path() / "usbrawdata.tavlo"))
                                return true;
                }
                return false;
            },
            30000);
    }

    TempCwd cwd;
    std::error_code ignored;
};

} // namespace

TEST_F(RunFilesTest, AReadOnlyWorkingDirectoryIsLeftAsItWasAndEveryEndRemovesTheRunFolders)
{
    fs::create_directory("work");
    std::ofstream("work/data") << "a file of the user's that is called data";
    ASSERT_EQ(chmod("work", 0555), 0);
    const std::set<std::string> before = tree(cwd.path() + "/work");
    for (const int signal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal));
        QProcess quillon;
        start(quillon, cwd.path() + "/work");
        ASSERT_TRUE(run_folders_made(cache())) << quillon.readAll().toStdString();
        kill(static_cast<pid_t>(quillon.processId()), signal);
        ASSERT_TRUE(quillon.waitForFinished(20000));
        EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit) << "ended by the signal, not by the window";
        EXPECT_EQ(entries_with(cache(), "run-"), 0u) << "the run folder stayed";
        EXPECT_EQ(entries_with(runtime(), "window-"), 0u) << "the pipe folder stayed";
        EXPECT_EQ(tree(cwd.path() + "/work"), before) << "the working directory changed";
    }
    chmod("work", 0755);
}

TEST_F(RunFilesTest, TheFoldersOfAKilledRunAreRemovedAtTheNextStartAndDataDirIsHonoured)
{
    // What a killed run leaves: folders whose owner file nobody holds locked.
    fs::create_directories(cache() + "/run-1-killed");
    std::ofstream(cache() + "/run-1-killed/owner") << "1\n";
    std::ofstream(cache() + "/run-1-killed/capusbdata.tavlo") << "old";
    fs::create_directories(runtime() + "/window-1-killed");
    std::ofstream(runtime() + "/window-1-killed/owner") << "1\n";
    // A folder of a run that is still going: its owner file is locked.
    fs::create_directories(cache() + "/run-2-alive");
    const int held = open((cache() + "/run-2-alive/owner").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    QProcess quillon;
    const std::string chosen = cwd.path() + "/chosen";
    start(quillon, cwd.path(), { QStringLiteral("--data-dir"), QString::fromStdString(chosen) });
    ASSERT_TRUE(run_folders_made(chosen)) << quillon.readAll().toStdString();
    EXPECT_EQ(entries_with(cache(), "run-"), 2u) << "--data-dir was not honoured, or the default was swept";
    EXPECT_FALSE(fs::exists(runtime() + "/window-1-killed")) << "the killed run's pipe folder stayed";
    quillon.terminate();
    ASSERT_TRUE(quillon.waitForFinished(20000));
    EXPECT_EQ(entries_with(chosen, "run-"), 0u);

    QProcess again;
    start(again, cwd.path());
    ASSERT_TRUE(run_folders_made(cache())) << again.readAll().toStdString();
    EXPECT_FALSE(fs::exists(cache() + "/run-1-killed")) << "the killed run's folder stayed";
    EXPECT_TRUE(fs::exists(cache() + "/run-2-alive")) << "a running run's folder was removed";
    again.terminate();
    ASSERT_TRUE(again.waitForFinished(20000));
    close(held);
}

TEST_F(RunFilesTest, AFolderThatCannotBeMadeIsNamedWithTheReason)
{
    // The cache folder's place is taken by a file.
    fs::create_directories(cwd.xdgPath() + "/cache");
    std::ofstream(cache()) << "not a folder";
    QProcess quillon;
    start(quillon, cwd.path());
    // The same text is shown in a dialog, which waits for the user; the line comes first.
    std::string out;
    const bool told = wait_until(
        [&] {
            out += quillon.readAll().toStdString();
            return out.find("it is not a folder") != std::string::npos;
        },
        20000);
    EXPECT_TRUE(told) << out;
    EXPECT_NE(out.find("the folder for the row files cannot be made: " + cache()), std::string::npos) << out;
    quillon.kill();
    quillon.waitForFinished(20000);
    EXPECT_EQ(entries_with(runtime(), "window-"), 0u) << "the pipe folder of the failed start stayed";
}

// A start prints no debug lines unless asked for (--verbose, QT_LOGGING_RULES), and never the
// warnings of slots without a signal.
TEST_F(RunFilesTest, AStartIsQuietUnlessAskedToTalk)
{
    struct Case {
        const char* what;
        QStringList args;
        const char* rules; // QT_LOGGING_RULES, or null
        bool talks;
    };
    const Case cases[] = {
        { "by default", {}, nullptr, false },
        { "with --verbose", { QStringLiteral("--verbose") }, nullptr, true },
        { "with QT_LOGGING_RULES", {}, "default.debug=true", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rules != nullptr)
            qputenv("QT_LOGGING_RULES", c.rules);
        QProcess quillon;
        start(quillon, cwd.path(), c.args);
        qunsetenv("QT_LOGGING_RULES");
        ASSERT_TRUE(run_folders_made(cache()));
        quillon.terminate();
        ASSERT_TRUE(quillon.waitForFinished(20000));
        const std::string out = quillon.readAll().toStdString();
        EXPECT_EQ(out.find("connectSlotsByName"), std::string::npos) << out;
        EXPECT_EQ(out.find(">>>dataParse start") != std::string::npos, c.talks) << out;
        if (!c.talks) {
            EXPECT_EQ(out.find("not find api"), std::string::npos) << out;
            EXPECT_EQ(out.find("code is :"), std::string::npos) << out;
        }
    }
}

namespace
{

// Leaves what a Save or a convert killed while writing leaves: a registered temporary file
// beside name. Returns its path.
std::string leave_a_killed_writers_file(const std::string& name)
{
    int ready[2];
    if (pipe(ready) != 0)
        return std::string();
    const pid_t child = fork();
    if (child == 0) {
        FileReplacement r;
        std::string error;
        if (!file_replace_begin(r, name, error))
            _exit(1);
        const std::string text = r.fr_temp + "\n";
        if (write(ready[1], text.data(), text.size()) < 0)
            _exit(1);
        pause();
        _exit(0);
    }
    char buffer[4096];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    close(ready[0]);
    close(ready[1]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return n > 1 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

} // namespace

// The temporary file of a Save or Export killed while writing is removed by the next start of
// the window, that of a convert or capture -w by the next start of quillon-cli.
TEST_F(RunFilesTest, TheNextStartRemovesTheTemporaryFileOfAKilledWriter)
{
    std::ofstream("saved.tavlo") << "earlier";
    const std::string forWindow = leave_a_killed_writers_file(cwd.path() + "/saved.tavlo");
    ASSERT_TRUE(fs::exists(forWindow)) << "no temporary file was left: the test shows nothing";
    QProcess quillon;
    start(quillon, cwd.path());
    ASSERT_TRUE(run_folders_made(cache()));
    EXPECT_FALSE(fs::exists(forWindow)) << "the window's start left it";
    quillon.terminate();
    ASSERT_TRUE(quillon.waitForFinished(20000));

    const std::string forCli = leave_a_killed_writers_file(cwd.path() + "/out.pcap");
    ASSERT_TRUE(fs::exists(forCli));
    QProcess cli;
    cli.start(QString::fromStdString(build_dir() + "/cli/quillon-cli"), { QStringLiteral("--version") });
    ASSERT_TRUE(cli.waitForFinished(20000));
    // --version ends before any command runs; a command cleans up.
    EXPECT_TRUE(fs::exists(forCli));
    cli.start(QString::fromStdString(build_dir() + "/cli/quillon-cli"),
        { QStringLiteral("decode"), QString::fromStdString(cwd.path() + "/missing.pcap") });
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_FALSE(fs::exists(forCli)) << "quillon-cli's start left it";
    std::ifstream saved("saved.tavlo");
    std::string earlier;
    std::getline(saved, earlier);
    EXPECT_EQ(earlier, "earlier") << "the earlier file was touched";
}
