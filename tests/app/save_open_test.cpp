// SPDX-License-Identifier: BSD-3-Clause
// Save and Open through the window's actions and file dialogs: a saved capture holds every
// packet the capture program sent, also when Save runs during the capture or is cancelled;
// opening it shows the views the live capture showed; files that are not captures are refused
// and leave the views as they were.
#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/procmng.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "storage/capture_files.h"
#include "storage/dataio.h"
#include "tests/app/window_test_support.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"
#include "tests/support/test_files.h"
#include "views/largetreemodel.h"

namespace
{

// Cancels the next progress dialog as soon as it shows, at the first pass through the event
// loop of the move it belongs to.
class CancelNextProgress : public QObject
{
public:
    CancelNextProgress() { qApp->installEventFilter(this); }
    ~CancelNextProgress() override { qApp->removeEventFilter(this); }
    bool cancelled = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* progress = qobject_cast<QProgressDialog*>(watched);
        if (progress != nullptr && event->type() == QEvent::Show && !cancelled) {
            cancelled = true;
            QTimer::singleShot(0, progress, &QProgressDialog::cancel);
        }
        return false;
    }
};

class SaveOpenTest : public WindowTest
{
protected:
    void save_as(const std::string& name)
    {
        answer_file_dialog(QString::fromStdString(path(name)));
        trigger_action(window.get(), "action_save");
    }
    void open(const std::string& file)
    {
        answer_file_dialog(QString::fromStdString(file));
        trigger_action(window.get(), "action_open");
    }
    // Open over a capture that is not saved: the question first, answered with Discard.
    void open_discarding(const std::string& file)
    {
        answer_unsaved_question("discardButton", [file] { answer_file_dialog(QString::fromStdString(file)); });
        trigger_action(window.get(), "action_open");
    }
    // Opens a generated capture so the views have rows to keep or lose.
    std::vector<std::vector<std::string>> open_generated(const std::string& name, size_t packets)
    {
        write_capture_file(path(name), generated_packets(Scenario::Mixed, Speed::Full, 3, packets));
        open(path(name));
        EXPECT_TRUE(wait_for_views_to_settle());
        return all_rendered_views();
    }
};

const char* const kViewNames[] = { "Package View", "Transfers View", "Data View", "Parse View" };

} // namespace

TEST_F(SaveOpenTest, OpeningASavedLiveCaptureShowsTheViewsAgain)
{
    constexpr size_t kPackets = 40000;
    SimulatedCaptureProgram sniffer(path("sim"), "--scenario mixed --seed 11 --rate max --count 40000");
    start_trace(window.get(), 1);
    ASSERT_TRUE(wait_for_capture_program_end());
    ASSERT_TRUE(wait_for_views_to_settle());
    const auto live = all_rendered_views();
    for (size_t m = 0; m < live.size(); ++m)
        ASSERT_FALSE(live[m].empty()) << kViewNames[m] << " is empty after the live capture";

    // A name outside Latin-1 and without the suffix, which the dialog adds.
    const std::string saved = path("捕获 ü.tavlo");
    save_as("捕获 ü");
    ASSERT_TRUE(exists(saved));
    const std::vector<Packet> recorded = read_capture_records(saved);
    EXPECT_EQ(recorded.size(), kPackets);
    EXPECT_TRUE(recorded == generated_packets(Scenario::Mixed, Speed::Full, 11, kPackets))
        << "the saved file does not hold the sent packets in order";
    ASSERT_NE(interfaceApi->parser->captureFile, nullptr) << "no new live file after the save";
    EXPECT_EQ(hd_get_total(interfaceApi->parser->captureFile), 0u);

    const std::string before = read_file(saved);
    open(saved);
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_TRUE(read_file(saved) == before) << "Open changed the file it opened";
    const auto replayed = all_rendered_views();
    for (size_t m = 0; m < live.size(); ++m) {
        SCOPED_TRACE(kViewNames[m]);
        // The replay ends with the end-of-capture step, which also decodes the last packets
        // that a live capture holds back when its program stops; nothing else may differ.
        ASSERT_GE(replayed[m].size(), live[m].size());
        EXPECT_LE(replayed[m].size() - live[m].size(), 3u);
        EXPECT_EQ(std::vector<std::string>(replayed[m].begin(), replayed[m].begin() + live[m].size()), live[m]);
    }
}

