// SPDX-License-Identifier: BSD-3-Clause
// The window's layout: the first start takes four fifths of the screen, the Transfers View the
// centre's whole height and the Data View and Activity docks a slim strip below it; size, docks,
// splitters and column widths come back after a restart; the View menu shows and hides each dock
// and puts the first layout back.
#include <QAction>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include "app/live_tree_view.h"
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

#include "app/mainwindow.h"
#include "capture/packet_queue.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"

namespace
{

class WindowLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A first start: nothing remembered from an earlier test's window.
        QSettings(QStringLiteral("Quillon"), QStringLiteral("quillon")).remove(QStringLiteral("window"));
        open_window();
    }
    void TearDown() override
    {
        if (window != nullptr)
            close_discarding(window.get());
    }
    void open_window()
    {
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }
    void restart()
    {
        ASSERT_TRUE(close_discarding(window.get()));
        window.reset();
        open_window();
    }
    template <typename T> T* child(const char* name) { return named_child<T>(window.get(), name); }
    QAction* action(const char* name) { return child<QAction>(name); }

    TempCwd cwd;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(WindowLayoutTest, FirstStartTakesFourFifthsOfTheScreenAndTheViewsTheHeight)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = window->size();
    const double share = double(size.width()) * size.height() / (double(available.width()) * available.height());
    EXPECT_NEAR(share, 0.8, 0.01) << size.width() << "x" << size.height() << " of " << available.width() << "x"
                                  << available.height();
    EXPECT_TRUE(available.contains(window->geometry())) << "the window leaves the screen";

    auto* activity = child<QDockWidget>("activityDock");
    auto* dataDock = child<QDockWidget>("dataDock");
    auto* transfers = child<LiveTreeView>("treeView_RawData");
    ASSERT_TRUE(activity && dataDock && transfers);
    EXPECT_TRUE(activity->isVisible());
    EXPECT_TRUE(dataDock->isVisible());
    EXPECT_LE(activity->height(), 160) << "the Activity dock is no slim strip";
    // Side by side in one strip, the Data View at the left, each about half the width.
    EXPECT_EQ(dataDock->geometry().top(), activity->geometry().top());
    EXPECT_LT(dataDock->geometry().right(), activity->geometry().left());
    EXPECT_NEAR(double(dataDock->width()) / window->width(), 0.5, 0.1);
    // Below the Transfers View, which has everything between the tool bar and the strip.
    EXPECT_GT(transfers->height(), dataDock->height()) << "the Transfers View does not get the height";
    EXPECT_GT(transfers->height(), window->height() - dataDock->height() - 150) << transfers->height();
}

TEST_F(WindowLayoutTest, SizeDocksSplittersAndColumnsComeBackAfterARestart)
{
    window->resize(window->width() - 40, window->height() - 30);
    auto* timeline = child<QSplitter>("activitySplitter");
    ASSERT_NE(timeline, nullptr);
    const int total = timeline->sizes()[0] + timeline->sizes()[1];
    timeline->setSizes({ total / 3, total - total / 3 });
    window->resizeDocks({ child<QDockWidget>("activityDock") }, { 200 }, Qt::Vertical);
    window->resizeDocks({ child<QDockWidget>("dataDock") }, { window->width() / 3 }, Qt::Horizontal);
    action("action_show_devicesDock")->trigger();
    child<QTableWidget>("activityTable")->horizontalHeader()->resizeSection(2, 177);
    QCoreApplication::processEvents();
    const QSize size = window->size();
    const QList<int> sizes = timeline->sizes();
    const int activityHeight = child<QDockWidget>("activityDock")->height();
    const int dataWidth = child<QDockWidget>("dataDock")->width();
    ASSERT_FALSE(child<QDockWidget>("devicesDock")->isVisible());

    restart();
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(child<QSplitter>("activitySplitter")->sizes(), sizes);
    EXPECT_EQ(child<QDockWidget>("activityDock")->height(), activityHeight);
    EXPECT_EQ(child<QDockWidget>("dataDock")->width(), dataWidth);
    EXPECT_FALSE(child<QDockWidget>("devicesDock")->isVisible());
    EXPECT_FALSE(action("action_show_devicesDock")->isChecked());
    EXPECT_EQ(child<QTableWidget>("activityTable")->horizontalHeader()->sectionSize(2), 177);
}

