// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli decode on the shared real captures: it runs without a complaint, its jsonl is
// valid JSON agreeing row for row with its text, the same capture in any file format prints the
// same views, and a run leaves nothing behind. Also the program's answers to bad usage.
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "decoder/packet_check.h"
#include "decoder/time_text.h"
#include "storage/capture_files.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

const char* const kSharedCaptures[] = { "mouse.pcap", "hackrf-dfu-enum.pcap", "split-enum.pcap", "bad-crcs.pcap",
    "iso-unambiguous.pcap", "ls-keepalive-divided-transaction.pcapng" };

bool exists(const std::string& path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> directoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// The shared captures present on this machine.
std::vector<std::string> sharedCaptures()
{
    std::vector<std::string> found;
    for (const char* name : kSharedCaptures) {
        if (exists(capture_fixture(name)))
            found.push_back(name);
    }
    return found;
}

// Checks every line of a jsonl file and prints, per row, "view depth" (depth 0 for a top-level
// row), so that the caller can hold the rows against the text output.
const char kJsonlChecker[] = R"PY(
import json, sys
views = {"package", "transfers", "data", "parse"}
for number, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    row = json.loads(line)
    assert set(row) >= {"view", "path", "attr", "info", "value"}, (number, row)
    assert row["view"] in views, (number, row["view"])
    path = row["path"]
    assert path and all(isinstance(p, int) and p >= 0 for p in path), (number, path)
    assert isinstance(row["attr"], int) and 0 <= row["attr"] < 2 ** 32, (number, row["attr"])
    width = 3 if row["view"] == "parse" else 2
    for section in ("info", "value"):
        for item in row[section]:
            assert len(item) == width and all(isinstance(t, str) for t in item), (number, section, item)
    print(row["view"], len(path) - 1)
)PY";

// The same "view depth" list from text output: headings name the view, indent gives the depth.
std::vector<std::string> textRowShapes(const std::string& text)
{
    static const std::pair<const char*, const char*> headings[] = { { "== Package View ==", "package" },
        { "== Transfers View ==", "transfers" }, { "== Data View ==", "data" }, { "== Parse View ==", "parse" } };
    std::vector<std::string> shapes;
    std::string view = "?";
    for (const std::string& line : text_lines(text)) {
        bool heading = false;
        for (const auto& h : headings) {
            if (line == h.first) {
                view = h.second;
                heading = true;
            }
        }
        if (heading || line.rfind("# capture starts ", 0) == 0)
            continue;
        const size_t indent = line.find_first_not_of(' ');
        shapes.push_back(view + " " + std::to_string((indent == std::string::npos ? line.size() : indent) / 2));
    }
    return shapes;
}

TEST(CliDecode, SharedCapturesDecodeWithoutComplaintInBothFormats)
{
    const std::vector<std::string> captures = sharedCaptures();
    if (captures.empty())
        GTEST_SKIP() << "no shared captures at " << capture_fixture("");
    if (!program_on_path("python3"))
        GTEST_SKIP() << "python3 is needed to check the JSON";
    TempCwd cwd;
    write_bytes("check.py", Bytes(kJsonlChecker, kJsonlChecker + sizeof kJsonlChecker - 1));
    for (const std::string& name : captures) {
        SCOPED_TRACE(name);
        const CliRun text = run_cli({ "decode", capture_fixture(name) });
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        const CliRun jsonl = run_cli({ "decode", capture_fixture(name), "--format", "jsonl" });
        ASSERT_EQ(jsonl.status, 0) << jsonl.err;
        EXPECT_EQ(jsonl.err, "");
        write_bytes("rows.jsonl", Bytes(jsonl.out.begin(), jsonl.out.end()));
        const CliRun check = run_program("python3", { "check.py", "rows.jsonl" });
        ASSERT_EQ(check.status, 0) << check.err;
        const std::vector<std::string> shapes = textRowShapes(text.out);
        EXPECT_GT(shapes.size(), 0u);
        // Every shared capture is a pcap or pcapng file: the text names its start once, first.
        EXPECT_EQ(text.out.rfind("# capture starts ", 0), 0u) << text.out.substr(0, 80);
        EXPECT_EQ(jsonl.out.find("# capture starts "), std::string::npos);
        EXPECT_EQ(text_lines(check.out), shapes);
    }
}

