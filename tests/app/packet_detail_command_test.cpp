// SPDX-License-Identifier: BSD-3-Clause
// The packet detail command: double-clicking a Data View row opens a modal dialog, half the
// window's size, titled after the packet and showing its whole payload, which the row itself
// elides; the other views open nothing.
#include <QApplication>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "capture/view_models.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/hex_dump.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

namespace
{

class PacketDetailCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drain_queues();
        window = std::make_unique<MainWindow>();
        window->resize(1000, 700);
        window->show();
        // A high-speed storage device moves 512-byte bulk packets.
        const std::string file = cwd.path() + "/storage.tavlo";
        write_capture_file(file, generated_packets(Scenario::Storage, Speed::High, 9, 20000));
        answer_file_dialog(QString::fromStdString(file));
        trigger_action(window.get(), "action_open");
        ASSERT_TRUE(wait_for_views_to_settle());
    }
    void TearDown() override { window->close(); }

    // Double-clicks the row where a user would: in the middle of its rectangle.
    static void double_click(LiveTreeView* view, const QModelIndex& index)
    {
        view->scrollTo(index);
        QCoreApplication::processEvents(); // the scroll lays the rows out later
        const QPoint at = view->visualRect(index).center();
        EXPECT_EQ(view->indexAt(at), index) << "the row is not on screen";
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    TempCwd cwd;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(PacketDetailCommandTest, DataViewRowShowsItsWholePayload)
{
    auto* view = named_child<LiveTreeView>(window.get(), "treeView_Data");
    ASSERT_NE(view, nullptr);
    // The row with the longest payload text, read back through the renderer.
    DumpedRow longest;
    visit_model_rows(*dataViewModel, RowFields::Pairs, [&longest](const DumpedRow& row) {
        if (!row.values.empty()
            && (longest.values.empty() || row.values[0].value.size() > longest.values[0].value.size()))
            longest = row;
    });
    ASSERT_FALSE(longest.values.empty()) << "the Data View is empty";
    ASSERT_FALSE(longest.info.empty());
    // 512 bytes as hex pairs with a blank between them.
    ASSERT_GE(longest.values[0].value.size(), 3u * 512 - 1);

    std::string title;
    std::string text;
    QSize size;
    on_next_modal([&](QWidget* dialog) {
        title = dialog->windowTitle().toStdString();
        size = dialog->size();
        if (auto* browser = dialog->findChild<QTextBrowser*>(QStringLiteral("textBrowser")))
            text = browser->toPlainText().toStdString();
        dialog->close();
    });
    double_click(view, dataViewModel->index(longest.path[0], 0, QModelIndex()));
    EXPECT_TRUE(wait_until([&title] { return !title.empty(); }, 5000)) << "no dialog opened";
    // The row's own lines name the package and its frame.
    ASSERT_GE(longest.info.size(), 2u);
    ASSERT_EQ(longest.info[1].key, "Frame");
    EXPECT_EQ(title, "Package " + longest.info[0].value + ", frame " + longest.info[1].value);
    // The payload the row shows, as a hex dump: offsets, the bytes, their ASCII.
    std::vector<unsigned char> payload;
    std::istringstream pairs(longest.values[0].value);
    for (std::string pair; pairs >> pair;)
        payload.push_back(static_cast<unsigned char>(std::stoul(pair, nullptr, 16)));
    ASSERT_GE(payload.size(), 512u);
    EXPECT_EQ(text, hex_dump(payload.data(), payload.size()));
    EXPECT_EQ(text.substr(0, 6), "0000  ");
    EXPECT_NE(text.find("\n01f0  "), std::string::npos) << "no line for the last 16 of 512 bytes";
    EXPECT_EQ(size, QSize(window->width() / 2, window->height() / 2));
}

TEST_F(PacketDetailCommandTest, OtherViewsOpenNothing)
{
    for (const char* name : { "packageView", "treeView_RawData", "parseView" }) {
        SCOPED_TRACE(name);
        auto* view = named_child<LiveTreeView>(window.get(), name);
        ASSERT_NE(view, nullptr);
        ASSERT_GT(view->model()->rowCount(QModelIndex()), 0);
        double_click(view, view->model()->index(0, 0, QModelIndex()));
        run_events_for(300);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}
