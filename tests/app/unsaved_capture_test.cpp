// SPDX-License-Identifier: BSD-3-Clause
// The question before a command throws away a capture that is not saved: Clear, Open, Start
// Trace, Exit and closing the window ask first (before any file dialog), name the packets, and
// Cancel loses nothing; Discard and Save go on; a running trace is stopped before Open; a
// session that ends closes without asking and leaves the live capture file in place.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/packet_queue.h"
#include "capture/procmng.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "storage/dataio.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"

namespace
{

class UnsavedCaptureTest : public WindowTest
{
protected:
    // A whole short capture, ended by the capture program itself: the capture to keep or lose.
    void capture(uint64_t packets)
    {
        capture_until_end("--rate max --count " + std::to_string(packets), 2);
    }
    // What must survive a Cancel: the rows of every view and the recorded packets.
    struct Kept {
        std::vector<int> rows;
        uint64_t unsaved;
        uint64_t recordedBytes;
        bool operator==(const Kept& o) const
        {
            return rows == o.rows && unsaved == o.unsaved && recordedBytes == o.recordedBytes;
        }
    };
    Kept kept() const
    {
        Kept k;
        for (LargeTreeModel* model : view_models())
            k.rows.push_back(model->rowCount(0));
        k.unsaved = window->unsavedPackets();
        k.recordedBytes = hd_get_total(interfaceApi->parser->captureFile);
        return k;
    }
    static std::string packets_text(uint64_t n) { return QLocale().toString(qulonglong(n)).toStdString(); }
};

struct Command {
    const char* what;
    std::function<void(MainWindow*)> run;
    const char* says; // the informative text names what comes next
};

const Command kCommands[] = {
    { "Clear", [](MainWindow* w) { trigger_action(w, "action_clear"); }, "cleared" },
    { "Open", [](MainWindow* w) { trigger_action(w, "action_open"); }, "another capture is opened" },
    { "Start Trace", [](MainWindow* w) { trigger_action(w, "action_start"); }, "a new trace starts" },
    { "Exit", [](MainWindow* w) { trigger_action(w, "actionExit_E"); }, "closes" },
    { "closing the window", [](MainWindow* w) { w->close(); }, "closes" },
    { "Open Recent", [](MainWindow* w) { w->openCaptureFile(QStringLiteral("/nonexistent.tavlo")); },
        "another capture is opened" },
};

} // namespace

TEST_F(UnsavedCaptureTest, EachCommandAsksFirstAndCancelLosesNothing)
{
    capture(3000);
    const Kept before = kept();
    ASSERT_GT(before.unsaved, 0u);
    ASSERT_GT(before.rows[0], 0);
    for (const Command& command : kCommands) {
        SCOPED_TRACE(command.what);
        std::string asked;
        // The question must be the first modal widget: no file or Trace Config dialog before it.
        answer_unsaved_question("cancelButton", {}, &asked);
        command.run(window.get());
        run_events_for(50);
        EXPECT_NE(asked.find(packets_text(before.unsaved) + " packets"), std::string::npos) << asked;
        EXPECT_NE(asked.find(command.says), std::string::npos) << asked;
        EXPECT_TRUE(kept() == before) << "Cancel lost rows or recorded packets";
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(interfaceApi->traceActive());
    }
}

TEST_F(UnsavedCaptureTest, EscapeCancelsAndAltDDiscards)
{
    capture(2000);
    const Kept before = kept();
    on_next_modal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    trigger_action(window.get(), "action_clear");
    EXPECT_TRUE(kept() == before) << "Escape did not cancel";

    on_next_modal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_D, Qt::AltModifier); });
    trigger_action(window.get(), "action_clear");
    EXPECT_EQ(packageViewModel->rowCount(0), 0) << "Alt+D did not discard";
    EXPECT_EQ(window->unsavedPackets(), 0u);
    EXPECT_EQ(hd_get_total(interfaceApi->parser->captureFile), 0u);
}

