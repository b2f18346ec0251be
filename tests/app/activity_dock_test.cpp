// SPDX-License-Identifier: BSD-3-Clause
// The Activity dock through the real window: its counters for a real capture against counts
// taken from the same file by tshark (a dissector of its own), a click on the timeline going to
// the first package of that slice, and captures whose time stamps lie days or decades apart.
#include <QApplication>
#include <QDockWidget>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "capture/view_models.h"
#include "storage/capture_files.h"
#include "tests/app/window_test_support.h"
#include "tests/capture/usb_packets.h"
#include "tests/support/temp_cwd.h"
#include "tests/support/tshark_fields.h"
#include "views/activity_view.h"
#include "views/largetreemodel.h"

namespace
{

struct Counts {
    uint64_t transactions = 0, bytes = 0, naks = 0, stalls = 0;
    bool operator==(const Counts& o) const
    {
        return transactions == o.transactions && bytes == o.bytes && naks == o.naks && stalls == o.stalls;
    }
};

// Per "address.endpoint", from tshark's reading of every packet: a token opens a transaction on
// its endpoint, data and handshakes count for the endpoint of the token before them.
std::map<std::string, Counts> tshark_counts(const std::string& file, uint64_t* packets, uint64_t* naks)
{
    std::map<std::string, Counts> out;
    std::string current;
    *packets = 0;
    *naks = 0;
    for (const auto& fields : tshark_fields(file, { "usbll.pid", "usbll.device_addr", "usbll.endp", "frame.len" })) {
        ++*packets;
        const std::string& pid = fields[0];
        const std::string& addr = fields[1];
        const std::string& ep = fields[2];
        const std::string& len = fields[3];
        const unsigned p = unsigned(std::stoul(pid, nullptr, 16));
        if (p == 0x69 || p == 0xE1 || p == 0x2D || p == 0xB4) {
            current = addr + "." + ep;
            ++out[current].transactions;
        } else if (p == 0xC3 || p == 0x4B || p == 0x87 || p == 0x0F) {
            if (!current.empty())
                out[current].bytes += std::stoul(len) - 3;
        } else if (p == 0x5A || p == 0x1E || p == 0xD2 || p == 0x96 || p == 0x3C) {
            *naks += p == 0x5A;
            if (!current.empty()) {
                out[current].naks += p == 0x5A;
                out[current].stalls += p == 0x1E;
            }
            current.clear();
        } else if (p == 0xA5 || p == 0x78) {
            current.clear();
        }
    }
    return out;
}

} // namespace

TEST(ActivityDock, CountsAgreeWithTsharkAndAClickGoesToTheSlice)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        GTEST_SKIP() << "tshark is needed for the independent counts";
    drain_queues();
    TempCwd cwd;
    auto window = std::make_unique<MainWindow>();
    window->show();
    const std::string file = capture_fixture("mouse.pcap");
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    run_events_for(200);

    uint64_t packets = 0;
    uint64_t naks = 0;
    const std::map<std::string, Counts> expected = tshark_counts(file, &packets, &naks);
    ASSERT_FALSE(expected.empty());
    auto* table = named_child<QTableWidget>(window.get(), "activityTable");
    ASSERT_NE(table, nullptr);
    std::map<std::string, Counts> shown;
    for (int r = 0; r < table->rowCount(); ++r) {
        Counts c;
        c.transactions = table->item(r, 2)->text().toULongLong();
        c.bytes = table->item(r, 3)->text().toULongLong();
        c.naks = table->item(r, 4)->text().toULongLong();
        c.stalls = table->item(r, 5)->text().toULongLong();
        shown[table->item(r, 0)->text().toStdString() + "." + table->item(r, 1)->text().toStdString()] = c;
    }
    EXPECT_EQ(shown.size(), expected.size());
    uint64_t shownNaks = 0;
    for (const auto& entry : shown)
        shownNaks += entry.second.naks;
    EXPECT_EQ(shownNaks, naks) << "every NAK of the file follows a token";
    EXPECT_GT(packets, 2000u);
    for (const auto& [endpoint, counts] : expected) {
        SCOPED_TRACE(endpoint);
        ASSERT_TRUE(shown.count(endpoint) == 1);
        EXPECT_EQ(shown[endpoint].transactions, counts.transactions);
        EXPECT_EQ(shown[endpoint].bytes, counts.bytes);
        EXPECT_EQ(shown[endpoint].naks, counts.naks);
        EXPECT_EQ(shown[endpoint].stalls, counts.stalls);
    }

    // The first slice holds the first packets: a click at its left edge goes to package 1.
    auto* view = named_child<ActivityView>(window.get(), "activityView");
    ASSERT_NE(view, nullptr);
    view->setRange(0, 100);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(0, view->height() / 2));
    auto* packages = named_child<LiveTreeView>(window.get(), "packageView");
    ASSERT_TRUE(packages->currentIndex().isValid());
    EXPECT_EQ(window->selectionText(packages).toStdString().substr(0, 11), "Package=1 |");

    // A drag selects the slices under it; the views show the range's packages from the first,
    // and the status bar names the range and its packages.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    QObject::connect(view, &ActivityView::rangeSelected, [&ranges](uint64_t a, uint64_t b) {
        ranges.push_back({ a, b });
    });
    view->setRange(0, 0); // the whole capture
    ASSERT_TRUE(window->goToPackage(100));
    const int y = view->height() / 2;
    const int from = 0;
    const int to = view->width() / 2;
    // The slices under the drag, taken before the filter it sets can change the view's width.
    const uint64_t firstSlice = view->sliceAt(from);
    const uint64_t lastSlice = view->sliceAt(to);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(to, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(from, y), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(from, y));
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].first, firstSlice);
    EXPECT_EQ(ranges[0].second, lastSlice);
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(
        QStringLiteral("Showing %1 ms to %2 ms: packages 1 to ").arg(ranges[0].first).arg(ranges[0].second + 1)))
        << window->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(window->selectionText(packages).toStdString().substr(0, 11), "Package=1 |") << "the views did not move";
    window->close();
    drain_queues();
}

