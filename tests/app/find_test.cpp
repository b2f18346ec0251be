// SPDX-License-Identifier: BSD-3-Clause
// The find bar through the real window on real captures: PID, address, payload and text
// queries, next and previous, matches below the top level, and cancelling. The expected match is
// worked out from quillon-cli's text of the same view, independently of how the search runs.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/view_models.h"
#include "decoder/packet_search.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"

namespace
{

bool contains_nocase(std::string text, std::string part)
{
    for (auto* s : { &text, &part })
        for (char& c : *s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    return text.find(part) != std::string::npos;
}

class FindTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QApplication::setActiveWindow(window.get());
    }
    bool open(const std::string& name)
    {
        file = capture_fixture(name);
        return window->openCaptureFile(QString::fromStdString(file)) && wait_for_views_to_settle();
    }
    // Types text into the find bar and finds in view; the selected row's copied text, or "" when
    // nothing is selected.
    std::string find(LiveTreeView* view, const std::string& text, bool forward = true)
    {
        view->setFocus();
        trigger_action(window.get(), "action_find");
        named_child<QLineEdit>(window.get(), "findEdit")->setText(QString::fromStdString(text));
        view->setFocus();
        trigger_action(window.get(), forward ? "action_find_next" : "action_find_previous");
        EXPECT_TRUE(wait_until([&] { return !window->findRunning(); }, 30000));
        return view->currentIndex().isValid() ? window->selectionText(view).toStdString() : std::string();
    }

    std::string file;
};

} // namespace

TEST(PacketQuery, ReadsPidsAddressesAndHexAndRefusesWhatDoesNotParse)
{
    struct Case {
        const char* text;
        PacketQuery::Kind kind;
        const char* rowText; // pq_text
    };
    const Case cases[] = {
        { "NAK", PacketQuery::Pid, "=Nak" },
        { " setup ", PacketQuery::Pid, "=Setup" },
        { "data1", PacketQuery::Pid, "=Data1" },
        { "addr: 4", PacketQuery::Address, "Addr=4" },
        { "ADDR:11.0", PacketQuery::Address, "Addr=11 | Point=0" },
        { "hex: 55 53 42 43", PacketQuery::Payload, "55 53 42 43" },
        { "hex:5553", PacketQuery::Payload, "55 53" },
        { "Get Descriptor", PacketQuery::None, "Get Descriptor" },
        { "hex: 5", PacketQuery::None, "" },
        { "hex: zz", PacketQuery::None, "" },
        { "addr: 200", PacketQuery::None, "" },
        { "addr: 4.16", PacketQuery::None, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const PacketQuery q = parse_packet_query(c.text, &error);
        EXPECT_EQ(q.pq_kind, c.kind);
        EXPECT_EQ(q.pq_text, c.rowText);
        EXPECT_EQ(error.empty(), c.kind != PacketQuery::None || *c.rowText != '\0');
    }
    const unsigned char in[] = { 0x69, 0x84, 0x80 }; // IN, address 4, endpoint 1
    const unsigned char data[] = { 0xC3, 0x55, 0x53, 0x42, 0x43, 0x12, 0x34 };
    EXPECT_TRUE(packet_matches(parse_packet_query("addr: 4.1"), in, 3));
    EXPECT_FALSE(packet_matches(parse_packet_query("addr: 4.2"), in, 3));
    EXPECT_TRUE(packet_matches(parse_packet_query("hex: 53 42 43"), data, 7));
    EXPECT_FALSE(packet_matches(parse_packet_query("hex: 43 12"), data, 7)) << "the CRC is no payload";
    EXPECT_TRUE(packet_matches(parse_packet_query("IN"), in, 3));
}

TEST_F(FindTest, PacketAndTextQueriesFindTheRowsTheCliTextShows)
{
    ASSERT_TRUE(open("mouse.pcap")) << file;
    struct Case {
        const char* view;
        const char* cliView;
        const char* query;
        const char* expectWords; // the expected row is the first line holding these, after the last match
        bool topLevelOnly; // the view's matches are its top-level rows
    };
    const Case cases[] = {
        { "packageView", "package", "NAK", "HandShake=Nak", true },
        { "packageView", "package", "addr: 4.1", "Addr=4 | Point=1", true },
        { "packageView", "package", "hex: FF FF", "Data=Data", true },
        { "treeView_Data", "data", "hex: FF FF", "FF FF", true },
        { "parseView", "parse", "Get Descriptor", "Get Descriptor", false },
        { "treeView_RawData", "transfers", "State=NAK", "State=NAK", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        LiveTreeView* view = named_child<LiveTreeView>(window.get(), c.view);
        ASSERT_NE(view, nullptr);
        view->setCurrentIndex(QModelIndex());
        const std::vector<std::string> lines = cli_decode_lines(file, c.cliView);
        // A match in a child line of a view whose matches are top-level rows is its parent row.
        const std::string query = c.query;
        const bool hex = query.compare(0, 4, "hex:") == 0;
        std::vector<std::string> expected;
        std::string lastTop;
        for (const std::string& line : lines) {
            const bool top = line[0] != ' ';
            if (top)
                lastTop = line;
            if (!contains_nocase(line, c.expectWords) || (hex && !contains_nocase(line, query.substr(5))))
                continue;
            const std::string& row = c.topLevelOnly ? lastTop : line;
            if (expected.empty() || expected.back() != row)
                expected.push_back(row);
        }
        ASSERT_GE(expected.size(), 2u) << "the capture lacks two rows for the case";
        EXPECT_EQ(find(view, c.query), expected[0] + "\n");
        EXPECT_EQ(find(view, c.query), expected[1] + "\n");
        EXPECT_EQ(find(view, c.query, false), expected[0] + "\n");
    }
}

TEST_F(FindTest, APidFoundInTheTransfersViewIsItsPacketRowBelowTransferAndTransaction)
{
    ASSERT_TRUE(open("hackrf-dfu-enum.pcap")) << file;
    LiveTreeView* transfers = named_child<LiveTreeView>(window.get(), "treeView_RawData");
    ASSERT_NE(transfers, nullptr);
    transfers->setCurrentIndex(QModelIndex());
    const std::string first = find(transfers, "SETUP");
    EXPECT_EQ(first.substr(0, 4), "    ") << "a packet row is two levels down: " << first;
    EXPECT_NE(first.find("Setup=2D"), std::string::npos) << first;
    const std::string second = find(transfers, "SETUP");
    EXPECT_NE(second, first);
    EXPECT_NE(second.find("Setup=2D"), std::string::npos) << second;
    EXPECT_TRUE(transfers->isExpanded(transfers->currentIndex().parent()));
}

TEST_F(FindTest, ALongSearchShowsProgressAndCanBeCancelled)
{
    write_capture_file(cwd.path() + "/long.tavlo", generated_packets(Scenario::Mixed, Speed::Full, 5, 150000));
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(cwd.path() + "/long.tavlo")));
    ASSERT_TRUE(wait_for_views_to_settle());
    LiveTreeView* view = named_child<LiveTreeView>(window.get(), "packageView");
    view->setFocus();
    const QModelIndex before = view->currentIndex();
    trigger_action(window.get(), "action_find");
    named_child<QLineEdit>(window.get(), "findEdit")->setText(QStringLiteral("no row says this"));
    view->setFocus();
    trigger_action(window.get(), "action_find_next");
    ASSERT_TRUE(window->findRunning());
    // The window goes on painting and answering while the search runs.
    run_events_for(100);
    ASSERT_TRUE(window->findRunning()) << "150000 rows read within 100 ms: make the capture longer";
    trigger_action(window.get(), "findCancel");
    EXPECT_FALSE(window->findRunning());
    EXPECT_EQ(named_child<QLabel>(window.get(), "findMessage")->text().toStdString(), "Cancelled.");
    EXPECT_EQ(view->currentIndex(), before);
}