// Save in the question saves the capture (its own file dialog), and the command then goes on; a
// Save whose file dialog is cancelled stops the command with nothing lost.
TEST_F(UnsavedCaptureTest, SaveKeepsTheCaptureBeforeTheCommandGoesOn)
{
    capture(2500);
    const Kept before = kept();
    answer_unsaved_question("saveButton", [] { answer_file_dialog(QString()); });
    trigger_action(window.get(), "action_clear");
    EXPECT_TRUE(kept() == before) << "a cancelled Save let Clear go on";

    const std::string saved = path("kept.tavlo");
    answer_unsaved_question("saveButton", [saved] { answer_file_dialog(QString::fromStdString(saved)); });
    trigger_action(window.get(), "action_clear");
    EXPECT_EQ(read_capture_records(saved).size(), before.unsaved);
    EXPECT_EQ(packageViewModel->rowCount(0), 0) << "Clear did not go on after the Save";
    EXPECT_EQ(window->unsavedPackets(), 0u);
}

// Once the capture is saved or discarded, nothing asks again.
TEST_F(UnsavedCaptureTest, NothingAsksWithoutAnUnsavedCapture)
{
    QTimer watch;
    bool asked = false;
    QObject::connect(&watch, &QTimer::timeout, [&asked] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            asked = asked || modal->objectName() == QStringLiteral("unsavedQuestion");
            modal->close();
        }
    });
    watch.start(10);
    trigger_action(window.get(), "action_clear");
    trigger_action(window.get(), "action_open"); // the file dialog, closed by the watch
    EXPECT_FALSE(asked);
    watch.stop();
}

TEST_F(UnsavedCaptureTest, OpenDuringARunningTraceStopsItAfterTheQuestion)
{
    const std::string file = path("other.tavlo");
    write_capture_file(file, generated_packets(Scenario::Mixed, Speed::Full, 3, 1500));
    SimulatedCaptureProgram sniffer(path("sim"), "--rate 20000");
    start_trace(window.get(), 2);
    ASSERT_TRUE(wait_until([this] { return window->unsavedPackets() > 100; }, 30000));
    bool stoppedBeforeTheDialog = false;
    answer_unsaved_question("discardButton", [&stoppedBeforeTheDialog, file] {
        on_next_modal([&stoppedBeforeTheDialog, file](QWidget* modal) {
            stoppedBeforeTheDialog = !interfaceApi->traceActive();
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (dialog == nullptr || name == nullptr) {
                ADD_FAILURE() << "no file dialog after the question: " << modal->metaObject()->className();
                modal->close();
                return;
            }
            name->setText(QString::fromStdString(file));
            static_cast<QDialog*>(dialog)->accept();
        });
    });
    trigger_action(window.get(), "action_open");
    EXPECT_TRUE(stoppedBeforeTheDialog) << "the trace still ran when the file dialog opened";
    EXPECT_TRUE(wait_for_capture_program_end());
    EXPECT_TRUE(named_child<QAction>(window.get(), "action_start")->isEnabled());
    EXPECT_FALSE(named_child<QAction>(window.get(), "action_stop")->isEnabled());
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(window->unsavedPackets(), 0u);
    EXPECT_GT(packageViewModel->rowCount(0), 0) << "the file was not opened";
}

// A logout closes without a question; the capture stays in the live capture file.
TEST_F(UnsavedCaptureTest, AnEndingSessionClosesWithoutAskingAndKeepsTheLiveFile)
{
    capture(1200);
    const uint64_t unsaved = window->unsavedPackets();
    ASSERT_GT(unsaved, 0u);
    QTimer watch;
    bool asked = false;
    QObject::connect(&watch, &QTimer::timeout, [&asked] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            asked = true;
            modal->close();
        }
    });
    watch.start(10);
    window->endSessionWithoutQuestions();
    EXPECT_TRUE(window->close());
    watch.stop();
    EXPECT_FALSE(asked);
    EXPECT_EQ(read_capture_records(path("data/capusbdata.tavlo")).size(), unsaved);
}