TEST(CliDecode, EachViewAloneIsItsPartOfTheWhole)
{
    const std::string mouse = capture_fixture("mouse.pcap");
    if (!exists(mouse))
        GTEST_SKIP() << mouse << " not found";
    TempCwd cwd;
    const CliRun all = run_cli({ "decode", mouse, "--view", "all" });
    ASSERT_EQ(all.status, 0) << all.err;
    std::string joined;
    const std::pair<const char*, const char*> views[] = { { "package", "Package View" },
        { "transfers", "Transfers View" }, { "data", "Data View" }, { "parse", "Parse View" } };
    for (const auto& view : views) {
        const CliRun one = run_cli({ "decode", mouse, "--view", view.first });
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out.find("== "), std::string::npos) << "a single view has no heading";
        EXPECT_NE(one.out, "") << view.first;
        // Each run names the capture's start once, before its rows.
        const size_t start = one.out.find('\n') + 1;
        EXPECT_EQ(one.out.substr(0, start), all.out.substr(0, all.out.find('\n') + 1));
        joined += std::string("== ") + view.second + " ==\n" + one.out.substr(start);
    }
    EXPECT_EQ(all.out.substr(all.out.find('\n') + 1), joined);
}

TEST(CliDecode, TheSameCaptureInEveryFormatPrintsTheSameViews)
{
    const std::vector<std::string> captures = sharedCaptures();
    if (captures.empty())
        GTEST_SKIP() << "no shared captures at " << capture_fixture("");
    TempCwd cwd;
    for (const std::string& name : captures) {
        SCOPED_TRACE(name);
        // A copy keeps only the USB 2.0 packets: where the original holds other records that
        // Wireshark counts as frames, the copy's frame numbers are its own.
        ASSERT_EQ(run_cli({ "convert", capture_fixture(name), "same.tavlo" }).status, 0);
        uint64_t position = 0;
        bool framesDiffer = false;
        read_capture_file_detailed(capture_fixture(name), [&](const CapturePacket& p) {
            framesDiffer |= p.index != position++;
            return true;
        });
        auto same = [framesDiffer](const std::string& s) { return framesDiffer ? without_frames(s) : s; };
        ASSERT_EQ(run_cli({ "convert", capture_fixture(name), "same.pcapng" }).status, 0);
        ASSERT_EQ(run_cli({ "convert", capture_fixture(name), "same.pcap" }).status, 0);
        for (const char* format : { "text", "jsonl" }) {
            const CliRun original = run_cli({ "decode", capture_fixture(name), "--format", format });
            ASSERT_EQ(original.status, 0) << original.err;
            for (const char* copy : { "same.pcapng", "same.pcap" }) {
                const CliRun run = run_cli({ "decode", copy, "--format", format });
                EXPECT_EQ(run.status, 0) << copy << ": " << run.err;
                EXPECT_TRUE(same(run.out) == same(original.out)) << copy << " prints other views";
            }
            // A Quillon file keeps the wall-clock times as they were recorded: only the times
            // differ, and the text has no start line.
            const CliRun own = run_cli({ "decode", "same.tavlo", "--format", format });
            EXPECT_EQ(own.status, 0) << own.err;
            EXPECT_NE(own.out, original.out);
            EXPECT_EQ(own.out.find("# capture starts "), std::string::npos);
            EXPECT_TRUE(same(without_times(own.out)) == same(without_times(original.out)))
                << "same.tavlo prints other views";
        }
    }
}

TEST(CliDecode, ARunLeavesNoFilesBehind)
{
    TempCwd cwd;
    mkdir("tmp", 0700);
    write_bytes("small.pcap", pcap_file(sample_packets(20)));
    const std::string tmpdir = cwd.path() + "/tmp";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {
             { "decode", "small.pcap" }, { "bench", "small.pcap" }, { "decode", "missing.pcap" } }) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const CliRun run = run_cli(args, { "TMPDIR=" + tmpdir });
        EXPECT_EQ(run.status, args[1] == "missing.pcap" ? 1 : 0) << run.err;
        EXPECT_TRUE(directoryEntries(tmpdir).empty()) << "the temporary working directory stays";
        // Neither the pipe nor the row files go into the caller's directory.
        EXPECT_EQ(directoryEntries("."), (std::vector<std::string> { "small.pcap", "tmp" }))
            << testing::PrintToString(directoryEntries("."));
    }
}

