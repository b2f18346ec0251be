// SPDX-License-Identifier: BSD-3-Clause
// Enumeration View tables through the real window: every table of a real capture names the
// device and the first package of a transfer the Transfers View shows, and selecting the table
// selects that transfer; a table whose record names no origin selects nothing.
#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <gtest/gtest.h>
#include <memory>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "capture/view_models.h"
#include "records/table_origin.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"
#include "views/row_packets.h"

TEST(EnumerationViewTables, SelectingATableSelectsTheTransferOfItsDeviceAndPackage)
{
    const std::string mouse = capture_fixture("mouse.pcap");
    if (!QFile::exists(QString::fromStdString(mouse)))
        GTEST_SKIP() << "the shared capture mouse.pcap is missing";
    drain_queues();
    TempCwd cwd;
    auto window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(mouse)));
    ASSERT_TRUE(wait_for_views_to_settle());
    auto* parse = named_child<LiveTreeView>(window.get(), "parseView");
    auto* transfers = named_child<LiveTreeView>(window.get(), "treeView_RawData");
    ASSERT_NE(parse, nullptr);
    ASSERT_NE(transfers, nullptr);

    const int tables = enumerationViewModel->rowCount(QModelIndex());
    ASSERT_GT(tables, 100);
    for (int r = 0; r < tables; ++r) {
        const QModelIndex table = enumerationViewModel->index(r, 0);
        ParseTableOrigin origin;
        ASSERT_TRUE(window->tableOrigin(table, &origin)) << "table " << r;
        transfers->clearSelection();
        parse->setCurrentIndex(table);
        const QModelIndex shown = transfers->currentIndex();
        ASSERT_TRUE(shown.isValid()) << "table " << r << ", package " << origin.pto_package;
        EXPECT_FALSE(shown.parent().isValid()) << "table " << r << ": a transfer is a top-level row";
        uint32_t first = 0;
        uint32_t last = 0;
        ASSERT_TRUE(row_packet_range(*transfersViewModel, shown, RowFields::Pairs, &first, &last));
        EXPECT_EQ(first, origin.pto_package) << "table " << r;
        EXPECT_EQ(transfersViewModel->attrOf(shown) >> kAttrAddressShift, origin.pto_address) << "table " << r;
    }
    // The capture's device answers at address 4 after its first requests at address 0.
    ParseTableOrigin firstTable;
    ParseTableOrigin lastTable;
    ASSERT_TRUE(window->tableOrigin(enumerationViewModel->index(0, 0), &firstTable));
    ASSERT_TRUE(window->tableOrigin(enumerationViewModel->index(tables - 1, 0), &lastTable));
    EXPECT_EQ(firstTable.pto_address, 0);
    EXPECT_EQ(firstTable.pto_package, 1u);
    EXPECT_EQ(lastTable.pto_address, 4);

    // An index of another model names no table.
    ParseTableOrigin none;
    EXPECT_FALSE(window->tableOrigin(transfersViewModel->index(0, 0), &none));
    EXPECT_FALSE(window->showTableTransfer(transfersViewModel->index(0, 0)));
}
