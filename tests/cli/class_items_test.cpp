// SPDX-License-Identifier: BSD-3-Clause
// Class items as quillon-cli prints them: the values a class decoder found, as numbers under
// their names in jsonl, and the Transfers View's row of each SCSI command; against tshark's
// usbms / scsi and usbhid fields on a simulated storage capture and the real mouse capture, and
// on short synthetic bus sequences.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/packet_check.h"
#include "sim/traffic.h"
#include "storage/capture_files.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/decoder/decoder_harness.h"
#include "tests/support/temp_cwd.h"

namespace
{

// The simulated storage device at high speed, as a pcap file tshark reads.
void write_storage_capture(const std::string& path, size_t packets)
{
    CaptureFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, CaptureFileFormat::Pcap, error)) << error;
    TrafficGenerator generator(Scenario::Storage, Speed::High, 11);
    auto event = std::make_unique<SimEvent>();
    for (size_t n = 0; n < packets && generator.next(*event);) {
        if (event->kind != SimEventKind::Packet)
            continue;
        ASSERT_TRUE(writer.write(event->bytes, event->len, event->timestamp_ns, error)) << error;
        ++n;
    }
    ASSERT_TRUE(writer.close(error)) << error;
}

// The text of "name": VALUE in a jsonl row (a number, a string, an array or an object, as
// written), or "" when the row has no such field.
std::string field(const std::string& row, const std::string& name)
{
    const std::string key = "\"" + name + "\": ";
    const size_t at = row.find(key);
    if (at == std::string::npos)
        return "";
    size_t end = at + key.size();
    const char open = row[end];
    if (open == '[' || open == '{') {
        const char close = open == '[' ? ']' : '}';
        end = row.find(close, end);
        return row.substr(at + key.size(), end + 1 - at - key.size());
    }
    if (open == '"')
        return row.substr(at + key.size(), row.find('"', end + 1) + 1 - at - key.size());
    while (end < row.size() && (row[end] == '-' || (row[end] >= '0' && row[end] <= '9')))
        ++end;
    return row.substr(at + key.size(), end - at - key.size());
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> out;
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, separator))
        out.push_back(part);
    return out;
}

// A decimal number of tshark's ("0x00000012" or "18"), as jsonl writes it.
std::string decimal(const std::string& text)
{
    return text.empty() ? text : std::to_string(std::stoull(text, nullptr, 0));
}

bool have_tshark()
{
    return program_on_path("tshark");
}

} // namespace

// Every CBW and CSW tshark finds is a parse row of class "msc" whose numbers are tshark's:
// the CBW's tag, SCSI opcode, LBA and blocks of READ / WRITE (10), the CSW's tag and status.
TEST(CliClassItems, StorageCommandsCarryTsharksNumbers)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    TempCwd cwd;
    write_storage_capture("storage.pcap", 20000);
    const CliRun run = run_cli({ "decode", "storage.pcap", "--view", "parse", "--format", "jsonl", "-q" });
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> ours;
    size_t failed = 0;
    for (const std::string& row : text_lines(run.out)) {
        if (field(row, "class") != "\"msc\"")
            continue;
        if (!field(row, "cbw.tag").empty())
            ours.insert("CBW," + field(row, "cbw.tag") + "," + field(row, "scsi.opcode") + "," + field(row, "scsi.lba")
                + "," + field(row, "scsi.blocks"));
        if (!field(row, "csw.tag").empty()) {
            ours.insert("CSW," + field(row, "csw.tag") + "," + field(row, "csw.status"));
            failed += field(row, "csw.status") == "1" ? 1 : 0;
        }
    }

    const CliRun tshark = run_program("tshark",
        { "-r", "storage.pcap", "-Y", "usbms.dCBWSignature || usbms.dCSWSignature", "-T", "fields", "-E", "separator=,",
            "-e", "usbms.dCBWSignature", "-e", "usbms.dCBWTag", "-e", "scsi_sbc.opcode", "-e", "scsi.spc.opcode", "-e",
            "scsi_sbc.rdwr10.lba", "-e", "scsi_sbc.rdwr10.xferlen", "-e", "usbms.dCSWStatus" });
    ASSERT_EQ(tshark.status, 0) << tshark.err;
    int cbws = 0;
    int csws = 0;
    for (const std::string& line : text_lines(tshark.out)) {
        std::vector<std::string> f = split(line, ',');
        f.resize(7);
        std::string expected;
        if (!f[0].empty()) {
            ++cbws;
            const std::string opcode = !f[2].empty() ? f[2] : f[3];
            expected = "CBW," + decimal(f[1]) + "," + decimal(opcode) + "," + f[4] + "," + f[5];
        } else {
            ++csws;
            // tshark names a CSW's tag as a CBW's.
            expected = "CSW," + decimal(f[1]) + "," + decimal(f[6]);
        }
        EXPECT_EQ(ours.count(expected), 1u) << expected;
    }
    EXPECT_GT(cbws, 10);
    EXPECT_GT(csws, 10);
    // The capture has a refused command, whose CSW says Failed (1).
    EXPECT_GT(failed, 0u);
}

