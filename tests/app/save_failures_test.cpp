// SPDX-License-Identifier: BSD-3-Clause
// Save through the real window when the disk or the data folder misbehaves: an earlier file is
// replaced only by a whole copy, a failed copy keeps every recorded packet for the next Save and
// names the system's reason, a data folder deleted or refused under a capture loses nothing
// recorded, and a recorder that stops recording is told at once in the status bar and a dialog.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "storage/dataio.h"
#include "tests/app/window_test_support.h"
#include "tests/support/test_files.h"
#include "views/largetreemodel.h"

namespace
{

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Lowers the file size limit for its lifetime (an exceeded limit is a write error, EFBIG).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old {};
};

class SaveFailuresTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A failure the window told before the test began would be taken for the test's own.
        ASSERT_EQ(take_failure_dialog(0), "");
    }
    // Saves to file, which may exist already: the user has said yes to replacing it.
    void save_as(const std::string& file) { save_through_dialog(window.get(), "action_save", file); }
    // A whole live capture of count packets of the stress scenario with the given seed.
    void capture(int seed, size_t count)
    {
        capture_until_end(
            "--scenario stress --seed " + std::to_string(seed) + " --rate max --count " + std::to_string(count), 1);
    }
    static std::vector<Packet> sent(int seed, size_t count)
    {
        return generated_packets(Scenario::Stress, Speed::Full, seed, count);
    }
    // Two captures and their saves, the first save after harm() was done to the data folder.
    void save_twice_after(const std::function<void()>& harm);
};

} // namespace

// A copy that cannot be completed (a full device, a file size limit, a folder that refuses it)
// leaves the earlier file as it was, says why in the system's words, claims nothing lost that
// is not kept, and the next Save holds every packet.
TEST_F(SaveFailuresTest, AFailedSaveKeepsTheEarlierFileAndEveryRecordedPacket)
{
    capture(3, 30000);
    const std::string earlier = "an earlier capture";
    std::ofstream(path("earlier.tavlo"), std::ios::binary) << earlier;

    // Through a link, as the dialog adds its suffix to a name without one.
    ASSERT_EQ(symlink("/dev/full", path("full.tavlo").c_str()), 0);
    save_as(path("full.tavlo"));
    std::string text = take_failure_dialog();
    EXPECT_TRUE(contains(text, "No space left on device")) << text;
    EXPECT_TRUE(contains(text, "Its 30000 packets are still recorded")) << text;
    EXPECT_FALSE(contains(text, "nothing was lost")) << text;

    {
        // Well below the capture's size: the copy fails part way.
        FileSizeLimit limit(64 * 1024);
        save_as(path("earlier.tavlo"));
        text = take_failure_dialog();
    }
    EXPECT_TRUE(contains(text, std::strerror(EFBIG))) << text;
    EXPECT_EQ(read_file(path("earlier.tavlo")), earlier) << "the failed save touched the earlier file";

    // A folder where no temporary file can be made: /proc takes none, root's included.
    save_as("/proc/quillon-saved.tavlo");
    text = take_failure_dialog();
    EXPECT_TRUE(contains(text, "/proc/quillon-saved.tavlo")) << text;
    EXPECT_TRUE(contains(text, "cannot create a temporary file beside it")) << text;

    for (const auto& entry : std::filesystem::directory_iterator(cwd.path()))
        EXPECT_EQ(entry.path().filename().string().find(".quillon-partial."), std::string::npos)
            << entry.path() << " was left behind";

    save_as(path("earlier.tavlo"));
    EXPECT_EQ(take_failure_dialog(0), "");
    EXPECT_TRUE(contains(status(), "Saved 30000 packets to")) << status();
    EXPECT_TRUE(read_capture_records(path("earlier.tavlo")) == sent(3, 30000))
        << "the saved file does not hold the recorded packets";
}

// The data folder deleted, or made read-only, under a recorded capture: Save still holds every
// packet, the next capture is recorded afresh, and its Save says what it holds.
void SaveFailuresTest::save_twice_after(const std::function<void()>& harm)
{
    capture(5, 20000);
    harm();
    save_as(path("first.tavlo"));
    EXPECT_EQ(take_failure_dialog(0), "");
    EXPECT_TRUE(contains(status(), "Saved 20000 packets to")) << status();
    EXPECT_TRUE(read_capture_records(path("first.tavlo")) == sent(5, 20000));

    // Start Trace begins a new capture in empty views: its Save holds the whole of it.
    capture(6, 10000);
    save_as(path("second.tavlo"));
    EXPECT_EQ(take_failure_dialog(0), "");
    EXPECT_TRUE(contains(status(), "Saved 10000 packets to")) << status();
    EXPECT_FALSE(contains(status(), "since the previous save")) << status();
    EXPECT_TRUE(read_capture_records(path("second.tavlo")) == sent(6, 10000));
}

