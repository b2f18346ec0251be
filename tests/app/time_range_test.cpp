// SPDX-License-Identifier: BSD-3-Clause
// A time range dragged on the Activity timeline filters the views: on a real capture of some
// seconds, the Package View shows exactly the packets tshark stamps inside the range (by frame
// number), the Transfers and Data Views exactly their rows whose first packet lies in it; the
// filter says so, stays through a change of the filter word and goes with a double click on the
// timeline.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "tests/support/tshark_fields.h"
#include "views/activity_view.h"
#include "views/largetreemodel.h"
#include "views/row_packets.h"

namespace
{

struct TsharkFrame {
    uint32_t number = 0;
    uint64_t relativeNs = 0; // after the first frame
    unsigned pid = 0;
};

std::vector<TsharkFrame> tshark_frames(const std::string& file)
{
    std::vector<TsharkFrame> frames;
    for (const auto& fields : tshark_fields(file, { "frame.number", "frame.time_relative", "usbll.pid" })) {
        TsharkFrame frame;
        frame.number = uint32_t(std::stoul(fields[0]));
        frame.relativeNs = decimal_seconds_ns(fields[1]);
        frame.pid = fields[2].empty() ? 0 : unsigned(std::stoul(fields[2], nullptr, 16));
        frames.push_back(frame);
    }
    return frames;
}

LargeTreeModel* model_of(LiveTreeView* view)
{
    return static_cast<LargeTreeModel*>(view->model());
}

// The first packet of every top-level row that names one.
std::vector<uint32_t> first_packets(LiveTreeView* view)
{
    LargeTreeModel* model = model_of(view);
    std::vector<uint32_t> out;
    for (int r = 0; r < model->rowCount(QModelIndex()); ++r) {
        uint32_t first = 0;
        uint32_t last = 0;
        if (row_packet_range(*model, model->index(r, 0), RowFields::Pairs, &first, &last))
            out.push_back(first);
    }
    return out;
}

// The frame numbers of the Package View's packet rows.
std::set<uint32_t> shown_frames(LiveTreeView* view)
{
    LargeTreeModel* model = model_of(view);
    std::set<uint32_t> frames;
    for (int r = 0; r < model->rowCount(QModelIndex()); ++r) {
        uint32_t frame = 0;
        uint32_t number = 0;
        if (row_packet_frame(*model, model->index(r, 0), &frame, &number))
            frames.insert(frame);
    }
    return frames;
}

} // namespace

