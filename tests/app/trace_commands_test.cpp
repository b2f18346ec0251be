// SPDX-License-Identifier: BSD-3-Clause
// Start Trace, the Trace Config dialog and Stop Trace, driven through the window's actions
// with a stand-in usb_sniffer on PATH; the window's reaction to the capture program ending;
// status messages from another thread; Exit and About; stray capture programs at start.
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "app/mainwindow.h"
#include "build_config.h"
#include "capture/interface.h"
#include "capture/pipe_reader.h"
#include "capture/process_kill.h"
#include "capture/procmng.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"

namespace
{

class TraceCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override { window = std::make_unique<MainWindow>(); }
    void TearDown() override { window->close(); }

    QAction* start() { return named_child<QAction>(window.get(), "action_start"); }
    QAction* stop() { return named_child<QAction>(window.get(), "action_stop"); }
    std::string fake_folder() const { return cwd.path() + "/fake"; }

    // Chooses the speed entry in the Trace Config dialog that Start Trace opens, then presses
    // OK (accept) or Cancel; records what the dialog and the actions looked like meanwhile.
    void start_trace(int speedIndex, bool accept)
    {
        on_next_modal([this, speedIndex, accept](QWidget* dialog) {
            seenTitle = dialog->windowTitle().toStdString();
            seenActions = { start()->isEnabled(), stop()->isEnabled() };
            auto* speed = named_child<QComboBox>(dialog, "cb_speed");
            auto* buttons = named_child<QDialogButtonBox>(dialog, "buttonBox");
            if (speed == nullptr || buttons == nullptr)
                return;
            seenSpeedIndex = speed->currentIndex();
            speed->setCurrentIndex(speedIndex);
            buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        start()->trigger();
    }

    bool capture_program_in(ProcManager::ProcessState state)
    {
        return wait_until([state] { return interfaceApi->procMng->processState() == state; });
    }

    TempCwd cwd; // the window makes its pipe here, and usb_sniffer runs here
    std::unique_ptr<MainWindow> window;
    std::string seenTitle;
    std::pair<bool, bool> seenActions { true, false }; // Start, Stop enabled while the dialog was open
    int seenSpeedIndex = -1;
};

} // namespace

TEST_F(TraceCommandsTest, CancelStartsNothingAndRestoresTheActions)
{
    FakeCaptureProgram fake(fake_folder(), FakeBehaviour::WaitForKill);
    start_trace(0, false);

    EXPECT_EQ(seenTitle, "Trace Config");
    EXPECT_EQ(seenSpeedIndex, 2) << "the dialog opens on HighSpeed";
    EXPECT_EQ(seenActions, std::make_pair(false, true)) << "Stop is offered while the dialog is open";
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_FALSE(stop()->isEnabled());
    // Let a wrongly started program show itself before concluding none was.
    wait_until([&fake] { return fake.was_started(); }, 500);
    EXPECT_FALSE(fake.was_started());
    EXPECT_EQ(interfaceApi->procMng->processState(), ProcManager::NotRunning);
}

struct SpeedCase {
    int index; // entry of the speed box
    const char* arguments; // the capture program's command line after its name
};

void PrintTo(const SpeedCase& c, std::ostream* out)
{
    *out << "speed entry " << c.index;
}

void PrintTo(FakeBehaviour behaviour, std::ostream* out)
{
    static const char* const names[] = { "waits for kill", "exits at once", "missing" };
    *out << names[int(behaviour)];
}

class TraceSpeedTest : public TraceCommandsTest, public ::testing::WithParamInterface<SpeedCase>
{
};

std::string speed_case_name(const ::testing::TestParamInfo<SpeedCase>& info)
{
    static const char* const names[] = { "LowSpeed", "FullSpeed", "HighSpeed" };
    return names[info.param.index];
}

TEST_P(TraceSpeedTest, ChosenSpeedReachesTheCaptureProgramAndStopKillsIt)
{
    FakeCaptureProgram fake(fake_folder(), FakeBehaviour::WaitForKill);
    start_trace(GetParam().index, true);

    EXPECT_FALSE(start()->isEnabled());
    EXPECT_TRUE(stop()->isEnabled());
    EXPECT_EQ(interface_io::trace_speed, kBusSpeeds[GetParam().index]);
    ASSERT_TRUE(wait_until([&fake] { return fake.was_started(); })) << "usb_sniffer was not started";
    // The pipe is named by its absolute path.
    EXPECT_EQ(fake.arguments(), std::string(GetParam().arguments) + " " + capture_pipe_absolute_path());
    ASSERT_TRUE(capture_program_in(ProcManager::Running));
    EXPECT_FALSE(start()->isEnabled()) << "the actions stay while the capture program runs";
    EXPECT_TRUE(stop()->isEnabled());

    stop()->trigger();
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_FALSE(stop()->isEnabled());
    ASSERT_TRUE(capture_program_in(ProcManager::NotRunning)) << "the capture program was not killed";
    EXPECT_EQ(kill(fake.pid(), 0), -1) << "the capture program is still alive";
    EXPECT_TRUE(start()->isEnabled());
    EXPECT_FALSE(stop()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Speeds, TraceSpeedTest,
    ::testing::Values(SpeedCase { 0, "-s ls -c -f" }, SpeedCase { 1, "-s fs -c -f" }, SpeedCase { 2, "-s hs -c -f" }),
    speed_case_name);

class CaptureProgramEndTest : public TraceCommandsTest, public ::testing::WithParamInterface<FakeBehaviour>
{
};

TEST_P(CaptureProgramEndTest, EndingOfTheCaptureProgramReEnablesStartTrace)
{
    FakeCaptureProgram fake(fake_folder(), GetParam());
    start_trace(1, true);
    EXPECT_FALSE(start()->isEnabled());
    EXPECT_TRUE(stop()->isEnabled());

    EXPECT_TRUE(wait_until([this] { return start()->isEnabled() && !stop()->isEnabled(); }))
        << "the actions were not reset when the capture program ended";
    EXPECT_EQ(interfaceApi->procMng->processState(), ProcManager::NotRunning);
}

INSTANTIATE_TEST_SUITE_P(Ends, CaptureProgramEndTest,
    ::testing::Values(FakeBehaviour::ExitAtOnce, FakeBehaviour::Missing),
    [](const ::testing::TestParamInfo<FakeBehaviour>& info) {
        return std::string(info.param == FakeBehaviour::ExitAtOnce ? "ExitsAtOnce" : "ProgramMissing");
    });

TEST_F(TraceCommandsTest, StatusMessageFromAnotherThreadReplacesTheStatusText)
{
    QLabel* status = named_child<QLabel>(window.get(), "statusLabel");
    ASSERT_NE(status, nullptr);
    std::thread sender([] {
        emit interfaceApi->state_msg_snd(QStringLiteral("parsePackage: 1"));
        emit interfaceApi->state_msg_snd(QStringLiteral("parsePackage: 2"));
    });
    sender.join();
    // Queued: the tool tip changes only when the GUI thread's event loop delivers the messages.
    EXPECT_TRUE(status->toolTip().isEmpty());
    EXPECT_TRUE(wait_until([status] { return status->toolTip() == QStringLiteral("parsePackage: 2"); }))
        << status->toolTip().toStdString();
    run_events_for(100);
    EXPECT_EQ(status->toolTip().toStdString(), "parsePackage: 2") << "the last message stays";
    // The status text itself says what the window does, not the pipeline's count.
    EXPECT_EQ(status->text().toStdString(), "Ready: Start Trace or Open a capture");
}

TEST_F(TraceCommandsTest, AboutShowsTheVersion)
{
    std::string text;
    on_next_modal([&text](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            text = box->text().toStdString();
        modal->close();
    });
    QAction* about = named_child<QAction>(window.get(), "action_about");
    ASSERT_NE(about, nullptr);
    about->trigger();
    EXPECT_NE(text.find(std::string("Quillon ") + QUILLON_VERSION), std::string::npos) << text;
}

TEST_F(TraceCommandsTest, ExitClosesTheWindowAndStopsTheConsumer)
{
    window->show();
    ASSERT_TRUE(interfaceApi->isRunning());
    named_child<QAction>(window.get(), "actionExit_E")->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(interfaceApi->isFinished());
}

// The owner mark of a process that has ended: its id and start time, as they were.
std::string mark_of_an_ended_process()
{
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int n = 3; n <= 22; ++n)
        fields >> field;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return std::to_string(child) + " " + field;
}

// At start only strays are stopped: an orphan of ours (its owner gone) and one writing into
// this window's own pipe. A capture of another window, of quillon-cli or of an extcap (a live
// owner) and a program without our mark (started by hand, or by another tool) keep running.
TEST(StrayCaptureProgram, OnlyStraysAreStoppedWhenTheWindowIsBuilt)
{
    TempCwd cwd;
    const std::string liveOwner = std::string(kCaptureOwnerVariable) + "=" + capture_owner_mark();
    const std::string goneOwner = std::string(kCaptureOwnerVariable) + "=" + mark_of_an_ended_process();
    const std::string ownPipe = capture_pipe_absolute_path();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool stopped;
    };
    const Case cases[] = {
        { "an orphan of ours", { "-s", "hs", "-c", "-f", cwd.path() + "/old.tavlo" }, { goneOwner }, true },
        { "one writing into this window's pipe", { "-s", "fs", "-c", "-f", ownPipe }, { liveOwner }, true },
        { "the same pipe named relative to its folder", { "-s", "fs", "-c", "-f", "usbrawdata.tavlo" }, { liveOwner },
            true },
        { "a capture of another window or of quillon-cli",
            { "-s", "fs", "-c", "-f", cwd.path() + "/other/usbrawdata.tavlo" }, { liveOwner }, false },
        { "one started by hand", { "-s", "ls", "-c", "-f", cwd.path() + "/mine" }, {}, false },
    };
    std::vector<pid_t> pids;
    for (const Case& c : cases) {
        pids.push_back(spawn_stray_capture_program(cwd.path() + "/bin", c.args, c.env));
        ASSERT_GT(pids.back(), 0) << c.what;
    }
    // Left by an older Quillon (no mark) whose window is gone: its parent is init. A shell
    // starts it in the background and ends, as a killed window's child is left.
    std::ofstream(cwd.path() + "/orphan.sh") << "'" << cwd.path() << "/bin/usb_sniffer' -s fs -c -f " << cwd.path()
                                             << "/old/usbrawdata.tavlo &\necho $! > " << cwd.path() << "/orphan.pid\n";
    ASSERT_EQ(std::system(("/bin/sh " + cwd.path() + "/orphan.sh").c_str()), 0);
    pid_t orphan = 0;
    std::ifstream(cwd.path() + "/orphan.pid") >> orphan;
    ASSERT_GT(orphan, 0);
    const auto parent_of = [](pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0)
                return std::stol(line.substr(5));
        return -1L;
    };
    // A subreaper between us and init takes it instead: then it is no orphan of that kind.
    const bool orphanOfInit = wait_until([&] { return parent_of(orphan) == 1; }, 2000);
    // Each has become the script (its comm usb_sniffer) before the window looks.
    ASSERT_TRUE(wait_until([&] {
        for (const pid_t pid : pids) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (!std::getline(comm, name) || name != "usb_sniffer")
                return false;
        }
        return true;
    }));
    MainWindow window;
    if (orphanOfInit) {
        // Gone, or a zombie (in a pid namespace of its own this test is the init that adopts it).
        const auto ended = [orphan] {
            std::ifstream stat("/proc/" + std::to_string(orphan) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            return text.empty() || text.find(") Z") != std::string::npos;
        };
        EXPECT_TRUE(wait_until(ended, 5000)) << "the orphan of an older Quillon was left running";
        waitpid(orphan, nullptr, WNOHANG);
    } else {
        kill(orphan, SIGKILL);
        std::cout << "[   NOTE   ] a subreaper adopts orphans here: the unmarked orphan case is not shown\n";
    }
    for (size_t i = 0; i < pids.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        int status = 0;
        pid_t reaped = 0;
        if (cases[i].stopped)
            wait_until([&] { return (reaped = waitpid(pids[i], &status, WNOHANG)) != 0; }, 5000);
        else
            reaped = waitpid(pids[i], &status, WNOHANG);
        EXPECT_EQ(reaped == pids[i], cases[i].stopped) << (cases[i].stopped ? "left running" : "stopped");
        if (reaped != pids[i]) {
            kill(pids[i], SIGKILL);
            waitpid(pids[i], nullptr, 0);
        }
    }
    window.close();
}