// A run killed before it could remove its scratch folder leaves it behind; the next run
// removes it. Folders of runs still going (no owner file yet, or a live owner), another user's
// folder and a link of that name are left alone.
TEST(CliDecode, TheNextRunRemovesTheScratchFolderOfAKilledRun)
{
    TempCwd cwd;
    const std::string tmpdir = cwd.path() + "/tmp";
    ASSERT_EQ(mkdir("tmp", 0700), 0);
    write_bytes("long.pcap", pcap_file(sample_packets(60000)));
    write_bytes("small.pcap", pcap_file(sample_packets(20)));
    // Killed once its folder exists: a sign, not a fixed wait.
    const CliRun killed = run_program("bash",
        { "-c",
            "\"$0\" decode long.pcap > /dev/null & pid=$!; "
            "until ls \"$1\"/quillon-cli-*/owner > /dev/null 2>&1; do sleep 0.01; done; kill -9 $pid; wait $pid",
            cli_program(), tmpdir },
        { "TMPDIR=" + tmpdir });
    EXPECT_EQ(killed.status, 128 + 9) << killed.err;
    ASSERT_EQ(directoryEntries(tmpdir).size(), 1u) << "the killed run left no folder: the test shows nothing";

    ASSERT_EQ(mkdir("tmp/quillon-cli-starting", 0700), 0); // no owner file yet
    ASSERT_EQ(mkdir("tmp/quillon-cli-foreign", 0700), 0);
    write_bytes("tmp/quillon-cli-foreign/owner", Bytes { '9', '9', '9', '9', '9', '9', '9', '\n' });
    const bool foreignUser = geteuid() == 0 && chown("tmp/quillon-cli-foreign", 65534, 65534) == 0;
    ASSERT_EQ(mkdir("elsewhere", 0700), 0);
    write_bytes("elsewhere/owner", Bytes { '9', '9', '9', '9', '9', '9', '9', '\n' });
    ASSERT_EQ(symlink((cwd.path() + "/elsewhere").c_str(), "tmp/quillon-cli-link"), 0);

    const CliRun next = run_cli({ "decode", "small.pcap" }, { "TMPDIR=" + tmpdir });
    EXPECT_EQ(next.status, 0) << next.err;
    std::vector<std::string> expected = { "quillon-cli-link", "quillon-cli-starting" };
    if (foreignUser)
        expected.insert(expected.begin(), "quillon-cli-foreign");
    std::vector<std::string> left = directoryEntries(tmpdir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected) << testing::PrintToString(left);
    EXPECT_EQ(directoryEntries("elsewhere"), std::vector<std::string> { "owner" });
}

TEST(CliDecode, AReaderThatStopsEarlyOrAFullDiskEndsTheRunCleanly)
{
    const std::string mouse = capture_fixture("mouse.pcap");
    if (!exists(mouse))
        GTEST_SKIP() << mouse << " not found";
    TempCwd cwd;
    mkdir("tmp", 0700);
    const std::string tmpdir = "TMPDIR=" + cwd.path() + "/tmp";
    const std::string cli = cli_program();
    // bash reports the status of the first command of the pipe, which head leaves early.
    const CliRun early = run_program(
        "bash", { "-c", cli + " decode '" + mouse + "' | head -1 >/dev/null; echo ${PIPESTATUS[0]}" }, { tmpdir });
    EXPECT_EQ(early.out, "141\n") << early.err;
    EXPECT_EQ(early.err, "");
    EXPECT_TRUE(directoryEntries(cwd.path() + "/tmp").empty());

    const CliRun full = run_program("bash", { "-c", cli + " decode '" + mouse + "' >/dev/full" }, { tmpdir });
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "quillon-cli: standard output: write failed: No space left on device\n");
    EXPECT_TRUE(directoryEntries(cwd.path() + "/tmp").empty());
}

