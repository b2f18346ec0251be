// SPDX-License-Identifier: BSD-3-Clause
// Copy, Copy payload as hex, the rows' menu and Go to (a package or a frame) through the real
// window on real captures: the copied text is compared with what quillon-cli decode prints for
// the same rows.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QHelpEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "capture/view_models.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/datadialog.h"
#include "views/largetreemodel.h"
#include "views/packet_detail.h"
#include "views/row_packets.h"

namespace
{

// Every index of the model depth first, as quillon-cli prints its rows.
void depth_first(QAbstractItemModel* model, const QModelIndex& parent, std::vector<QModelIndex>& out)
{
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        out.push_back(index);
        depth_first(model, index, out);
    }
}

class RowCommandsTest : public WindowTest
{
protected:
    bool open(const std::string& name)
    {
        file = capture_fixture(name);
        if (!window->openCaptureFile(QString::fromStdString(file)))
            return false;
        return wait_for_views_to_settle();
    }
    LiveTreeView* view(const char* name) { return named_child<LiveTreeView>(window.get(), name); }

    std::string file;
};

} // namespace

TEST_F(RowCommandsTest, CopyGivesTheSelectedRowsAsQuillonCliPrintsThem)
{
    ASSERT_TRUE(open("hackrf-dfu-enum.pcap")) << file;
    const struct {
        const char* view;
        const char* cliView;
        std::vector<size_t> picks; // positions in depth-first order
    } cases[] = {
        { "packageView", "package", { 1, 4, 5, 6 } },
        { "treeView_RawData", "transfers", { 0, 2, 3, 7 } },
        { "treeView_Data", "data", { 0, 1 } },
        { "parseView", "parse", { 0, 1, 3 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        LiveTreeView* tree = view(c.view);
        ASSERT_NE(tree, nullptr);
        const std::vector<std::string> lines = cli_decode_lines(file, c.cliView);
        std::vector<QModelIndex> order;
        depth_first(tree->model(), QModelIndex(), order);
        ASSERT_EQ(order.size(), lines.size()) << "the window and quillon-cli show different rows";
        if (lines.empty())
            continue;
        tree->clearSelection();
        std::string expected;
        // Picked backwards: the copy is in the view's order, not in the order of selecting.
        for (auto pick = c.picks.rbegin(); pick != c.picks.rend(); ++pick) {
            if (*pick >= order.size())
                continue;
            for (QModelIndex p = order[*pick].parent(); p.isValid(); p = p.parent())
                tree->expand(p);
            tree->selectionModel()->select(order[*pick], QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        for (size_t pick : c.picks) {
            if (pick < order.size())
                expected += lines[pick] + "\n";
        }
        tree->setFocus();
        trigger_action(window.get(), "action_copy");
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
    }
}

TEST_F(RowCommandsTest, CopyPayloadAsHexGivesTheDataBytes)
{
    ASSERT_TRUE(open("mouse.pcap")) << file;
    LiveTreeView* data = view("treeView_Data");
    ASSERT_NE(data, nullptr);
    ASSERT_GT(data->model()->rowCount(), 1);
    const std::vector<std::string> lines = cli_decode_lines(file, "data");
    ASSERT_GE(lines.size(), 2u);
    std::string expected;
    for (int r = 0; r < 2; ++r) {
        data->selectionModel()->select(
            data->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const std::string& line = lines[size_t(r)];
        // The payload's bytes, without the fields after them (a HID report's decoded usages).
        const std::string payload = line.substr(line.find("bytes)=") + 7);
        expected += payload.substr(0, payload.find(" | ")) + "\n";
    }
    data->setFocus();
    trigger_action(window.get(), "action_copy_hex");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
    EXPECT_EQ(expected.substr(0, 21), "01 00 FF 0F 00 00 00\n");

    // The Data dialog of the first row copies the same bytes.
    std::unique_ptr<DataDialog> dialog(create_packet_detail_dialog(data->model()->index(0, 0), window.get()));
    ASSERT_NE(dialog, nullptr);
    QApplication::clipboard()->clear();
    dialog->copyPayloadHex();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected.substr(0, 20));
}

TEST_F(RowCommandsTest, GoToPackageSelectsItsRowInEveryViewThatShowsIt)
{
    ASSERT_TRUE(open("mouse.pcap")) << file;
    struct Case {
        unsigned long package;
        const char* packageRow; // beginning of the Package View row's text
        int transfersDepth; // of the row selected in the Transfers View; -1: none
        const char* transfersRow;
        const char* dataRow; // nullptr: no Data View row
    };
    const Case cases[] = {
        { 1161, "Package=1161 |", 2, "Package=1161 | Dir=", "Package=1161 | Frame=1162 | Dir=" },
        { 1219, "Package=1219 |", 2, "Package=1219 | Dir=", nullptr },
        { 1, "Package=1 |", 2, "Package=1 | Dir=", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        ASSERT_TRUE(window->goToPackage(c.package));
        const struct {
            const char* view;
            const char* row;
            int depth;
        } expectations[] = {
            { "packageView", c.packageRow, 0 },
            { "treeView_RawData", c.transfersRow, c.transfersDepth },
            { "treeView_Data", c.dataRow, 0 },
        };
        for (const auto& e : expectations) {
            SCOPED_TRACE(e.view);
            LiveTreeView* tree = view(e.view);
            const QModelIndexList selected = tree->selectionModel()->selectedRows();
            if (e.row == nullptr) {
                EXPECT_TRUE(selected.isEmpty());
                continue;
            }
            ASSERT_EQ(selected.size(), 1);
            int depth = 0;
            for (QModelIndex p = selected[0].parent(); p.isValid(); p = p.parent())
                ++depth;
            EXPECT_EQ(depth, e.depth);
            const std::string text = window->selectionText(tree).toStdString();
            EXPECT_EQ(text.substr(2 * size_t(depth), std::strlen(e.row)), e.row) << text;
        }
    }
    EXPECT_FALSE(window->goToPackage(99999999));
}

// A right click on a row selects it and opens the rows' menu there; its Copy copies that row.
TEST_F(RowCommandsTest, TheRowMenuOfARightClickedRowCopiesThatRow)
{
    ASSERT_TRUE(open("hackrf-dfu-enum.pcap")) << file;
    LiveTreeView* transfers = view("treeView_RawData");
    ASSERT_NE(transfers, nullptr);
    const QModelIndex row = transfers->model()->index(2, 0);
    transfers->scrollTo(row);
    QCoreApplication::processEvents();
    const QPoint at = transfers->visualRect(row).center();
    ASSERT_EQ(transfers->indexAt(at), row);
    std::vector<QModelIndex> order;
    depth_first(transfers->model(), QModelIndex(), order);
    const size_t position = size_t(std::find(order.begin(), order.end(), row) - order.begin());
    const std::vector<std::string> lines = cli_decode_lines(file, "transfers");
    ASSERT_LT(position, lines.size());

    QApplication::clipboard()->clear();
    QString menuName;
    bool copied = false;
    // The menu runs its own event loop: a timer finds it and picks Copy.
    std::function<void()> pick = [&] {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr) {
            QTimer::singleShot(20, pick);
            return;
        }
        menuName = popup->objectName();
        for (QAction* action : popup->actions()) {
            if (action->text() == QStringLiteral("Copy")) {
                action->trigger();
                copied = true;
            }
        }
        popup->close();
    };
    QTimer::singleShot(20, pick);
    QTest::mousePress(transfers->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, transfers->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(transfers->viewport(), &menu);
    QTest::mouseRelease(transfers->viewport(), Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(menuName.toStdString(), "rowMenu");
    EXPECT_TRUE(copied);
    EXPECT_EQ(transfers->selectionModel()->selectedRows(), QModelIndexList { row });
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), lines[position] + "\n");
}

// Frames are Wireshark's numbers of the file's records (mouse.pcap: frame 1 is a damaged packet,
// so package N is frame N + 1): Go to frame selects the packet's row in the Package View, a
// damaged one's too, and its package's rows in the other views.
TEST_F(RowCommandsTest, GoToFrameSelectsThePacketOfThatFrame)
{
    ASSERT_TRUE(open("mouse.pcap")) << file;
    struct Case {
        unsigned long frame;
        const char* packageRow;
        const char* dataRow; // nullptr: no Data View row selected
    };
    const Case cases[] = {
        { 1162, "Package=1161 | Frame=1162 |", "Package=1161 | Frame=1162 | Dir=" },
        { 1, "Damaged=bad PID check | Frame=1 |", nullptr },
        { 2, "Package=1 | Frame=2 |", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        ASSERT_TRUE(window->goToFrame(c.frame));
        const std::string package = window->selectionText(view("packageView")).toStdString();
        EXPECT_EQ(package.substr(0, std::strlen(c.packageRow)), c.packageRow) << package;
        const std::string data = window->selectionText(view("treeView_Data")).toStdString();
        if (c.dataRow == nullptr)
            EXPECT_EQ(data, "");
        else
            EXPECT_EQ(data.substr(0, std::strlen(c.dataRow)), c.dataRow) << data;
    }
    EXPECT_FALSE(window->goToFrame(99999999));
}

// Behind a hub a control transfer's range covers transactions shown beside it: Go to lands on
// the row that holds the packet, its own packet row, never on a row that only spans its number.
TEST_F(RowCommandsTest, GoToLandsOnTheRowThatHoldsThePacket)
{
    ASSERT_TRUE(open("split-enum.pcap")) << file;
    LiveTreeView* transfers = view("treeView_RawData");
    LargeTreeModel* model = static_cast<LargeTreeModel*>(transfers->model());
    std::vector<QModelIndex> rows;
    depth_first(model, QModelIndex(), rows);
    // Every packet row of the Transfers View, by its package number.
    std::vector<unsigned long> packages;
    for (const QModelIndex& index : rows) {
        uint32_t first = 0;
        uint32_t last = 0;
        if (!model->hasChildren(index) && row_packet_range(*model, index, RowFields::Pairs, &first, &last)
            && first == last)
            packages.push_back(first);
    }
    ASSERT_GT(packages.size(), 100u);
    for (const unsigned long n : packages) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(window->goToPackage(n));
        const QModelIndex selected = transfers->currentIndex();
        uint32_t first = 0;
        uint32_t last = 0;
        ASSERT_TRUE(row_packet_range(*model, selected, RowFields::Pairs, &first, &last));
        EXPECT_FALSE(model->hasChildren(selected));
        EXPECT_EQ(first, n);
        EXPECT_EQ(last, n);
    }
}

// A row's tool tip is its whole text, field by field, whatever its cells elide; the Devices dock's
// lines carry theirs too.
TEST_F(RowCommandsTest, ToolTipsGiveTheWholeText)
{
    ASSERT_TRUE(open("hackrf-dfu-enum.pcap")) << file;
    const struct {
        const char* view;
        const char* cliView;
    } cases[] = { { "packageView", "package" }, { "treeView_RawData", "transfers" }, { "treeView_Data", "data" },
        { "parseView", "parse" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        LiveTreeView* tree = view(c.view);
        ASSERT_NE(tree, nullptr);
        const std::vector<std::string> lines = cli_decode_lines(file, c.cliView);
        ASSERT_EQ(lines.empty(), tree->model()->rowCount() == 0);
        if (lines.empty())
            continue; // this capture has no Data View rows
        tree->scrollToTop();
        QCoreApplication::processEvents();
        const QRect row = tree->visualRect(tree->model()->index(0, 0));
        ASSERT_FALSE(row.isEmpty());
        QHelpEvent help(QEvent::ToolTip, row.center(), tree->viewport()->mapToGlobal(row.center()));
        QApplication::sendEvent(tree->viewport(), &help);
        // Long values go on over lines marked with an arrow; unwrapped, each field reads "key: value".
        const std::string tip = QToolTip::text().replace(QStringLiteral("\n\u21AA "), QString()).toStdString();
        ASSERT_FALSE(tip.empty());
        std::string fields = lines[0];
        for (const std::string& separator : { std::string(" || "), std::string(" | ") }) {
            for (size_t at; (at = fields.find(separator)) != std::string::npos;)
                fields.replace(at, separator.size(), "\n");
        }
        std::istringstream each(fields);
        for (std::string field; std::getline(each, field);) {
            const size_t equals = field.find('=');
            ASSERT_NE(equals, std::string::npos) << field;
            const std::string expected = field.substr(0, equals) + ": " + field.substr(equals + 1);
            EXPECT_NE(tip.find(expected), std::string::npos) << "missing: " << expected << "\nin: " << tip;
        }
    }
    auto* devices = named_child<QTreeWidget>(window.get(), "devicesView");
    ASSERT_NE(devices, nullptr);
    ASSERT_TRUE(wait_until([devices] { return devices->topLevelItemCount() > 0; }));
    for (QTreeWidgetItemIterator it(devices); *it != nullptr; ++it)
        EXPECT_EQ((*it)->toolTip(0), (*it)->text(0));
}