// Every report tshark decodes on the real mouse capture is a parse row of class "hid" whose
// report ID and X and Y usages are tshark's, in order; the report descriptor's row carries its
// items by name.
TEST(CliClassItems, MouseReportsCarryTsharksUsages)
{
    const std::string path = capture_fixture("mouse.pcap");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no mouse capture at " << path;
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    const CliRun run = run_cli({ "decode", path, "--view", "parse", "--format", "jsonl", "-q" });
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> ours;
    const std::regex x("\"X\": (-?[0-9]+)");
    const std::regex y("\"Y\": (-?[0-9]+)");
    int descriptors = 0;
    for (const std::string& row : text_lines(run.out)) {
        if (field(row, "class") != "\"hid\"")
            continue;
        if (row.find("\"HID Report Descriptor\"") != std::string::npos) {
            ++descriptors;
            // Usage Page items, one value each: Generic Desktop (1) first.
            EXPECT_EQ(field(row, "hid.usage_page").substr(0, 2), "[1") << row.substr(0, 300);
        }
        const std::string usages = field(row, "hid.usages");
        if (usages.empty())
            continue;
        std::smatch mx;
        std::smatch my;
        ASSERT_TRUE(std::regex_search(usages, mx, x)) << usages;
        ASSERT_TRUE(std::regex_search(usages, my, y)) << usages;
        ours.push_back(field(row, "hid.report_id") + "," + mx[1].str() + "," + my[1].str());
    }
    EXPECT_EQ(descriptors, 1);

    const CliRun tshark = run_program("tshark",
        { "-r", path, "-Y", "usbhid.data", "-T", "fields", "-E", "separator=,", "-e", "usbhid.data.report_id", "-e",
            "usbhid.data.axis.x", "-e", "usbhid.data.axis.y" });
    ASSERT_EQ(tshark.status, 0) << tshark.err;
    std::vector<std::string> expected;
    for (const std::string& line : text_lines(tshark.out)) {
        const std::vector<std::string> f = split(line, ',');
        ASSERT_EQ(f.size(), 3u) << line;
        expected.push_back(decimal(f[0]) + "," + f[1] + "," + f[2]);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ours, expected);
}