TEST(CliDecode, EveryPacketReachesThePackageViewTheLastOneToo)
{
    TempCwd cwd;
    // No SOFs and no damaged packets, so each packet has exactly one top-level row. The decoder
    // holds a token back until it knows what follows; only the end-of-capture step shows the
    // unanswered IN token that ends these captures.
    for (const int transactions : { 0, 1, 40 }) {
        SCOPED_TRACE(transactions);
        std::vector<Packet> packets = sample_packets(transactions);
        packets.push_back(token_packet(PID_IN, 3, 1, 9000000000ull));
        write_bytes("small.tavlo", quillon_file(packets));
        const CliRun run = run_cli({ "decode", "small.tavlo", "--view", "package" });
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> topLevel;
        for (const std::string& line : text_lines(run.out)) {
            if (line.rfind(' ', 0) != 0)
                topLevel.push_back(line);
        }
        ASSERT_EQ(topLevel.size(), packets.size());
        EXPECT_EQ(topLevel.back().rfind("Package=" + std::to_string(packets.size()) + " | ", 0), 0u) << topLevel.back();
        EXPECT_NE(topLevel.back().find("Token=In"), std::string::npos) << topLevel.back();
    }
}

// A pcap's times are the wall clock's: its rows count from its first packet and the text names
// that packet's date and time once, first; a Quillon file keeps its times; jsonl stays rows.
TEST(CliDecode, APcapCountsItsTimesFromItsFirstPacket)
{
    TempCwd cwd;
    std::vector<Packet> packets = sample_packets(2);
    const uint64_t shift = 1648585920917463123ull - packets.front().ts;
    for (Packet& p : packets)
        p.ts += shift;
    write_bytes("wall.pcap", pcap_file(packets));
    write_bytes("wall.tavlo", quillon_file(packets));
    char second[kTimeTextCapacity];
    format_time_text(packets[1].ts - packets[0].ts, second);

    const CliRun pcap = run_cli({ "decode", "wall.pcap", "--view", "package" });
    ASSERT_EQ(pcap.status, 0) << pcap.err;
    const std::vector<std::string> lines = text_lines(pcap.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "# capture starts 2022-03-29 20:32:00.917463123 UTC");
    EXPECT_EQ(lines[1].rfind("Package=1 | Frame=1 | TimeStamp= 0 ns    | Delta= 0 ns    || ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[3].rfind(std::string("Package=2 | Frame=2 | TimeStamp=") + second + " | Delta=" + second + " || ", 0),
        0u)
        << lines[3];

    const CliRun jsonl = run_cli({ "decode", "wall.pcap", "--view", "package", "--format", "jsonl" });
    EXPECT_EQ(jsonl.out.rfind("{", 0), 0u);
    EXPECT_NE(jsonl.out.find("[\"TimeStamp\", \" 0 ns   \"]"), std::string::npos);

    const CliRun own = run_cli({ "decode", "wall.tavlo", "--view", "package" });
    EXPECT_EQ(own.out.rfind("Package=1 | Frame=1 | TimeStamp= 1648585920.917463123 s    | Delta= 0 ns    || ", 0), 0u)
        << own.out.substr(0, 80);
}

// bad-crcs.pcap: tshark -V finds a bad CRC5 on frames 4, 5 (IN to 55.7) and 6 (SOF). Each is a
// Package View row of its own, in bus order, with tshark's frame number, marked in jsonl; the
// three good packets keep their numbers.
TEST(CliDecode, DamagedPacketsOfARealCaptureShowInThePackageView)
{
    const std::string path = capture_fixture("bad-crcs.pcap");
    if (!exists(path))
        GTEST_SKIP() << path << " not found";
    TempCwd cwd;
    const CliRun text = run_cli({ "decode", path, "--view", "package" });
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> top;
    for (const std::string& line : text_lines(text.out))
        if (line.rfind(' ', 0) != 0 && line.rfind("# ", 0) != 0)
            top.push_back(line);
    EXPECT_EQ(top,
        (std::vector<std::string> { "Package=1 | Frame=1 | TimeStamp= 0 ns    | Delta= 0 ns    || Token=In | Raw=69 87 D8",
            "Package=2 | Frame=2 | TimeStamp= 350 ns    | Delta= 350 ns    || HandShake=Nak | Raw=5A",
            "Package=3 | Frame=3 | TimeStamp= 1.800 us    | Delta= 1.450 us    || Token=In | Raw=69 87 D8",
            "Damaged=bad CRC5 | Frame=4 | TimeStamp= 4.450 us    || Raw=69 B7 DB",
            "Damaged=bad CRC5 | Frame=5 | TimeStamp= 7.100 us    || Raw=69 B7 DB",
            "Damaged=bad CRC5 | Frame=6 | TimeStamp= 89.933 us    || Raw=A5 BB CE" }));
    const CliRun jsonl = run_cli({ "decode", path, "--view", "package", "--format", "jsonl" });
    const std::vector<std::string> rows = text_lines(jsonl.out);
    ASSERT_EQ(rows.size(), 6u + 3u) << jsonl.out; // three packets with their child rows, three damaged
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].find("\"damaged\": true") != std::string::npos, i >= 6) << rows[i];
}