namespace
{

// The id of a running usb_sniffer whose parent is parent; 0 when there is none.
pid_t capture_program_of(pid_t parent)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (text.substr(open + 1, close - open - 1) == "usb_sniffer" && ppid == parent && state != 'Z')
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    return !text.empty() && text.find(") Z") == std::string::npos;
}

} // namespace

// The real programs: a running quillon-cli capture and a running Wireshark-style extcap
// capture keep their capture program when a window starts.
TEST(StrayCaptureProgram, CapturesOfQuillonCliAndTheExtcapSurviveAWindowStart)
{
    TempCwd cwd;
    ASSERT_EQ(mkfifo("wireshark.fifo", 0600), 0);
    // Wireshark's side of the FIFO: reads and throws away.
    std::thread wireshark([] {
        std::ifstream fifo("wireshark.fifo", std::ios::binary);
        char buffer[65536];
        while (fifo.read(buffer, sizeof buffer) || fifo.gcount() > 0) { }
    });
    QProcess cli;
    cli.start(QString::fromStdString(build_dir() + "/cli/quillon-cli"),
        { QStringLiteral("capture"), QStringLiteral("--simulate"), QStringLiteral("--view"), QStringLiteral("package"),
            QStringLiteral("--quiet") });
    QProcess extcap;
    extcap.start(QString::fromStdString(build_dir() + "/extcap/quillon-extcap"),
        { QStringLiteral("--capture"), QStringLiteral("--extcap-interface"), QStringLiteral("quillon"),
            QStringLiteral("--fifo"), QString::fromStdString(cwd.path() + "/wireshark.fifo"),
            QStringLiteral("--simulate") });
    ASSERT_TRUE(cli.waitForStarted(20000));
    ASSERT_TRUE(extcap.waitForStarted(20000));
    pid_t ofCli = 0;
    pid_t ofExtcap = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            ofCli = capture_program_of(static_cast<pid_t>(cli.processId()));
            ofExtcap = capture_program_of(static_cast<pid_t>(extcap.processId()));
            return ofCli != 0 && ofExtcap != 0;
        },
        20000))
        << "the programs did not start their capture programs: " << cli.readAllStandardError().toStdString()
        << extcap.readAllStandardError().toStdString();
    {
        MainWindow window;
        run_events_for(200);
        EXPECT_TRUE(alive(ofCli)) << "quillon-cli's capture program was stopped";
        EXPECT_TRUE(alive(ofExtcap)) << "the extcap's capture program was stopped";
        EXPECT_EQ(cli.state(), QProcess::Running);
        EXPECT_EQ(extcap.state(), QProcess::Running);
        window.close();
    }
    cli.terminate();
    extcap.terminate();
    cli.waitForFinished(20000);
    extcap.waitForFinished(20000);
    // An extcap that ended before it opened the FIFO leaves the reader waiting: a writer that
    // comes and goes ends it (and fails at once when the reader is gone already).
    const int release = open("wireshark.fifo", O_WRONLY | O_NONBLOCK);
    if (release >= 0)
        close(release);
    wireshark.join();
}

// Something that cannot be replaced where the pipe goes: a dialog names the pipe and what is
// wrong once the window shows, and Start Trace is refused with the same reason; the window
// stays up (Open and Save still work).
TEST(RefusedPipe, IsToldInADialogAndStartTraceIsRefused)
{
    TempCwd cwd;
    ASSERT_EQ(mkdir(kPipeName, 0700), 0);
    MainWindow window;
    window.show();
    const auto failure_text = [&window] { return take_failure_dialog(&window, 10000); };
    std::string text = failure_text();
    EXPECT_NE(
        text.find(cwd.path() + "/usbrawdata.tavlo: the pipe is refused: it is not a named pipe"), std::string::npos)
        << text;
    FakeCaptureProgram fake(cwd.path() + "/bin", FakeBehaviour::WaitForKill);
    start_trace(&window, 1);
    text = failure_text();
    EXPECT_NE(text.find("No capture can be read"), std::string::npos) << text;
    EXPECT_NE(text.find("it is not a named pipe"), std::string::npos) << text;
    EXPECT_FALSE(fake.was_started());
    EXPECT_TRUE(named_child<QAction>(&window, "action_start")->isEnabled());
    window.close();
}