// The store scan numbers packets as the Package View does, on every real capture: each match
// of a PID is the Package View row of that number, and no row of that PID is skipped.
TEST_F(FindTest, PacketNumbersOfTheStoreScanAreThoseOfThePackageView)
{
    for (const char* name : { "mouse.pcap", "hackrf-dfu-enum.pcap", "bad-crcs.pcap", "split-enum.pcap",
             "iso-unambiguous.pcap", "ls-keepalive-divided-transaction.pcapng" }) {
        SCOPED_TRACE(name);
        // One window opens them all, as a user would, one after the other.
        ASSERT_TRUE(open(name)) << file;
        std::map<std::string, std::vector<uint32_t>> rowsByPid; // "Raw=" PID byte -> package numbers
        for (const std::string& line : cli_decode_lines(file, "package")) {
            const size_t raw = line.find("| Raw=");
            // Damaged packets have rows without a package number.
            if (line.compare(0, 8, "Package=") != 0 || raw == std::string::npos)
                continue;
            rowsByPid[line.substr(raw + 6, 2)].push_back(uint32_t(std::stoul(line.substr(8))));
        }
        for (const char* pid : { "SOF", "SETUP", "IN", "OUT", "DATA0", "DATA1", "ACK", "NAK", "SPLIT" }) {
            SCOPED_TRACE(pid);
            const PacketQuery query = parse_packet_query(pid);
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02X", query.pq_pid);
            std::vector<uint32_t> found;
            for (uint32_t from = 0;;) {
                const PacketSearchResult r
                    = search_packet_store(interfaceApi->parser, query, true, from, nullptr, nullptr);
                if (!r.found)
                    break;
                found.push_back(r.package);
                from = r.package;
            }
            EXPECT_EQ(found, rowsByPid[byte]);
        }
    }
}