// Every command tshark sees whole (its CBW's tag and opcode, its CSW's status) is one command
// row of the Transfers View with those values, and there is one command row per CSW the decoder
// took, but for the one the capture's end may cut, which stays open; a failed command is
// followed by a REQUEST SENSE whose row names the sense key; and each command row stands above
// the first transfer it spans, its CBW's, which begins with it.
TEST(CliClassItems, OneCommandRowPerScsiCommandWithItsStatus)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    TempCwd cwd;
    write_storage_capture("storage.pcap", 20000);
    const CliRun run = run_cli({ "decode", "storage.pcap", "--view", "all", "--format", "jsonl", "-q" });
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> commands; // tag -> "opcode,status"
    std::vector<std::string> order; // opcode,status of each command row, in row order
    size_t csws = 0;
    size_t unended = 0; // command rows still open at the capture's end
    std::string commandFirst; // the first packet of the command row before, until the next row
    for (const std::string& row : text_lines(run.out)) {
        const bool topLevelTransfersRow = row.rfind("{\"view\": \"transfers\", \"path\": [", 0) == 0
            && field(row, "path").find(',') == std::string::npos;
        if (row.rfind("{\"view\": \"parse\"", 0) == 0 && !field(row, "csw.tag").empty())
            ++csws;
        if (!topLevelTransfersRow)
            continue;
        if (!commandFirst.empty()) {
            // The row after a command is its CBW's transfer, which begins with the command.
            const std::string packets = field(row, "packets");
            unsigned first = 0;
            unsigned last = 0;
            ASSERT_EQ(std::sscanf(packets.c_str(), "[%u, %u]", &first, &last), 2) << row.substr(0, 200);
            const unsigned begins = static_cast<unsigned>(std::stoul(commandFirst));
            EXPECT_EQ(first, begins) << row.substr(0, 200);
            EXPECT_GE(last, begins) << row.substr(0, 200);
            commandFirst.clear();
        }
        if (row.find("\"SCSI Command\"") == std::string::npos)
            continue;
        EXPECT_EQ(field(row, "class"), "\"msc\"");
        const std::string tag = field(row, "cbw.tag");
        const std::string value = field(row, "scsi.opcode") + "," + field(row, "csw.status");
        EXPECT_EQ(commands.count(tag), 0u) << "two rows of command " << tag;
        commands[tag] = value;
        order.push_back(value + "," + field(row, "scsi.sense_key"));
        commandFirst = field(row, "number");
        if (field(row, "status") == "\"open\"") {
            // Only the command the capture's end cut keeps its open text, without a CSW's values.
            EXPECT_TRUE(field(row, "csw.status").empty()) << row.substr(0, 300);
            ++unended;
            continue;
        }
        EXPECT_EQ(unended, 0u) << "an ended command after one left open: " << row.substr(0, 300);
        // Failed exactly when its status is not Passed.
        EXPECT_EQ(field(row, "status"), field(row, "csw.status") == "0" ? "\"Success\"" : "\"Failed\"");
    }
    EXPECT_LE(unended, 1u);
    EXPECT_EQ(commands.size(), csws + unended);
    int failedThenSense = 0;
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        if (order[i].find(",1,") == std::string::npos)
            continue;
        // REQUEST SENSE (3), passed, with the sense key Illegal Request (5).
        EXPECT_EQ(order[i + 1], "3,0,5") << "command " << i;
        ++failedThenSense;
    }
    EXPECT_GT(failedThenSense, 0);

    const CliRun tshark = run_program("tshark",
        { "-r", "storage.pcap", "-Y", "usbms.dCBWSignature || usbms.dCSWSignature", "-T", "fields", "-E", "separator=,",
            "-e", "usbms.dCBWSignature", "-e", "usbms.dCBWTag", "-e", "scsi_sbc.opcode", "-e", "scsi.spc.opcode", "-e",
            "usbms.dCSWStatus" });
    ASSERT_EQ(tshark.status, 0) << tshark.err;
    std::map<std::string, std::string> opcodes; // tag -> opcode of the CBWs tshark shows
    int whole = 0;
    for (const std::string& line : text_lines(tshark.out)) {
        std::vector<std::string> f = split(line, ',');
        f.resize(5);
        const std::string tag = decimal(f[1]);
        if (!f[0].empty()) {
            opcodes[tag] = decimal(!f[2].empty() ? f[2] : f[3]);
        } else if (opcodes.count(tag) != 0) {
            ++whole;
            EXPECT_EQ(commands[tag], opcodes[tag] + "," + decimal(f[4])) << "command " << tag;
        }
    }
    EXPECT_GT(whole, 10);
}

