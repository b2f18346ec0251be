// SPDX-License-Identifier: BSD-3-Clause
// The window's layout: the first start takes four fifths of the screen with the Activity dock a
// slim strip; size, docks, splitters and column widths come back after a restart; the View menu
// shows and hides each dock and puts the first layout back.
#include <QAction>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHeaderView>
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
    auto* transfers = child<LiveTreeView>("treeView_RawData");
    auto* data = child<LiveTreeView>("treeView_Data");
    ASSERT_TRUE(activity && transfers && data);
    EXPECT_TRUE(activity->isVisible());
    EXPECT_LE(activity->height(), 160) << "the Activity dock is no slim strip";
    EXPECT_GT(transfers->height(), 2 * data->height()) << "the Transfers View does not get the height";
    EXPECT_GT(transfers->height(), activity->height());
}

TEST_F(WindowLayoutTest, SizeDocksSplittersAndColumnsComeBackAfterARestart)
{
    window->resize(window->width() - 40, window->height() - 30);
    auto* central = child<QSplitter>("centralSplitter");
    ASSERT_NE(central, nullptr);
    const int total = central->sizes()[0] + central->sizes()[1];
    central->setSizes({ total / 2, total - total / 2 });
    window->resizeDocks({ child<QDockWidget>("activityDock") }, { 200 }, Qt::Vertical);
    action("action_show_devicesDock")->trigger();
    child<QTableWidget>("activityTable")->horizontalHeader()->resizeSection(2, 177);
    QCoreApplication::processEvents();
    const QSize size = window->size();
    const QList<int> sizes = central->sizes();
    const int activityHeight = child<QDockWidget>("activityDock")->height();
    ASSERT_FALSE(child<QDockWidget>("devicesDock")->isVisible());

    restart();
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(child<QSplitter>("centralSplitter")->sizes(), sizes);
    EXPECT_EQ(child<QDockWidget>("activityDock")->height(), activityHeight);
    EXPECT_FALSE(child<QDockWidget>("devicesDock")->isVisible());
    EXPECT_FALSE(action("action_show_devicesDock")->isChecked());
    EXPECT_EQ(child<QTableWidget>("activityTable")->horizontalHeader()->sectionSize(2), 177);
}

TEST_F(WindowLayoutTest, ViewMenuShowsAndHidesEachDockAndResetsTheLayout)
{
    QMenu* view = child<QMenu>("menu_view");
    ASSERT_NE(view, nullptr);
    const QSize first = window->size();
    const QList<int> firstSizes = child<QSplitter>("centralSplitter")->sizes();
    struct Case {
        const char* dock;
        const char* text;
    };
    const Case cases[] = {
        { "packageDock", "Package View" },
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
    child<QSplitter>("centralSplitter")->setSizes({ 100, 300 });
    action("action_reset_layout")->trigger();
    QCoreApplication::processEvents();
    for (const Case& c : cases)
        EXPECT_FALSE(child<QDockWidget>(c.dock)->isHidden()) << c.dock << " stays hidden after Reset Layout";
    EXPECT_EQ(window->size(), first);
    // The Transfers View has three quarters of the splitter again, as at the first start.
    const auto upper_share = [](const QList<int>& sizes) { return double(sizes[0]) / (sizes[0] + sizes[1]); };
    EXPECT_NEAR(upper_share(firstSizes), 0.75, 0.02);
    QSplitter* splitter = child<QSplitter>("centralSplitter");
    EXPECT_TRUE(wait_until([&] { return std::abs(upper_share(splitter->sizes()) - 0.75) < 0.02; }, 5000))
        << splitter->sizes()[0] << " above " << splitter->sizes()[1];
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
