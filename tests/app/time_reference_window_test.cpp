// SPDX-License-Identifier: BSD-3-Clause
// View > Time Reference on a real capture: the time each Package View row paints, from the
// capture start, since the previous packet and from a marked packet, against tshark's
// frame.time_relative and frame.time_delta of the same frame, and in what Copy takes; a transfer's
// row reads its first packet's time; the choice outlasts a restart and a mark goes with its capture.
#include <QAction>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "decoder/time_text.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "tests/support/tshark_fields.h"
#include "views/largetreemodel.h"
#include "views/row_packets.h"
#include "views/tabledelegate.h"

namespace
{

struct FrameTimes {
    uint64_t relativeNs = 0;
    uint64_t deltaNs = 0;
};

std::map<uint32_t, FrameTimes> tshark_times(const std::string& file)
{
    std::map<uint32_t, FrameTimes> out;
    for (const auto& fields : tshark_fields(file, { "frame.number", "frame.time_relative", "frame.time_delta" }))
        out[uint32_t(std::stoul(fields[0]))] = { decimal_seconds_ns(fields[1]), decimal_seconds_ns(fields[2]) };
    return out;
}

std::string time_text(uint64_t ns, bool negative = false)
{
    char out[kTimeTextCapacity];
    format_time_text(ns, out);
    if (negative)
        out[0] = '-';
    return out;
}

// The time text the view's delegate paints for the row at index ("" when the row has none).
std::string painted_time(LiveTreeView* view, const QModelIndex& index)
{
    auto* delegate = qobject_cast<TableDelegate*>(view->itemDelegate());
    EXPECT_NE(delegate, nullptr);
    QImage image(900, TableDelegate::kRowHeight, QImage::Format_ARGB32);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = image.rect();
    delegate->paint(&painter, option, index);
    return TableDelegate::infoTimeSlot < 0 ? std::string() : TableDelegate::infoData[TableDelegate::infoTimeSlot];
}

QAction* action_named(MainWindow* window, const char* name)
{
    return named_child<QAction>(window, name);
}

} // namespace

TEST(TimeReferenceWindow, RowsReadTheirTimeFromTheChosenReference)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        GTEST_SKIP() << "tshark is needed for the frames' times";
    const std::string file = capture_fixture("iso-unambiguous.pcap");
    drain_queues();
    TempCwd cwd;
    auto window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    const std::map<uint32_t, FrameTimes> times = tshark_times(file);
    ASSERT_GT(times.size(), 1000u);
    auto* packages = named_child<LiveTreeView>(window.get(), "packageView");
    auto* transfers = named_child<LiveTreeView>(window.get(), "treeView_RawData");
    ASSERT_TRUE(packages != nullptr && transfers != nullptr);
    auto* model = static_cast<LargeTreeModel*>(packages->model());
    QAction* fromStart = action_named(window.get(), "action_time_capture_start");
    QAction* sincePrevious = action_named(window.get(), "action_time_previous_packet");
    QAction* fromMarked = action_named(window.get(), "action_time_marked_packet");
    ASSERT_TRUE(fromStart != nullptr && sincePrevious != nullptr && fromMarked != nullptr);
    fromStart->trigger();

    // Rows 0 to 59 and every 37th row after: frame, package and row.
    struct Sample {
        int row;
        uint32_t frame;
        uint32_t package;
    };
    std::vector<Sample> samples;
    for (int r = 0; r < model->rowCount(QModelIndex()); r += r < 60 ? 1 : 37) {
        uint32_t frame = 0;
        uint32_t package = 0;
        if (row_packet_frame(*model, model->index(r, 0), &frame, &package) && package != 0)
            samples.push_back({ r, frame, package });
    }
    ASSERT_GT(samples.size(), 80u);
    const auto check_all = [&](const char* what, const std::function<std::string(const FrameTimes&)>& expected) {
        for (const Sample& s : samples) {
            SCOPED_TRACE(std::string(what) + ": frame " + std::to_string(s.frame));
            ASSERT_EQ(times.count(s.frame), 1u);
            EXPECT_EQ(painted_time(packages, model->index(s.row, 0)), expected(times.at(s.frame)));
        }
    };
    check_all("from the start", [](const FrameTimes& t) { return time_text(t.relativeNs); });
    sincePrevious->trigger();
    check_all("since the previous", [](const FrameTimes& t) { return time_text(t.deltaNs); });

    // Marking a row reads the times from its packet: negative before it.
    const Sample& mark = samples[40];
    ASSERT_TRUE(window->mark_time_reference(packages, model->index(mark.row, 0)));
    EXPECT_TRUE(fromMarked->isChecked());
    EXPECT_TRUE(fromMarked->text().contains(QString::number(mark.package))) << fromMarked->text().toStdString();
    const uint64_t markedNs = times.at(mark.frame).relativeNs;
    check_all("from the mark", [markedNs](const FrameTimes& t) {
        return t.relativeNs < markedNs ? time_text(markedNs - t.relativeNs, true) : time_text(t.relativeNs - markedNs);
    });

    // Copy says what the row shows.
    const Sample& copied = samples[45];
    ASSERT_TRUE(window->goToPackage(copied.package));
    const uint64_t copiedNs = times.at(copied.frame).relativeNs;
    const std::string copiedTime = time_text(copiedNs - markedNs);
    EXPECT_NE(window->selectionText(packages).toStdString().find("TimeStamp=" + copiedTime), std::string::npos)
        << window->selectionText(packages).toStdString() << " lacks " << copiedTime;

    // A transfer's row reads its first packet's time, as that packet's row does.
    auto* transferModel = static_cast<LargeTreeModel*>(transfers->model());
    std::map<uint32_t, std::string> packageTimes;
    for (int r = 0; r < model->rowCount(QModelIndex()); ++r) {
        uint32_t frame = 0;
        uint32_t package = 0;
        if (row_packet_frame(*model, model->index(r, 0), &frame, &package) && package != 0)
            packageTimes[package] = painted_time(packages, model->index(r, 0));
    }
    int transfersChecked = 0;
    for (int r = 0; r < transferModel->rowCount(QModelIndex()); r += 5) {
        const QModelIndex row = transferModel->index(r, 0);
        uint32_t first = 0;
        uint32_t last = 0;
        if (!row_packet_range(*transferModel, row, RowFields::Pairs, &first, &last) || packageTimes.count(first) == 0)
            continue;
        EXPECT_EQ(painted_time(transfers, row), packageTimes[first]) << "transfer row " << r;
        ++transfersChecked;
    }
    EXPECT_GT(transfersChecked, 10);

    // The reference outlasts a restart; the mark does not outlast its capture.
    sincePrevious->trigger();
    ASSERT_TRUE(close_discarding(window.get()));
    window = std::make_unique<MainWindow>();
    window->show();
    EXPECT_TRUE(action_named(window.get(), "action_time_previous_packet")->isChecked());
    action_named(window.get(), "action_time_marked_packet")->trigger();
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    packages = named_child<LiveTreeView>(window.get(), "packageView");
    model = static_cast<LargeTreeModel*>(packages->model());
    check_all("marked, nothing marked", [](const FrameTimes& t) { return time_text(t.relativeNs); });
    // Later tests start from the capture start.
    action_named(window.get(), "action_time_capture_start")->trigger();
    window->close();
    drain_queues();
}
