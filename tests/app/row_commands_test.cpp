// Copy, Copy payload as hex and Go to package through the real window on real captures: the
// copied text is compared with what quillon-cli decode prints for the same rows.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHelpEvent>
#include <QProcess>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "app/mainwindow.h"
#include "capture/view_models.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/datadialog.h"
#include "views/largetreemodel.h"
#include "views/packet_detail.h"

namespace
{

// Every line quillon-cli decode prints for one view of file.
std::vector<std::string> cli_lines(const std::string& file, const char* view)
{
    QProcess cli;
    cli.setWorkingDirectory(QDir::tempPath());
    cli.start(QString::fromStdString(build_dir() + "/cli/quillon-cli"),
        { QStringLiteral("decode"), QString::fromStdString(file), QStringLiteral("--view"),
            QString::fromLatin1(view) });
    EXPECT_TRUE(cli.waitForFinished(60000));
    std::vector<std::string> lines;
    std::istringstream out(cli.readAllStandardOutput().toStdString());
    // "# capture starts ..." opens the output of a pcap file; the window shows it in its status bar.
    for (std::string line; std::getline(out, line);) {
        if (line.compare(0, 2, "# ") != 0)
            lines.push_back(line);
    }
    return lines;
}

// Every index of the model depth first, as quillon-cli prints its rows.
void depth_first(QAbstractItemModel* model, const QModelIndex& parent, std::vector<QModelIndex>& out)
{
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        out.push_back(index);
        depth_first(model, index, out);
    }
}

class RowCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drain_queues();
        window = std::make_unique<MainWindow>();
        window->show();
    }
    void TearDown() override
    {
        window->close();
        drain_queues();
    }
    bool open(const std::string& name)
    {
        file = capture_fixture(name);
        if (!window->openCaptureFile(QString::fromStdString(file)))
            return false;
        return wait_for_views_to_settle();
    }
    QTreeView* view(const char* name) { return named_child<QTreeView>(window.get(), name); }

    TempCwd cwd;
    std::unique_ptr<MainWindow> window;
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
        QTreeView* tree = view(c.view);
        ASSERT_NE(tree, nullptr);
        const std::vector<std::string> lines = cli_lines(file, c.cliView);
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
    QTreeView* data = view("treeView_Data");
    ASSERT_NE(data, nullptr);
    ASSERT_GT(data->model()->rowCount(), 1);
    const std::vector<std::string> lines = cli_lines(file, "data");
    ASSERT_GE(lines.size(), 2u);
    std::string expected;
    for (int r = 0; r < 2; ++r) {
        data->selectionModel()->select(
            data->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const std::string& line = lines[size_t(r)];
        expected += line.substr(line.find("tytes)=") + 7) + "\n";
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
        { 1161, "Package=1161 |", 2, "Package=1161 | Dir=", "Package=1161 | Dir=" },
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
            QTreeView* tree = view(e.view);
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
        QTreeView* tree = view(c.view);
        ASSERT_NE(tree, nullptr);
        const std::vector<std::string> lines = cli_lines(file, c.cliView);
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