TEST(TimeRange, DraggedRangeFiltersEveryViewToItsPackets)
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
    const std::vector<TsharkFrame> frames = tshark_frames(file);
    ASSERT_GT(frames.size(), 1000u);

    auto* packages = named_child<LiveTreeView>(window.get(), "packageView");
    auto* transfers = named_child<LiveTreeView>(window.get(), "treeView_RawData");
    auto* data = named_child<LiveTreeView>(window.get(), "treeView_Data");
    auto* timeline = named_child<ActivityView>(window.get(), "activityView");
    ASSERT_TRUE(packages != nullptr && transfers != nullptr && data != nullptr && timeline != nullptr);
    const std::vector<uint32_t> allTransfers = first_packets(transfers);
    const std::vector<uint32_t> allData = first_packets(data);
    const int allPackageRows = model_of(packages)->rowCount(QModelIndex());
    ASSERT_FALSE(allTransfers.empty());
    ASSERT_FALSE(allData.empty());

    // In 1 ms slices from the first packet: from the time of the frame at 87 % of the file to
    // that at 98 %, which holds control transfers and the start of the isochronous data.
    const int64_t from = int64_t(frames[frames.size() * 87 / 100].relativeNs / 1000000);
    const int64_t to = int64_t(frames[frames.size() * 98 / 100].relativeNs / 1000000);
    std::set<uint32_t> framesIn;
    for (const TsharkFrame& f : frames) {
        const int64_t slice = int64_t(f.relativeNs / 1000000);
        if (slice >= from && slice <= to && f.pid != 0xA5)
            framesIn.insert(f.number);
    }
    ASSERT_GT(framesIn.size(), 10u);
    emit timeline->rangeSelected(from, to);

    // Every packet of the range is shown and nothing else (SOFs fold, so they are not counted).
    std::set<uint32_t> shown = shown_frames(packages);
    std::set<uint32_t> shownNotSof;
    for (const TsharkFrame& f : frames) {
        if (shown.count(f.number) == 1 && f.pid != 0xA5)
            shownNotSof.insert(f.number);
    }
    EXPECT_EQ(shownNotSof, framesIn);
    for (uint32_t frame : shown)
        EXPECT_TRUE(frame >= *framesIn.begin() - 1 && frame <= *framesIn.rbegin() + 1) << "frame " << frame;

    // The other two views: exactly their rows whose first packet is among the range's packages.
    const std::vector<uint32_t> packagesShown = first_packets(packages);
    ASSERT_FALSE(packagesShown.empty());
    const uint32_t firstPackage = packagesShown.front();
    const uint32_t lastPackage = packagesShown.back();
    const auto inRange = [&](const std::vector<uint32_t>& all) {
        std::vector<uint32_t> out;
        for (uint32_t p : all) {
            if (p >= firstPackage && p <= lastPackage)
                out.push_back(p);
        }
        return out;
    };
    EXPECT_EQ(first_packets(transfers), inRange(allTransfers));
    EXPECT_EQ(first_packets(data), inRange(allData));
    EXPECT_FALSE(first_packets(data).empty());
    const QString rangeText = QStringLiteral("time %1 ms to %2 ms").arg(from).arg(to + 1);
    EXPECT_EQ(window->filterText(), QStringLiteral("filtered: ") + rangeText);
    auto* label = named_child<QLabel>(window.get(), "filterStatusLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());

    // A filter word applied meanwhile filters within the range; the range stays.
    auto* sof = named_child<QCheckBox>(window.get(), "cb_sof");
    ASSERT_NE(sof, nullptr);
    sof->setChecked(!sof->isChecked());
    EXPECT_TRUE(window->filterText().endsWith(rangeText)) << window->filterText().toStdString();
    EXPECT_EQ(first_packets(data), inRange(allData));
    sof->setChecked(!sof->isChecked());
    EXPECT_EQ(first_packets(data), inRange(allData));

    // A double click on the timeline shows the whole capture again.
    QTest::mouseDClick(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(5, timeline->height() / 2));
    EXPECT_EQ(window->filterText(), QString());
    EXPECT_FALSE(label->isVisible());
    EXPECT_EQ(model_of(packages)->rowCount(QModelIndex()), allPackageRows);
    EXPECT_EQ(first_packets(transfers), allTransfers);
    EXPECT_EQ(first_packets(data), allData);
    window->close();
    drain_queues();
}

TEST(TimeRange, ClearTimeRangeActionAndARangeWithoutPackets)
{
    const std::string file = capture_fixture("iso-unambiguous.pcap");
    drain_queues();
    TempCwd cwd;
    auto window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    auto* packages = named_child<LiveTreeView>(window.get(), "packageView");
    auto* timeline = named_child<ActivityView>(window.get(), "activityView");
    auto* clear = named_child<QAction>(window.get(), "action_clear_time_range");
    ASSERT_TRUE(packages != nullptr && timeline != nullptr && clear != nullptr);
    const int all = model_of(packages)->rowCount(QModelIndex());
    EXPECT_FALSE(clear->isVisible());

    // The first millisecond: the first packets only.
    emit timeline->rangeSelected(0, 0);
    const int inFirst = model_of(packages)->rowCount(QModelIndex());
    EXPECT_GT(inFirst, 0);
    EXPECT_LT(inFirst, all);
    EXPECT_EQ(first_packets(packages).front(), 1u);
    EXPECT_TRUE(clear->isVisible());

    // Long after the last packet: nothing to show, and the range in force stays as it was.
    emit timeline->rangeSelected(int64_t(1) << 40, (int64_t(1) << 40) + 10);
    EXPECT_EQ(model_of(packages)->rowCount(QModelIndex()), inFirst);

    clear->trigger();
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(model_of(packages)->rowCount(QModelIndex()), all);
    EXPECT_EQ(window->filterText(), QString());

    // Open forgets the range of the capture before.
    emit timeline->rangeSelected(0, 0);
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(window->filterText(), QString());
    EXPECT_EQ(model_of(packages)->rowCount(QModelIndex()), all);
    window->close();
    drain_queues();
}