// Two faults a cable shows: a record of no bytes at all, which is a damaged row of its own
// ("empty packet") in bus order, and IN data with a bad CRC16 that the host still ACKed, which
// stays in its transaction as its damaged row, makes it an Error, and leaves the ACK the host's.
// jsonl gives the transaction the state its row shows.
TEST(CliDecode, AnEmptyRecordAndDamagedDataShowWhereTheyCrossedTheBus)
{
    TempCwd cwd;
    std::vector<Packet> packets;
    uint64_t ts = 1000;
    packets.push_back(token_packet(PID_IN, 5, 0, ts += 1000));
    packets.push_back({ { PID_DATA1, 0x01, 0x02, 0x00, 0x00 }, ts += 1000 }); // CRC16 of 01 02 is not 0000
    packets.push_back({ { PID_ACK }, ts += 1000 });
    packets.push_back({ {}, ts += 1000 });
    packets.push_back(token_packet(PID_IN, 5, 0, ts += 1000));
    packets.push_back({ { PID_NAK }, ts += 1000 });
    write_bytes("cable.pcap", pcap_file(packets));

    const CliRun run = run_cli({ "decode", "cable.pcap", "--view", "all" });
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = text_lines(run.out);
    const auto count_of = [&](const std::string& text) {
        return std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count_of("Damaged=empty packet |"), 1) << run.out;
    EXPECT_EQ(count_of("Damaged=bad CRC16 |"), 2) << "its Package View row and its row in its transaction";
    const std::string transaction
        = "IN Transaction= 0 ns    | Package=1 ~ 2 | Duration= 2.000 us    | Dir=↑ || In=69 | Addr=5 | Point=0 | State=Error";
    const std::string ack = "  Package=2 | Dir=↓ || Ack=D2";
    const std::string damagedRow = "  Damaged=bad CRC16 | TimeStamp= 1.000 us    || Raw=4B 01 02 00 00";
    const auto at = std::find(lines.begin(), lines.end(), transaction);
    ASSERT_NE(at, lines.end()) << run.out;
    ASSERT_GE(lines.end() - at, 4);
    EXPECT_EQ(at[1].rfind("  Package=1 | Dir=↓ || In=69", 0), 0u) << at[1];
    EXPECT_EQ(at[2], damagedRow);
    EXPECT_EQ(at[3], ack);
    EXPECT_EQ(
        count_of("IN Transaction= 4.000 us    | Package=3 ~ 4 | Duration= 1.000 us    | Dir=↑ || In=69 | Addr=5 | Point=0 | State=NAK"), 1);

    const CliRun jsonl = run_cli({ "decode", "cable.pcap", "--view", "transfers", "--format", "jsonl" });
    const std::vector<std::string> rows = text_lines(jsonl.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].find("\"addr\": 5, \"ep\": 0, \"dir\": \"in\", \"status\": \"Error\""), std::string::npos)
        << rows[0];
}

