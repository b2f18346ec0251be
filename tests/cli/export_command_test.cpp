// SPDX-License-Identifier: BSD-3-Clause
// The window's "Export as pcap…" command: a live capture exported holds every packet recorded
// so far, also while the capture runs, and the recording goes on losing nothing; an opened file
// is exported as its own packets; the name decides between pcap and pcapng; Cancel writes
// nothing.
#include <QAction>
#include <QMenu>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/procmng.h"
#include "storage/capture_files.h"
#include "tests/app/window_test_support.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"

namespace
{

// Every packet of a capture file of any format; a failure is recorded for a damaged file.
std::vector<Packet> packets_in(const std::string& path, CaptureFileFormat* format = nullptr)
{
    std::vector<Packet> packets;
    const CaptureReadResult read = read_capture_file(path, [&packets](const unsigned char* b, uint32_t n, uint64_t t) {
        packets.push_back(Packet { std::vector<unsigned char>(b, b + n), t });
        return true;
    });
    EXPECT_TRUE(read.ok) << read.error;
    if (format != nullptr) {
        FILE* f = std::fopen(path.c_str(), "rb");
        unsigned char head[4] = {};
        const size_t got = f != nullptr ? std::fread(head, 1, 4, f) : 0;
        if (f != nullptr)
            std::fclose(f);
        *format = capture_format_by_magic(head, got);
    }
    return packets;
}

// The build's simulated capture program, first on PATH for the window's Start Trace, as a copy
// under a name of its own: other folders' tests kill every process named usb_sniffer, and the
// test lock reaches only the tests of one ctest run.
class PrivateSimulator
{
public:
    PrivateSimulator(const std::string& folder, const std::string& extraArguments)
    {
        namespace fs = std::filesystem;
        fs::create_directories(folder);
        const std::string copy = folder + "/export_test_sniffer";
        fs::copy_file(build_dir() + "/sim/usb_sniffer", copy, fs::copy_options::overwrite_existing);
        std::ofstream script(folder + "/usb_sniffer");
        script << "#!/bin/sh\nexec \"" << copy << "\" \"$@\" " << extraArguments << "\n";
        script.close();
        fs::permissions(folder + "/usb_sniffer", fs::perms::owner_all, fs::perm_options::add);
        const char* path = std::getenv("PATH");
        m_oldPath = path != nullptr ? path : "";
        setenv("PATH", (folder + ":" + m_oldPath).c_str(), 1);
    }
    ~PrivateSimulator() { setenv("PATH", m_oldPath.c_str(), 1); }
    PrivateSimulator(const PrivateSimulator&) = delete;
    PrivateSimulator& operator=(const PrivateSimulator&) = delete;

private:
    std::string m_oldPath;
};

class ExportCommandTest : public WindowTest
{
protected:
    void run_command(const char* action, const std::string& file)
    {
        answer_file_dialog(QString::fromStdString(file));
        trigger_action(window.get(), action);
    }
};

TEST_F(ExportCommandTest, TheCommandSitsInTheFileMenuAfterSave)
{
    QAction* exportAction = named_child<QAction>(window.get(), "action_export_pcap");
    ASSERT_NE(exportAction, nullptr);
    EXPECT_EQ(exportAction->text().toStdString(), "Export as pcap\u2026");
    const QList<QAction*> entries = named_child<QMenu>(window.get(), "menu_F")->actions();
    const int at = entries.indexOf(exportAction);
    ASSERT_GT(at, 0);
    EXPECT_EQ(entries[at - 1]->objectName().toStdString(), "action_save");
}

TEST_F(ExportCommandTest, ALiveCaptureIsExportedWholeAndGoesOnRecording)
{
    constexpr size_t kPackets = 20000;
    const std::vector<Packet> sent = generated_packets(Scenario::Mixed, Speed::High, 11, kPackets);
    // Paced, so that the export happens while packets still arrive.
    PrivateSimulator sniffer(path("sim"), "--scenario mixed --seed 11 --rate 20000 --count 20000");
    start_trace(window.get(), 2);
    ASSERT_TRUE(wait_until([] { return interfaceApi->procMng->processState() == ProcManager::Running; }));
    run_events_for(300);
    run_command("action_export_pcap", path("during.pcap"));
    ASSERT_TRUE(wait_for_capture_program_end());
    ASSERT_TRUE(wait_for_views_to_settle());

    CaptureFileFormat format = CaptureFileFormat::Unknown;
    const std::vector<Packet> during = packets_in(path("during.pcap"), &format);
    EXPECT_EQ(format, CaptureFileFormat::Pcap);
    ASSERT_GT(during.size(), 0u);
    ASSERT_LT(during.size(), kPackets) << "the export did not happen during the capture";
    EXPECT_TRUE(std::vector<Packet>(sent.begin(), sent.begin() + static_cast<long>(during.size())) == during);

    // Nothing the recorder took while the export read its file is lost.
    run_command("action_export_pcap", path("after.pcapng"));
    const std::vector<Packet> after = packets_in(path("after.pcapng"), &format);
    EXPECT_EQ(format, CaptureFileFormat::Pcapng);
    EXPECT_EQ(after.size(), kPackets);
    EXPECT_TRUE(after == sent);
    run_command("action_save", path("saved.tavlo"));
    EXPECT_TRUE(read_capture_records(path("saved.tavlo")) == sent);
}

TEST_F(ExportCommandTest, AnOpenedCaptureIsExportedAsItsPackets)
{
    const std::string mouse = capture_fixture("mouse.pcap");
    if (access(mouse.c_str(), R_OK) != 0)
        GTEST_SKIP() << "the shared capture " << mouse << " is missing";
    run_command("action_open", mouse);
    ASSERT_TRUE(wait_for_views_to_settle());
    // A name without an extension gets the dialog's default suffix.
    run_command("action_export_pcap", path("mouse-again"));
    EXPECT_TRUE(packets_in(path("mouse-again.pcap")) == packets_in(mouse));
}

TEST_F(ExportCommandTest, CancelWritesNothing)
{
    const auto entries = [this] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cwd.path()))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = entries();
    LogCapture log;
    run_command("action_export_pcap", std::string());
    EXPECT_TRUE(log.waitFor("cancel export"));
    EXPECT_EQ(entries(), before);
}

} // namespace
