// SPDX-License-Identifier: BSD-3-Clause
// A live capture through the real pipe: the window starts the build's simulated usb_sniffer
// through Start Trace and the Trace Config dialog, the four views fill as the refresh tick
// announces their rows, and Clear empties everything so that the next capture starts at row 0.
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/procmng.h"
#include "capture/view_models.h"
#include "decoder/dataparse.h"
#include "storage/dataio.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"

namespace
{

// What the views were told: the first row of the first announcement and how many were made.
struct Announcements {
    int firstRow = -1;
    int count = 0;
};

class LiveCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drain_queues();
        window = std::make_unique<MainWindow>();
        window->show();
        for (LargeTreeModel* model : models()) {
            QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                [this, model](const QModelIndex& parent, int first, int) {
                    if (parent.isValid())
                        return;
                    Announcements& seen = announced[model];
                    if (seen.count++ == 0)
                        seen.firstRow = first;
                });
        }
    }
    void TearDown() override
    {
        trigger_action(window.get(), "action_stop");
        close_discarding(window.get());
        drain_queues();
    }

    static std::vector<LargeTreeModel*> models()
    {
        return { packageViewModel, transfersViewModel, dataViewModel, enumerationViewModel };
    }
    bool every_view_has_rows()
    {
        for (LargeTreeModel* model : models()) {
            if (model->rowCount(QModelIndex()) == 0)
                return false;
        }
        return true;
    }
    bool capture_program_ended()
    {
        return wait_until([] { return interfaceApi->procMng->processState() == ProcManager::NotRunning; });
    }
    // Runs one capture until every view has rows, then stops it and lets the views settle.
    void capture_until_every_view_has_rows()
    {
        start_trace(window.get(), 1);
        EXPECT_TRUE(wait_until([this] { return every_view_has_rows(); }, 60000)) << "a view stayed empty";
        trigger_action(window.get(), "action_stop");
        EXPECT_TRUE(capture_program_ended());
        EXPECT_TRUE(wait_for_views_to_settle());
    }

    TempCwd cwd;
    std::unique_ptr<MainWindow> window;
    std::map<LargeTreeModel*, Announcements> announced;
};

} // namespace

TEST_F(LiveCaptureTest, FillsAllFourViewsAndClearStartsOverAtRowZero)
{
    SimulatedCaptureProgram sniffer(cwd.path() + "/sim");
    capture_until_every_view_has_rows();
    const char* names[] = { "Package View", "Transfers View", "Data View", "Parse View" };
    for (size_t m = 0; m < models().size(); ++m) {
        SCOPED_TRACE(names[m]);
        const Announcements seen = announced[models()[m]];
        EXPECT_EQ(seen.firstRow, 0);
        EXPECT_GE(seen.count, 1);
        EXPECT_EQ(models()[m]->rowCount(QModelIndex()), models()[m]->rowCount(0)) << "rows left unannounced";
    }
    // The tick scrolls a grown view to its last row.
    auto* packageView = named_child<LiveTreeView>(window.get(), "packageView");
    ASSERT_NE(packageView, nullptr);
    EXPECT_GT(packageView->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(packageView->verticalScrollBar()->value(), packageView->verticalScrollBar()->maximum());
    // At the bottom edge, whole: the last row announced; the view remembers no row of its own.
    const QModelIndex last = packageViewModel->index(packageViewModel->rowCount(QModelIndex()) - 1, 0);
    const QPoint bottom(packageView->indentation() * 2, packageView->viewport()->height() - 1);
    EXPECT_EQ(packageView->indexAt(bottom), last);
    EXPECT_EQ(packageView->visualRect(last).bottom(), bottom.y());
    EXPECT_EQ(packageView->rememberedRows(), 0);
    // Ticks in which no model grew leave a view where the user scrolled it.
    packageView->verticalScrollBar()->setValue(0);
    run_events_for(350);
    EXPECT_EQ(packageView->verticalScrollBar()->value(), 0);
    auto* status = named_child<QLabel>(window.get(), "statusLabel");
    // The pipeline's own count stays at hand as the status text's tool tip.
    EXPECT_TRUE(status->toolTip().startsWith(QStringLiteral("parsePackage: "))) << status->toolTip().toStdString();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Stopped: "))) << status->text().toStdString();
    ASSERT_NE(interfaceApi->parser->captureFile, nullptr);
    EXPECT_GT(hd_get_total(interfaceApi->parser->captureFile), 0u) << "the live packets were not recorded";

    answer_unsaved_question("discardButton");
    trigger_action(window.get(), "action_clear");
    for (LargeTreeModel* model : models()) {
        EXPECT_EQ(model->rowCount(QModelIndex()), 0);
        EXPECT_EQ(model->rowCount(0), 0);
    }
    EXPECT_EQ(hd_get_total(interfaceApi->parser->captureFile), 0u) << "Clear keeps the recorded packets";

    // A second capture is announced from row 0 again in every view.
    announced.clear();
    capture_until_every_view_has_rows();
    for (size_t m = 0; m < models().size(); ++m) {
        SCOPED_TRACE(names[m]);
        EXPECT_EQ(announced[models()[m]].firstRow, 0);
    }
}

// A capture program scrambling with another stream key delivers nothing; the window says why
// in its status bar, once, instead of staying silently empty.
TEST_F(LiveCaptureTest, AStreamOfAnotherKeyIsToldInTheStatusBarOnce)
{
    // The window's reader has its key already; the capture program started now inherits this.
    setenv("QUILLON_STREAM_KEY", "another-key!", 1);
    SimulatedCaptureProgram sniffer(cwd.path() + "/sim", "--rate max --count 3000");
    start_trace(window.get(), 1);
    unsetenv("QUILLON_STREAM_KEY");
    const QString told
        = QStringLiteral("no record matched the stream key: is the capture program built with the same key?");
    QStatusBar* bar = window->statusBar();
    ASSERT_TRUE(wait_until([bar, &told] { return bar->currentMessage().contains(told); }, 60000))
        << bar->currentMessage().toStdString();
    EXPECT_TRUE(capture_program_ended());
    for (LargeTreeModel* model : models())
        EXPECT_EQ(model->rowCount(0), 0);
    bar->clearMessage();
    run_events_for(350);
    EXPECT_FALSE(bar->currentMessage().contains(told)) << "told again at a later tick";
}

// A slow capture program of another key (two records a second, far from the bytes the reader
// otherwise waits for) is told all the same, while it still runs: by the time its bytes waited.
TEST_F(LiveCaptureTest, ASlowStreamOfAnotherKeyIsToldWhileItRuns)
{
    setenv("QUILLON_STREAM_KEY", "another-key!", 1);
    SimulatedCaptureProgram sniffer(cwd.path() + "/sim", "--rate 2 --count 100000");
    start_trace(window.get(), 1);
    unsetenv("QUILLON_STREAM_KEY");
    const QString told = QStringLiteral("no record matched the stream key: is the capture program built with the same key?");
    QStatusBar* bar = window->statusBar();
    ASSERT_TRUE(wait_until([bar, &told] { return bar->currentMessage().contains(told); }, 60000))
        << bar->currentMessage().toStdString();
    EXPECT_NE(interfaceApi->procMng->processState(), ProcManager::NotRunning) << "told only once it ended";
    for (LargeTreeModel* model : models())
        EXPECT_EQ(model->rowCount(0), 0);
}
