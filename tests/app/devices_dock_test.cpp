// SPDX-License-Identifier: BSD-3-Clause
// The Devices dock through the real window: the tree equals quillon-cli's device tree for the
// same capture, picking an endpoint sets the address filter (and the tree keeps every device),
// and Clear and Open start the tree again.
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QProcess>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "app/mainwindow.h"
#include "capture/view_models.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"

namespace
{

void tree_lines(QTreeWidgetItem* item, int depth, std::vector<std::string>& out)
{
    out.push_back(std::string(2 * size_t(depth), ' ') + item->text(0).toStdString());
    for (int i = 0; i < item->childCount(); ++i)
        tree_lines(item->child(i), depth + 1, out);
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

std::vector<std::string> dock_lines(QTreeWidget* tree)
{
    std::vector<std::string> out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree_lines(tree->topLevelItem(i), 0, out);
    return out;
}

} // namespace

TEST(DevicesDock, ShowsTheCliTreeFollowsClearAndOpenAndSetsTheFilter)
{
    drain_queues();
    TempCwd cwd;
    auto window = std::make_unique<MainWindow>();
    window->show();
    auto* dock = named_child<QDockWidget>(window.get(), "devicesDock");
    auto* tree = named_child<QTreeWidget>(window.get(), "devicesView");
    ASSERT_NE(dock, nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(dock->windowTitle().toStdString(), "Devices");
    EXPECT_EQ(window->tabifiedDockWidgets(dock).size(), 1);

    const std::string mouse = capture_fixture("mouse.pcap");
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(mouse)));
    ASSERT_TRUE(wait_for_views_to_settle());
    const std::vector<std::string> expected = cli_decode_lines(mouse, "devices");
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(wait_until([&] { return dock_lines(tree) == expected; }))
        << "dock:\n"
        << joined(dock_lines(tree)) << "quillon-cli:\n"
        << joined(expected);

    // The endpoint row: address 4, endpoint 1.
    // Under the interface, after what its HID decoder learned: the report layout and one report.
    QTreeWidgetItem* endpoint = tree->topLevelItem(0)->child(1)->child(0)->child(2);
    ASSERT_EQ(endpoint->text(0).toStdString().substr(0, 10), "Endpoint 1");
    emit tree->itemClicked(endpoint, 0);
    EXPECT_EQ(named_child<QLineEdit>(window.get(), "le_addr")->text().toStdString(), "4");
    EXPECT_EQ(named_child<QLineEdit>(window.get(), "le_ep")->text().toStdString(), "1");
    EXPECT_EQ(window->filterWord() & 0xFFFF0000u, 0x04010000u);
    run_events_for(300);
    EXPECT_EQ(dock_lines(tree), expected) << "filtering the views must not thin out the device tree";
    emit tree->itemClicked(tree->topLevelItem(0), 0);
    EXPECT_EQ(named_child<QLineEdit>(window.get(), "le_ep")->text().toStdString(), "");
    EXPECT_EQ(window->filterWord() & 0xFFFF0000u, 0x04FF0000u);

    trigger_action(window.get(), "action_clear");
    ASSERT_TRUE(wait_until([&] { return tree->topLevelItemCount() == 0; }));

    const std::string hackrf = capture_fixture("hackrf-dfu-enum.pcap");
    named_child<QLineEdit>(window.get(), "le_addr")->clear();
    named_child<QLineEdit>(window.get(), "le_ep")->clear();
    window->filterProc();
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(hackrf)));
    ASSERT_TRUE(wait_for_views_to_settle());
    const std::vector<std::string> second = cli_decode_lines(hackrf, "devices");
    EXPECT_TRUE(wait_until([&] { return dock_lines(tree) == second; })) << "the tree after Open is not the file's";
    window->close();
    drain_queues();
}
