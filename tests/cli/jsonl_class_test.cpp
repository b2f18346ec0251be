// SPDX-License-Identifier: BSD-3-Clause
// The class items of quillon-cli's jsonl: the values a class decoder found, as numbers under
// their names, against tshark's usbms / scsi and usbhid fields on a simulated storage capture
// and the real mouse capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/traffic.h"
#include "storage/capture_files.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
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
TEST(CliJsonlClass, StorageCommandsCarryTsharksNumbers)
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
TEST(CliJsonlClass, MouseReportsCarryTsharksUsages)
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