// A size kept by an older version comes back, but its dock layout (other docks then) is
// refused: the docks start as at a first start, the bottom strip slim.
TEST_F(WindowLayoutTest, AnOlderDockLayoutGivesTheFirstDockSizes)
{
    window->resize(window->width() - 60, window->height() - 40);
    QCoreApplication::processEvents();
    const QSize size = window->size();
    const int firstStrip = child<QDockWidget>("dataDock")->height();
    ASSERT_TRUE(close_discarding(window.get()));
    window.reset();
    {
        QSettings settings(QStringLiteral("Quillon"), QStringLiteral("quillon"));
        // A state saved by the window of version 1, whose Data View was central.
        QMainWindow older;
        older.setObjectName(QStringLiteral("MainWindow"));
        settings.setValue(QStringLiteral("window/state"), older.saveState(1));
    }
    open_window();
    EXPECT_EQ(window->size(), size);
    auto* dataDock = child<QDockWidget>("dataDock");
    ASSERT_NE(dataDock, nullptr);
    EXPECT_TRUE(dataDock->isVisible());
    EXPECT_NEAR(dataDock->height(), firstStrip, 10) << "the bottom strip is not slim";
    EXPECT_EQ(dataDock->geometry().top(), child<QDockWidget>("activityDock")->geometry().top());
}

TEST_F(WindowLayoutTest, ViewMenuShowsAndHidesEachDockAndResetsTheLayout)
{
    QMenu* view = child<QMenu>("menu_view");
    ASSERT_NE(view, nullptr);
    const QSize first = window->size();
    const int firstStrip = child<QDockWidget>("dataDock")->height();
    struct Case {
        const char* dock;
        const char* text;
    };
    const Case cases[] = {
        { "packageDock", "Package View" },
        { "dataDock", "Data View" },
        { "enumDock", "Enumeration View" },
        { "devicesDock", "Devices" },
        { "activityDock", "Activity" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dock);
        QAction* toggle = action((std::string("action_show_") + c.dock).c_str());
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(view->actions().contains(toggle));
        EXPECT_EQ(toggle->text().toStdString(), c.text);
        auto* dock = child<QDockWidget>(c.dock);
        // The tabbed Enumeration View is behind the Devices tab: shown, but not on top.
        const bool wasVisible = !dock->isHidden();
        toggle->trigger();
        EXPECT_EQ(dock->isHidden(), wasVisible);
        EXPECT_EQ(toggle->isChecked(), !wasVisible);
    }
    window->resize(first.width() - 100, first.height() - 100);
    window->resizeDocks({ child<QDockWidget>("dataDock") }, { firstStrip + 120 }, Qt::Vertical);
    child<QSplitter>("activitySplitter")->setSizes({ 100, 300 });
    action("action_reset_layout")->trigger();
    QCoreApplication::processEvents();
    for (const Case& c : cases)
        EXPECT_FALSE(child<QDockWidget>(c.dock)->isHidden()) << c.dock << " stays hidden after Reset Layout";
    EXPECT_EQ(window->size(), first);
    EXPECT_NEAR(child<QDockWidget>("dataDock")->height(), firstStrip, 2) << "the strip at the bottom grew";
    // The timeline has three fifths of the Activity dock again, as at the first start.
    const auto left_share = [](const QList<int>& sizes) { return double(sizes[0]) / (sizes[0] + sizes[1]); };
    QSplitter* splitter = child<QSplitter>("activitySplitter");
    EXPECT_TRUE(wait_until([&] { return std::abs(left_share(splitter->sizes()) - 0.6) < 0.03; }, 5000))
        << splitter->sizes()[0] << " beside " << splitter->sizes()[1];
}

// View > Compact Rows puts each row of the packet views on one line, more than twice the rows in
// the same height, and the choice outlasts a restart.
TEST_F(WindowLayoutTest, CompactRowsFitTwiceTheRowsAndAreRemembered)
{
    const std::string file = cwd.path() + "/some.tavlo";
    write_capture_file(file, generated_packets(Scenario::Mixed, Speed::Full, 3, 2000));
    const auto row_heights = [this] {
        std::vector<int> heights;
        for (const char* name : { "packageView", "treeView_RawData", "treeView_Data" }) {
            auto* view = child<LiveTreeView>(name);
            heights.push_back(view->visualRect(view->model()->index(0, 0)).height());
        }
        return heights;
    };
    window->openCaptureFile(QString::fromStdString(file));
    ASSERT_TRUE(wait_for_views_to_settle());
    QAction* compact = action("action_compact_rows");
    ASSERT_NE(compact, nullptr);
    EXPECT_FALSE(compact->isChecked()) << "the rows start as two lines";
    const std::vector<int> full = row_heights();
    compact->trigger();
    QCoreApplication::processEvents();
    const std::vector<int> small = row_heights();
    for (size_t i = 0; i < full.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(small[i], 0);
        EXPECT_GE(full[i], 2 * small[i]);
    }

    restart();
    EXPECT_TRUE(action("action_compact_rows")->isChecked());
    window->openCaptureFile(QString::fromStdString(file));
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(row_heights(), small);
    action("action_compact_rows")->trigger();
}