TEST_F(SaveOpenTest, SavingDuringTheCaptureAndACancelledSaveLoseNoPacket)
{
    // Five seconds of capture: time enough for both saves to run while packets arrive.
    constexpr size_t kPackets = 150000;
    SimulatedCaptureProgram sniffer(path("sim"), "--scenario stress --seed 5 --rate 30000 --count 150000");
    start_trace(window.get(), 1);
    // Well into the capture, with records big enough to take several pieces to move.
    ASSERT_TRUE(wait_until([] { return packageViewModel->rowCount(0) > 20000; }, 30000));
    save_as("first.tavlo");
    ASSERT_TRUE(exists(path("first.tavlo")));

    ASSERT_TRUE(wait_until([] { return packageViewModel->rowCount(0) > 60000; }, 30000));
    {
        CancelNextProgress cancel;
        save_as("cancelled.tavlo");
        EXPECT_TRUE(cancel.cancelled) << "no progress dialog showed";
    }
    EXPECT_FALSE(exists(path("cancelled.tavlo")));
    EXPECT_EQ(interfaceApi->procMng->processState(), ProcManager::Running) << "the capture ended too soon for the test";

    ASSERT_TRUE(wait_for_capture_program_end());
    ASSERT_TRUE(wait_for_views_to_settle());
    save_as("second.tavlo");

    std::vector<Packet> recorded = read_capture_records(path("first.tavlo"));
    const std::vector<Packet> rest = read_capture_records(path("second.tavlo"));
    EXPECT_FALSE(recorded.empty());
    EXPECT_FALSE(rest.empty());
    recorded.insert(recorded.end(), rest.begin(), rest.end());
    const std::vector<Packet> sent = generated_packets(Scenario::Stress, Speed::Full, 5, kPackets);
    ASSERT_EQ(recorded.size(), sent.size());
    EXPECT_TRUE(recorded == sent) << "the saved files do not hold the sent packets in order";
}

// Save with nothing recorded (an opened file is no recording) asks for no name, writes nothing
// and says so; a capture file without packets, opened, empties the views.
TEST_F(SaveOpenTest, SaveWithNothingRecordedWritesNothingAndAFileWithoutPacketsClearsTheViews)
{
    open_generated("some.tavlo", 5000);
    ASSERT_GT(packageViewModel->rowCount(0), 0);
    trigger_action(window.get(), "action_clear");
    ASSERT_EQ(window->unsavedPackets(), 0u);
    QTimer refuse;
    bool dialogShown = false;
    QObject::connect(&refuse, &QTimer::timeout, [&dialogShown] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogShown = true;
            modal->close();
        }
    });
    refuse.start(10);
    trigger_action(window.get(), "action_save");
    run_events_for(100);
    refuse.stop();
    EXPECT_FALSE(dialogShown) << "Save with nothing recorded asked for a file";
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(QStringLiteral("Nothing to save")))
        << window->statusBar()->currentMessage().toStdString();

    write_capture_file(path("empty.tavlo"), {});
    EXPECT_EQ(read_file(path("empty.tavlo")).size(), kHdHeaderSize);
    open_generated("some.tavlo", 5000);
    LogCapture log;
    open(path("empty.tavlo"));
    EXPECT_TRUE(log.contains(">>>data_count: 0"));
    EXPECT_TRUE(log.contains("***************sData is empty!!!"));
    for (LargeTreeModel* model : view_models())
        EXPECT_EQ(model->rowCount(0), 0);
}

TEST_F(SaveOpenTest, FilesThatAreNoCapturesAreRefusedAndTheViewsKeepTheirRows)
{
    const auto shown = open_generated("good.tavlo", 5000);
    ASSERT_FALSE(shown[0].empty());
    struct Case {
        const char* what;
        const char* name;
        std::string content;
    };
    // A pcap of Ethernet frames (link type 1): a readable pcap without a single USB packet.
    std::string ethernet("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8);
    ethernet += std::string(8, '\0') + std::string("\xff\xff\x00\x00\x01\x00\x00\x00", 8);
    ethernet += std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x04\x00\x00\x00", 16) + "abcd";
    const Case cases[] = {
        { "a text file", "notes.tavlo", "these are no packets\n" },
        { "an empty file", "empty.tavlo", "" },
        { "a header cut short", "short.tavlo", std::string("WRDH\0\0\0\0\0\0", 10) },
        { "a pcap of Ethernet frames", "ethernet.pcap", ethernet },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path(c.name), std::ios::binary) << c.content;
        LogCapture log;
        open(path(c.name));
        EXPECT_TRUE(log.contains("can not open file to read:"));
        run_events_for(300);
        EXPECT_EQ(all_rendered_views(), shown);
    }
    LogCapture log;
    answer_file_dialog(QString());
    trigger_action(window.get(), "action_open");
    EXPECT_TRUE(log.contains("cancle read"));
    EXPECT_EQ(all_rendered_views(), shown);
}