namespace
{

// The activity table's rows as "address.endpoint: transactions bytes naks stalls errors".
std::vector<std::string> activity_rows(MainWindow* window)
{
    std::vector<std::string> rows;
    auto* table = named_child<QTableWidget>(window, "activityTable");
    for (int r = 0; table != nullptr && r < table->rowCount(); ++r) {
        std::string row = table->item(r, 0)->text().toStdString() + "." + table->item(r, 1)->text().toStdString() + ":";
        for (int c = 2; c <= 6; ++c)
            row += " " + table->item(r, c)->text().toStdString();
        rows.push_back(row);
    }
    return rows;
}

// Opens a capture, lets the views and the dock take it in and paints the whole timeline.
void open_and_settle(MainWindow* window, const std::string& file)
{
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    auto* view = named_child<ActivityView>(window, "activityView");
    ASSERT_NE(view, nullptr);
    view->setRange(0, 0);
    EXPECT_FALSE(view->grab().isNull());
}

// Every test starts from a shown window of its own.
using ActivityTimeTest = WindowTest;

} // namespace

// Two packets a hundred days apart: the timeline keeps two slices, not a hundred days of them,
// and the counters are those of the two packets.
TEST_F(ActivityTimeTest, TwoPacketsAHundredDaysApartOpen)
{
    const std::string file = cwd.path() + "/two-packets.pcap";
    {
        CaptureFileWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(file, CaptureFileFormat::Pcap, error)) << error;
        const uint64_t t0 = 1700000000ull * 1000000000ull;
        const Bytes in = usb::token(0x69, 5, 2);
        const Bytes nak = usb::handshake(0x5A);
        ASSERT_TRUE(writer.write(in.data(), uint32_t(in.size()), t0, error)) << error;
        ASSERT_TRUE(writer.write(nak.data(), uint32_t(nak.size()), t0 + 100ull * 86400 * 1000000000ull, error))
            << error;
        ASSERT_TRUE(writer.close(error)) << error;
    }
    open_and_settle(window.get(), file);
    EXPECT_EQ(activity_rows(window.get()), (std::vector<std::string> { "5.2: 1 0 1 0 0" }));
    EXPECT_EQ(packageViewModel->rowCount(QModelIndex()), 2);
    // The whole timeline spans the hundred days: a click at its right edge goes to the second
    // packet, at its left edge to the first.
    auto* view = named_child<ActivityView>(window.get(), "activityView");
    auto* packages = named_child<LiveTreeView>(window.get(), "packageView");
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() - 1, view->height() / 2));
    EXPECT_EQ(window->selectionText(packages).toStdString().substr(0, 11), "Package=2 |");
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(0, view->height() / 2));
    EXPECT_EQ(window->selectionText(packages).toStdString().substr(0, 11), "Package=1 |");
}

// One flipped byte in a packet's time stamp (decades away) changes where that packet shows on
// the timeline and nothing else: the same rows and the same counts as the sound file.
TEST_F(ActivityTimeTest, AFlippedTimeStampByteChangesNoCount)
{
    const std::string sound = capture_fixture("mouse.pcap");
    std::string bytes;
    {
        std::ifstream in(sound, std::ios::binary);
        if (!in)
            GTEST_SKIP() << "no " << sound;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 24u);
    ASSERT_EQ(bytes.compare(0, 4, "\xd4\xc3\xb2\xa1", 4), 0) << "a little-endian pcap";
    // The high byte of record 500's seconds, and of the last record's.
    std::vector<size_t> records;
    for (size_t at = 24; at + 16 <= bytes.size();) {
        records.push_back(at);
        const uint32_t len = uint32_t(uint8_t(bytes[at + 8])) | uint32_t(uint8_t(bytes[at + 9])) << 8
            | uint32_t(uint8_t(bytes[at + 10])) << 16 | uint32_t(uint8_t(bytes[at + 11])) << 24;
        at += 16 + len;
    }
    ASSERT_GT(records.size(), 1000u);
    for (const size_t record : { records[500], records.back() })
        bytes[record + 3] = char(uint8_t(bytes[record + 3]) ^ 0x40);
    const std::string damaged = cwd.path() + "/flipped-time.pcap";
    std::ofstream(damaged, std::ios::binary) << bytes;

    open_and_settle(window.get(), sound);
    const std::vector<std::string> counts = activity_rows(window.get());
    const std::vector<std::string> rows = rendered_rows(packageViewModel);
    ASSERT_FALSE(counts.empty());
    open_and_settle(window.get(), damaged);
    EXPECT_EQ(activity_rows(window.get()), counts);
    EXPECT_EQ(rendered_rows(packageViewModel).size(), rows.size());
}
