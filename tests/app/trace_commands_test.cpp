// Start Trace, the Trace Config dialog and Stop Trace, driven through the window's actions
// with a stand-in usb_sniffer on PATH; the window's reaction to the capture program ending;
// status messages from another thread; Exit and About; stray capture programs at start.
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>

#include "app/mainwindow.h"
#include "build_config.h"
#include "capture/interface.h"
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
    EXPECT_EQ(interface_io::trace_speed, GetParam().index + 1);
    ASSERT_TRUE(wait_until([&fake] { return fake.was_started(); })) << "usb_sniffer was not started";
    EXPECT_EQ(fake.arguments(), GetParam().arguments);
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
    ::testing::Values(SpeedCase { 0, "-s ls -c -f usbrawdata.tavlo" }, SpeedCase { 1, "-s fs -c -f usbrawdata.tavlo" },
        SpeedCase { 2, "-s hs -c -f usbrawdata.tavlo" }),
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

TEST(StrayCaptureProgram, IsKilledWhenTheWindowIsBuilt)
{
    TempCwd cwd;
    const pid_t stray = spawn_stray_capture_program(cwd.path() + "/stray");
    ASSERT_GT(stray, 0);
    MainWindow window;
    int status = 0;
    pid_t reaped = 0;
    wait_until([&] { return (reaped = waitpid(stray, &status, WNOHANG)) != 0; }, 5000);
    if (reaped == 0) {
        kill(stray, SIGKILL);
        waitpid(stray, &status, 0);
        ADD_FAILURE() << "the stray usb_sniffer survived the window's construction";
    } else {
        ASSERT_EQ(reaped, stray);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    window.close();
}
