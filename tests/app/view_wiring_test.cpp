// SPDX-License-Identifier: BSD-3-Clause
// The four views as the window wires them: which model each shows, with which delegate and
// header, where its dock sits; and what closing the window does to the row files.
#include <QDockWidget>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/view_models.h"
#include "tests/app/window_test_support.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"
#include "tests/support/test_files.h"
#include "views/largetreemodel.h"
#include "views/enumerationdelegate.h"
#include "views/tabledelegate.h"

namespace
{

class ViewWiringTest : public ::testing::Test
{
protected:
    void SetUp() override { window = std::make_unique<MainWindow>(); }
    void TearDown() override { window->close(); }

    TempCwd cwd; // the models' row files go under ./data here
    std::unique_ptr<MainWindow> window;
};

const char* const kRowFiles[] = { "data/transfer_value.tavlo", "data/transfer_index.tavlo", "data/package.tavlo",
    "data/index.tavlo", "data/cData.tavlo", "data/cIndex.tavlo", "data/parse_value.tavlo", "data/parse_index.tavlo" };

} // namespace

TEST_F(ViewWiringTest, EachModelHasItsViewDelegateAndHeader)
{
    struct Case {
        const char* view;
        LargeTreeModel* model;
        const char* header;
        bool enumerationTable; // EnumerationDelegate, else TableDelegate
        bool headerShown;
        bool uniformRows;
    };
    const Case cases[] = {
        { "packageView", packageViewModel, "Package View", false, false, true },
        { "treeView_RawData", transfersViewModel, "Transfers View", false, true, true },
        // In its dock, whose title names it, as the Package View is.
        { "treeView_Data", dataViewModel, "Data View", false, false, true },
        { "parseView", enumerationViewModel, "Parse View", true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        auto* view = named_child<LiveTreeView>(window.get(), c.view);
        ASSERT_NE(view, nullptr);
        ASSERT_NE(c.model, nullptr);
        EXPECT_EQ(view->model(), c.model);
        EXPECT_EQ(static_cast<QObject*>(c.model)->parent(), window.get());
        EXPECT_EQ(c.model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), c.header);
        QAbstractItemDelegate* delegate = view->itemDelegate();
        EXPECT_EQ(delegate->parent(), view);
        if (c.enumerationTable)
            EXPECT_NE(qobject_cast<EnumerationDelegate*>(delegate), nullptr);
        else
            EXPECT_NE(qobject_cast<TableDelegate*>(delegate), nullptr);
        EXPECT_EQ(view->isHeaderHidden(), !c.headerShown);
        EXPECT_EQ(view->uniformRowHeights(), c.uniformRows);
        EXPECT_TRUE(view->rootIsDecorated());
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(view->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
        if (c.headerShown) {
            EXPECT_NE(view->header()->styleSheet().indexOf(QStringLiteral("rgb(85, 87, 83)")), -1);
            EXPECT_EQ(view->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            EXPECT_EQ(view->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        }
    }
    EXPECT_EQ(dataTreeView, named_child<LiveTreeView>(window.get(), "treeView_Data"));
}

TEST_F(ViewWiringTest, DocksHoldThePackageParseAndDataViewsOnTheirSides)
{
    struct Case {
        const char* dock;
        const char* title;
        const char* view;
        Qt::DockWidgetArea area;
    };
    const Case cases[] = {
        { "packageDock", "Package View", "packageView", Qt::LeftDockWidgetArea },
        { "enumDock", "Enumeration View", "parseView", Qt::RightDockWidgetArea },
        { "dataDock", "Data View", "treeView_Data", Qt::BottomDockWidgetArea },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dock);
        auto* dock = named_child<QDockWidget>(window.get(), c.dock);
        ASSERT_NE(dock, nullptr);
        EXPECT_EQ(dock->windowTitle().toStdString(), c.title);
        ASSERT_NE(dock->widget(), nullptr);
        EXPECT_EQ(dock->widget()->objectName().toStdString(), c.view);
        EXPECT_EQ(dock->allowedAreas(), c.area);
        EXPECT_EQ(window->dockWidgetArea(dock), c.area);
        EXPECT_EQ(dock->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        EXPECT_EQ(dock->minimumWidth(), 300);
    }
    auto* tick = named_child<QTimer>(window.get(), "refreshTimer");
    ASSERT_NE(tick, nullptr);
    EXPECT_TRUE(tick->isActive());
    EXPECT_EQ(tick->interval(), 100);
}

// A transfer's row stands, open, from its first transaction on and gets its final text when the
// transfer ends: the refresh tick tells the Transfers View, which paints the row again.
TEST_F(ViewWiringTest, AnOpenTransferRowIsRepaintedWhenItCompletes)
{
    const auto list = [](const char* key, const char* value) {
        kvLinkedList* l = create_kv_linked_list();
        kv_list_append(l, create_data_info(static_cast<int>(std::strlen(key)), key, D_TEXT, 0, 0),
            create_data_info(static_cast<int>(std::strlen(value)), value, D_TEXT, 0, 0));
        return l;
    };
    auto* view = named_child<LiveTreeView>(window.get(), "treeView_RawData");
    ASSERT_NE(view, nullptr);
    const RowHandle row
        = transfersViewModel->appendOpenRowPar(list("BULK Transfer", "1 us"), list("State", "open"), 0x03010000u);
    QSignalSpy inserted(transfersViewModel, &QAbstractItemModel::rowsInserted);
    ASSERT_TRUE(inserted.wait(5000)) << "the tick announces the open row";
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_TRUE(transfersViewModel->isOpenRow(view->model()->index(0, 0)));

    QSignalSpy changed(transfersViewModel, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(transfersViewModel->completeRow(row, list("BULK Transfer", "1 us"), list("State", "Success")));
    ASSERT_TRUE(changed.wait(5000)) << "the next tick tells the view";
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 0);
    EXPECT_FALSE(transfersViewModel->isOpenRow(view->model()->index(0, 0)));
}

TEST_F(ViewWiringTest, ClosingRemovesTheRowFilesAndTheConsumerLeavesByItself)
{
    for (const char* file : kRowFiles)
        ASSERT_TRUE(exists(file)) << file;
    LogCapture log;
    window->close();
    for (const char* file : kRowFiles)
        EXPECT_FALSE(exists(file)) << file;
    EXPECT_TRUE(interfaceApi->isFinished());
    EXPECT_TRUE(log.contains(">>>remove file"));
    EXPECT_TRUE(log.contains("Thread stopped, accepting close event"));
    EXPECT_FALSE(log.contains("forcing termination")) << "an idle consumer is woken, not terminated";
}