TEST_F(SaveFailuresTest, ADeletedDataFolderLosesNothingRecorded)
{
    save_twice_after([this] { std::filesystem::remove_all(path("data")); });
}

TEST_F(SaveFailuresTest, AReadOnlyDataFolderLosesNothingRecorded)
{
    // Root writes into any folder whatever its mode.
    std::filesystem::create_directory(path("probe"));
    chmod(path("probe").c_str(), 0500);
    const bool refused = access(path("probe").c_str(), W_OK) != 0;
    chmod(path("probe").c_str(), 0700);
    if (!refused)
        GTEST_SKIP() << "a read-only folder does not refuse this user (root): the case cannot be made";
    save_twice_after([this] { ASSERT_EQ(chmod(path("data").c_str(), 0500), 0); });
    chmod(path("data").c_str(), 0700);
}

// A live file that cannot be made again after a save: told at once, in the status bar and a
// dialog, and the next Save says that nothing is recorded instead of saving an empty file.
TEST_F(SaveFailuresTest, ALiveFileThatCannotBeMadeIsToldAtOnce)
{
    capture(7, 5000);
    std::filesystem::remove_all(path("data"));
    std::ofstream(path("data")) << "not a folder";
    save_as(path("saved.tavlo"));
    EXPECT_TRUE(read_capture_records(path("saved.tavlo")) == sent(7, 5000));
    std::string text = take_failure_dialog();
    EXPECT_TRUE(contains(text, "Saved 5000 packets to")) << text;
    EXPECT_TRUE(contains(text, "cannot be created")) << text;
    EXPECT_TRUE(contains(status(), "Saved 5000 packets to")) << status();

    capture(8, 2000);
    save_as(path("nothing.tavlo"));
    text = take_failure_dialog();
    EXPECT_TRUE(contains(text, "Nothing was saved")) << text;
    EXPECT_TRUE(contains(text, "Nothing is being recorded")) << text;
    EXPECT_FALSE(std::filesystem::exists(path("nothing.tavlo")));
}

// Records the live file cannot take (a file size limit stops its growth): the failure shows
// while the capture runs, and Save counts what it holds and what is in no file.
TEST_F(SaveFailuresTest, PacketsTheLiveFileRefusesAreToldAndCountedBySave)
{
    constexpr size_t kPackets = 400000;
    {
        // Above the live file's first 5 MiB, below its first doubling.
        FileSizeLimit limit(7 * 1024 * 1024);
        capture(9, kPackets);
        const std::string text = take_failure_dialog();
        EXPECT_TRUE(contains(text, "packets cannot be recorded in the capture data file: File too large")) << text;
    }
    const RecorderState state = interfaceApi->parser->recorderState();
    ASSERT_GT(state.notRecorded, 0u) << "the limit stopped nothing: the test shows nothing";
    ASSERT_EQ(state.packets + state.notRecorded, kPackets);
    save_as(path("part.tavlo"));
    EXPECT_TRUE(contains(status(), "Saved " + std::to_string(state.packets) + " packets to")) << status();
    EXPECT_TRUE(
        contains(status(), std::to_string(state.notRecorded) + " packets of this capture could not be recorded"))
        << status();
    const std::vector<Packet> all = sent(9, kPackets);
    EXPECT_TRUE(read_capture_records(path("part.tavlo"))
        == std::vector<Packet>(all.begin(), all.begin() + static_cast<long>(state.packets)));
}

// Export names the system's reason too, leaves an earlier file as it was, and says what the
// recording still holds instead of claiming that nothing was lost.
TEST_F(SaveFailuresTest, AFailedExportNamesTheReasonAndTouchesNothing)
{
    capture(11, 5000);
    ASSERT_EQ(symlink("/dev/full", path("full.pcap").c_str()), 0);
    const std::string earlier = "an earlier export";
    std::ofstream(path("earlier.pcap"), std::ios::binary) << earlier;
    const auto export_to
        = [this](const std::string& file) { save_through_dialog(window.get(), "action_export_pcap", file); };
    export_to(path("full.pcap"));
    std::string text = take_failure_dialog();
    EXPECT_TRUE(contains(text, "No space left on device")) << text;
    EXPECT_TRUE(contains(text, "5000 packets are recorded in the live capture file")) << text;
    EXPECT_FALSE(contains(text, "nothing was lost")) << text;
    {
        FileSizeLimit limit(4096);
        export_to(path("earlier.pcap"));
        text = take_failure_dialog();
    }
    EXPECT_TRUE(contains(text, std::strerror(EFBIG))) << text;
    EXPECT_EQ(read_file(path("earlier.pcap")), earlier);
    export_to(path("earlier.pcap"));
    EXPECT_EQ(take_failure_dialog(0), "");
    EXPECT_TRUE(contains(status(), "Exported 5000 packets to")) << status();
}