namespace
{

using namespace usbpkt;

// Interface 0 of the bulk-only transport at address 5: bulk IN 1 and OUT 2.
const Bytes kBulkOnly = { 9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 8, 6, 0x50, 0, 7, 5, 0x81, 2, 64, 0, 0, 7, 5,
    0x02, 2, 64, 0, 0 };

std::vector<Bytes> configuration_read()
{
    const Bytes request = { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, static_cast<unsigned char>(kBulkOnly.size()), 0x00 };
    return { token(PID_SETUP, 5, 0), data(PID_DATA0, request), handshake(PID_ACK), token(PID_IN, 5, 0),
        data(PID_DATA1, kBulkOnly), handshake(PID_ACK), token(PID_OUT, 5, 0), data(PID_DATA1, {}), handshake(PID_ACK) };
}

// A CBW of tag (TEST UNIT READY, or WRITE(10) of length bytes), and a CSW of tag and status,
// each one bulk transaction.
std::vector<Bytes> cbw(unsigned char tag, unsigned char length = 0)
{
    const unsigned char opcode = length != 0 ? 0x2A : 0x00;
    const Bytes wrapper = { 'U', 'S', 'B', 'C', tag, 0, 0, 0, length, 0, 0, 0, 0x00, 0x00, 0x0A, opcode, 0, 0, 0, 0, 0,
        0, 0, 0, 1, 0, 0, 0, 0, 0, 0 };
    return { token(PID_OUT, 5, 2), data(PID_DATA0, wrapper), handshake(PID_ACK) };
}

// Data out on endpoint 2 in whole packets of the endpoint's 64 bytes.
std::vector<Bytes> data_out(int packets)
{
    std::vector<Bytes> out;
    for (int i = 0; i < packets; ++i)
        out.insert(out.end(),
            { token(PID_OUT, 5, 2), data(i % 2 == 0 ? PID_DATA1 : PID_DATA0, Bytes(64, 0xA5)), handshake(PID_ACK) });
    return out;
}

// An IN on endpoint 1 of a device at address 6 that enumerated outside the capture.
std::vector<Bytes> other_device_in()
{
    return { token(PID_IN, 6, 1), data(PID_DATA0, { 1, 2, 3 }), handshake(PID_ACK) };
}

// A try of the CBW of tag that the device refuses.
std::vector<Bytes> nak_cbw(unsigned char tag)
{
    std::vector<Bytes> tried = cbw(tag);
    tried.back() = handshake(PID_NAK);
    return tried;
}

std::vector<Bytes> csw(unsigned char tag, unsigned char status)
{
    const Bytes wrapper = { 'U', 'S', 'B', 'S', tag, 0, 0, 0, 0, 0, 0, 0, status };
    return { token(PID_IN, 5, 1), data(PID_DATA0, wrapper), handshake(PID_ACK) };
}

// The top-level Transfers View rows of the packets, each as its first key and state, and a
// command's with its tag: "CTRL Transfer Success", "SCSI Command 0x00000001 Success".
std::vector<std::string> top_level_rows(const std::vector<std::vector<Bytes>>& parts)
{
    CaptureFileWriter writer;
    std::string error;
    EXPECT_TRUE(writer.open("bus.pcap", CaptureFileFormat::Pcap, error)) << error;
    uint64_t ts = 1000000;
    for (const std::vector<Bytes>& part : parts)
        for (const Bytes& packet : part)
            EXPECT_TRUE(writer.write(packet.data(), static_cast<uint32_t>(packet.size()), ts += 1000, error)) << error;
    EXPECT_TRUE(writer.close(error)) << error;
    const CliRun run = run_cli({ "decode", "bus.pcap", "--view", "transfers", "-q" });
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> rows;
    const std::regex tag("Tag=(0x[0-9a-f]+)");
    const std::regex state("State=([A-Za-z]+)");
    for (const std::string& line : text_lines(run.out)) {
        if (line.empty() || line[0] == ' ' || line[0] == '#' || line[0] == '=')
            continue;
        std::string row = line.substr(0, line.find('='));
        std::smatch m;
        if (row == "SCSI Command" && std::regex_search(line, m, tag))
            row += " " + m[1].str();
        if (std::regex_search(line, m, state))
            row += " " + m[1].str();
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// Where a command's row goes, case by case: above the transfers from its CBW to its CSW, placed
// when the CBW's first try came; a command that never ends, or whose CSW answers another tag,
// keeps its row open ("State=open") above the rows that came.
TEST(CliClassItems, CommandRowStandsAboveTheTransfersItSpans)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Bytes>> parts; // after the configuration was read
        std::vector<std::string> rows; // after the configuration's "CTRL Transfer"
    };
    const Case cases[] = {
        { "passed", { cbw(1), csw(1, 0) },
            { "SCSI Command 0x00000001 Success", "BULK Transfer Success", "BULK Transfer Success" } },
        { "failed", { cbw(2), csw(2, 1) },
            { "SCSI Command 0x00000002 Failed", "BULK Transfer Success", "BULK Transfer Success" } },
        { "two in a row", { cbw(1), csw(1, 0), cbw(2), csw(2, 0) },
            { "SCSI Command 0x00000001 Success", "BULK Transfer Success", "BULK Transfer Success",
                "SCSI Command 0x00000002 Success", "BULK Transfer Success", "BULK Transfer Success" } },
        // Nothing showed it end: it keeps its open text.
        { "never ended", { cbw(3) }, { "SCSI Command 0x00000003 open", "BULK Transfer Success" } },
        // Whole packets up to the CBW's length: the data stage ends there, the bus cannot tell.
        { "data stage of whole packets", { cbw(8, 128), data_out(2), csw(8, 0) },
            { "SCSI Command 0x00000008 Success", "BULK Transfer Success", "BULK Transfer Success",
                "BULK Transfer Success" } },
        { "begun again", { cbw(4), cbw(5), csw(5, 0) },
            { "SCSI Command 0x00000004 open", "BULK Transfer Success", "SCSI Command 0x00000005 Success",
                "BULK Transfer Success", "BULK Transfer Success" } },
        { "another tag", { cbw(6), csw(7, 0) },
            { "SCSI Command 0x00000006 open", "BULK Transfer Success", "BULK Transfer Success" } },
        // Refused tries of the CBW (NAK) belong to its transfer, which its command stands above.
        { "CBW refused twice", { nak_cbw(9), nak_cbw(9), cbw(9), csw(9, 0) },
            { "SCSI Command 0x00000009 Success", "BULK Transfer Success", "BULK Transfer Success" } },
        // Another device's transfer that starts inside the command comes in its start order.
        { "another device inside", { cbw(10), other_device_in(), csw(10, 0) },
            { "SCSI Command 0x0000000a Success", "BULK Transfer Success", "Transfer Success",
                "BULK Transfer Success" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd cwd;
        std::vector<std::vector<Bytes>> parts = { configuration_read() };
        parts.insert(parts.end(), c.parts.begin(), c.parts.end());
        std::vector<std::string> expected = { "CTRL Transfer Success" };
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(top_level_rows(parts), expected);
    }
}

// The simulated keyboard against tshark: its report descriptor has tshark's items, and every
// report tshark shows (as bytes: tshark leaves a boot keyboard's array undecoded) is one of ours
// with its left shift bit and its first key code.
TEST(CliClassItems, SimulatedKeyboardReportsMatchTshark)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    TempCwd cwd;
    {
        CaptureFileWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open("keyboard.pcap", CaptureFileFormat::Pcap, error)) << error;
        TrafficGenerator generator(Scenario::Keyboard, Speed::Full, 5);
        auto event = std::make_unique<SimEvent>();
        for (size_t n = 0; n < 8000 && generator.next(*event);) {
            if (event->kind != SimEventKind::Packet)
                continue;
            ASSERT_TRUE(writer.write(event->bytes, event->len, event->timestamp_ns, error)) << error;
            ++n;
        }
        ASSERT_TRUE(writer.close(error)) << error;
    }
    const CliRun run = run_cli({ "decode", "keyboard.pcap", "--view", "parse", "--format", "jsonl", "-q" });
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> ours;
    size_t items = 0;
    const std::regex shift("\"Left Shift\": ([01])");
    const std::regex key("\"Key\": \\[([0-9]+)");
    for (const std::string& row : text_lines(run.out)) {
        if (field(row, "class") != "\"hid\"")
            continue;
        if (row.find("\"HID Report Descriptor\"") != std::string::npos) {
            // Lines of the table after its header line: one per item.
            for (size_t at = row.find("\"value\": [["); (at = row.find("], [", at + 1)) != std::string::npos;)
                ++items;
        }
        const std::string usages = field(row, "hid.usages");
        std::smatch s;
        std::smatch k;
        if (usages.empty() || !std::regex_search(usages, s, shift) || !std::regex_search(usages, k, key))
            continue;
        ours.push_back(s[1].str() + "," + k[1].str());
    }

    const CliRun descriptor = run_program("tshark", { "-r", "keyboard.pcap", "-Y", "usbhid", "-O", "usbhid" });
    ASSERT_EQ(descriptor.status, 0) << descriptor.err;
    size_t tsharkItems = 0;
    for (const std::string& line : text_lines(descriptor.out))
        tsharkItems
            += line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')) == "Header"
            ? 1
            : 0;
    EXPECT_EQ(items, tsharkItems);
    EXPECT_GT(tsharkItems, 20u);

    const CliRun reports
        = run_program("tshark", { "-r", "keyboard.pcap", "-Y", "usbhid.data", "-T", "fields", "-e", "usbhid.data" });
    ASSERT_EQ(reports.status, 0) << reports.err;
    std::vector<std::string> expected;
    for (const std::string& hex : text_lines(reports.out)) {
        ASSERT_EQ(hex.size(), 16u) << hex;
        const unsigned modifiers = static_cast<unsigned>(std::stoul(hex.substr(0, 2), nullptr, 16));
        const unsigned first = static_cast<unsigned>(std::stoul(hex.substr(4, 2), nullptr, 16));
        expected.push_back(std::to_string((modifiers >> 1) & 1) + "," + std::to_string(first));
    }
    EXPECT_GT(expected.size(), 20u);
    EXPECT_EQ(ours, expected);
}