TEST_F(SaveOpenTest, EachOpenShowsItsOwnWholeRecordsAndNothingOfTheFileBefore)
{
    const std::vector<Packet> packets = generated_packets(Scenario::Mixed, Speed::Full, 3, 5000);
    write_capture_file(path("whole.tavlo"), std::vector<Packet>(packets.begin(), packets.end() - 1));
    open(path("whole.tavlo"));
    ASSERT_TRUE(wait_for_views_to_settle());
    const auto whole = all_rendered_views();

    // The same packets and one more, whose record is cut one byte short.
    write_capture_file(path("cut.tavlo"), packets);
    const std::string bytes = read_file(path("cut.tavlo"));
    std::ofstream(path("cut.tavlo"), std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 1);
    open(path("cut.tavlo"));
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(all_rendered_views(), whole) << "the cut file does not show as its whole records";

    open(path("whole.tavlo"));
    ASSERT_TRUE(wait_for_views_to_settle());
    const auto again = all_rendered_views();
    for (size_t m = 0; m < again.size(); ++m)
        EXPECT_EQ(again[m], whole[m]) << kViewNames[m] << " differs when the file is opened a second time";
}

// A pcap's wall-clock times show from its first packet, with that packet's date and time in the
// status bar; a Quillon file keeps its times as recorded. So the pcap shows as a Quillon copy
// whose times were counted from the first packet.
TEST_F(SaveOpenTest, APcapOfUsbPacketsShowsAsItsQuillonCopyCountedFromItsFirstPacket)
{
    const std::string pcap = capture_fixture("mouse.pcap");
    if (!exists(pcap))
        GTEST_SKIP() << "the shared capture " << pcap << " is missing";
    std::vector<Packet> packets;
    const CaptureReadResult read = read_capture_file(pcap, [&packets](const unsigned char* b, uint32_t n, uint64_t t) {
        packets.push_back(Packet { std::vector<unsigned char>(b, b + n), t });
        return true;
    });
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_FALSE(packets.empty());
    std::vector<Packet> counted = packets;
    for (Packet& p : counted)
        p.timestamp -= packets.front().timestamp;
    write_capture_file(path("mouse.tavlo"), counted);
    auto* start = window->findChild<QLabel*>(QStringLiteral("captureStartLabel"));
    ASSERT_NE(start, nullptr);

    open(path("mouse.tavlo"));
    ASSERT_TRUE(wait_for_views_to_settle());
    const auto expected = all_rendered_views();
    ASSERT_FALSE(expected[3].empty()) << "the mouse's enumeration decoded no request";
    EXPECT_EQ(start->text(), QString());
    open(pcap);
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(all_rendered_views(), expected);
    // tshark -t ad: the first frame of mouse.pcap is at 2022-03-29 20:32:00.917463.
    EXPECT_EQ(start->text(), QStringLiteral("capture starts 2022-03-29 20:32:00.917463000 UTC"));

    // The uncounted copy keeps the wall-clock times, and opening it clears the start.
    write_capture_file(path("wall.tavlo"), packets);
    open(path("wall.tavlo"));
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(start->text(), QString());
    EXPECT_NE(all_rendered_views()[0], expected[0]);
}

// Stop Trace while the capture program is still sending leaves packets queued and in the pipe.
// Open after it shows the file alone, exactly as a fresh window shows it; Clear after such a
// stop leaves the views empty however long the stopped capture's remainder keeps arriving.
TEST_F(SaveOpenTest, OpenAndClearAfterAStopMidStreamShowNothingOfTheCaptureBefore)
{
    const auto fresh = open_generated("file.tavlo", 3000);
    SimulatedCaptureProgram sniffer(path("sim"), "--scenario stress --seed 5 --rate max");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "open" : "clear");
        start_trace(window.get(), 2);
        ASSERT_TRUE(wait_until([] { return packageViewModel->rowCount(0) > 20000; }, 60000)) << "no live packets";
        trigger_action(window.get(), "action_stop");
        if (round == 0) {
            open_discarding(path("file.tavlo"));
        } else {
            answer_unsaved_question("discardButton");
            trigger_action(window.get(), "action_clear");
        }
        ASSERT_TRUE(wait_for_capture_program_end());
        ASSERT_TRUE(wait_for_views_to_settle());
        const auto shown = all_rendered_views();
        for (size_t m = 0; m < shown.size(); ++m) {
            if (round == 0)
                EXPECT_EQ(shown[m], fresh[m]) << kViewNames[m] << " shows more than the opened file";
            else
                EXPECT_TRUE(shown[m].empty()) << kViewNames[m] << " shows rows of the cleared capture";
        }
    }
    // Whether a stop finds packets still queued depends on how far the consumer kept up: a run
    // where it emptied the queue first has shown the views only, and says so.
    if (interfaceApi->liveDiscarded() == 0)
        GTEST_SKIP() << "the stops left nothing queued: the views were checked, the discarding was not exercised";
}