// split-enum.pcap as tshark reads it: GET_DESCRIPTOR(device) to address 0 behind hub 12, port 2,
// runs from the SPLIT of frame 4 to the device's ACK in the complete-split of the status stage
// (frames 110 to 112); every split transaction begins with its SPLIT packet and names the hub
// and port; the hub's ACK to a start-split and the device's ACK to a complete-split SETUP or OUT
// go up. Across the file every transaction row is under a transfer or stands alone, none is
// lost, and every SPLIT token has its row in the Transfers View.
TEST(CliDecode, SplitTransactionsHoldTheirSplitsAndEndTheirTransfersAtTheDevicesAnswer)
{
    const std::string path = capture_fixture("split-enum.pcap");
    if (!exists(path))
        GTEST_SKIP() << path << " not found";
    TempCwd cwd;
    const CliRun run = run_cli({ "decode", path, "--view", "transfers" });
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = text_lines(run.out);
    ASSERT_GE(lines.size(), 44u);
    EXPECT_EQ(lines[1].rfind("CTRL Transfer= 0 ns    | Package=3 ~ 64 | Duration= 38.000 us    | Dir=↑ || Standard Req=Get Descriptor | "
                             "Addr=0 | Point=0 | Data (18 bytes)=12 01 00 02",
                  0),
        0u)
        << lines[1];
    EXPECT_EQ(lines[2],
        "  SETUP Transaction= 0 ns    | Package=3 ~ 6 | Duration= 1.000 us    | Dir=↓ || SSplit=78 | HubAddr=12 | Port=2 | Setup=2D | "
        "Addr=0 "
        "| Point=0 | Data0=C3 | Data (8 bytes)=80 06 00 01 00 00 40 00 | State=Success");
    EXPECT_EQ(lines[3], "    Package=3 | Dir=↓ || SSplit=78 | HubAddr=12 | Port=2 | S=1 | E=0 | ET=0 | Crc5=19");
    EXPECT_EQ(lines[6], "    Package=6 | Dir=↑ || Ack=D2");
    EXPECT_EQ(lines[40],
        "  OUT Transaction= 37.000 us    | Package=62 ~ 64 | Duration= 1.000 us    | Dir=↓ || CSplit=78 | HubAddr=12 | Port=2 | Out=E1 | Addr=0 "
        "| "
        "Point=0 | State=Success");
    EXPECT_EQ(lines[43], "    Package=64 | Dir=↑ || Ack=D2");

    const CliRun package = run_cli({ "decode", path, "--view", "package" });
    size_t splits = 0;
    for (const std::string& line : text_lines(package.out))
        splits += line.find("|| Token=Split |") != std::string::npos;
    size_t splitRows = 0;
    for (const std::string& line : lines)
        splitRows += line.find("Split=78 | HubAddr=12 | Port=2 | S=") != std::string::npos;
    EXPECT_EQ(splits, 60u) << "tshark counts 60 SPLIT packets";
    EXPECT_EQ(splitRows, splits);
}

TEST(CliDecode, DecodingIsTheSameEveryTime)
{
    TempCwd cwd;
    write_bytes("small.tavlo", quillon_file(sample_packets(40)));
    const CliRun first = run_cli({ "decode", "small.tavlo", "--format", "jsonl" });
    ASSERT_EQ(first.status, 0) << first.err;
    // Data packets on endpoints 1 and 2 make Data View rows; IN/OUT with their handshakes make
    // transactions: the sample reaches three of the four views.
    for (const char* view : { "\"package\"", "\"transfers\"", "\"data\"" })
        EXPECT_NE(first.out.find(view), std::string::npos) << view;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run_cli({ "decode", "small.tavlo", "--format", "jsonl" }).out, first.out);
}

TEST(CliUsage, BadUsageExitsTwoWithTheUsageOnStandardError)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { {}, "usage: quillon-cli COMMAND" },
        { { "nonsense" }, "usage: quillon-cli COMMAND" },
        { { "decode" }, "usage: quillon-cli decode FILE" },
        { { "decode", "a.pcap", "--view", "nothing" }, "usage: quillon-cli decode FILE" },
        { { "capture", "--count", "x" }, "usage: quillon-cli capture" },
        { { "convert", "a.pcap" }, "usage: quillon-cli convert IN OUT" },
        { { "convert", "a.pcap", "b.txt" }, "usage: quillon-cli convert IN OUT" },
        { { "bench", "a", "b" }, "usage: quillon-cli bench FILE" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first));
        const CliRun run = run_cli(c.first);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("quillon-cli: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.second), std::string::npos) << run.err;
    }
}

TEST(CliUsage, HelpGoesToStandardOutput)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "--help" }, "usage: quillon-cli COMMAND" },
        { { "decode", "--help" }, "usage: quillon-cli decode FILE" },
        { { "capture", "--help" }, "usage: quillon-cli capture" },
        { { "convert", "-h" }, "usage: quillon-cli convert IN OUT" },
        { { "bench", "--help" }, "usage: quillon-cli bench FILE" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first));
        const CliRun run = run_cli(c.first);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(c.second, 0), 0u) << run.out;
    }
}

} // namespace
