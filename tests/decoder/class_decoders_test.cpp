// SPDX-License-Identifier: BSD-3-Clause
// The class layer through the real decoder: HID requests, boot reports and mass-storage
// wrappers from synthetic bus sequences, a decoder dropped when its address is given again,
// and the HID report descriptor and reports of a real mouse capture against tshark.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "decoder/packet_check.h"
#include "sim/traffic.h"
#include "tests/decoder/class_tables.h"
#include "tests/decoder/decoder_harness.h"
#include "tests/support/temp_cwd.h"

namespace
{

using namespace usbpkt;
using namespace class_tables;

std::vector<Bytes> control_transfer(unsigned addr, const Bytes& request, const Bytes& dataStage, bool in)
{
    std::vector<Bytes> packets = { token(PID_SETUP, addr, 0), data(PID_DATA0, request), handshake(PID_ACK) };
    if (!dataStage.empty())
        packets.insert(
            packets.end(), { token(in ? PID_IN : PID_OUT, addr, 0), data(PID_DATA1, dataStage), handshake(PID_ACK) });
    packets.insert(packets.end(),
        { token(in && !dataStage.empty() ? PID_OUT : PID_IN, addr, 0), data(PID_DATA1, {}), handshake(PID_ACK) });
    return packets;
}

Bytes get_configuration(const Bytes& configuration)
{
    return { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, static_cast<unsigned char>(configuration.size()), 0x00 };
}

// Interface 0 of the given class codes, interrupt IN endpoint 1; bulk OUT 2 for mass storage.
const Bytes kBootKeyboard = { 9, 2, 25, 0, 1, 1, 0, 0xA0, 50, 9, 4, 0, 0, 1, 3, 1, 1, 0, 7, 5, 0x81, 3, 8, 0, 10 };
const Bytes kBootMouse = { 9, 2, 25, 0, 1, 1, 0, 0xA0, 50, 9, 4, 0, 0, 1, 3, 1, 2, 0, 7, 5, 0x81, 3, 4, 0, 10 };
const Bytes kBulkOnly = { 9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 8, 6, 0x50, 0, 7, 5, 0x81, 2, 64, 0, 0, 7, 5,
    0x02, 2, 64, 0, 0 };

struct ClassCase {
    const char* name;
    const Bytes* configuration;
    std::vector<Bytes> traffic; // after the configuration was read at address 5
    const char* title; // of the one class table expected
    std::vector<std::string> lines; // expected in order among its lines
};

std::vector<Bytes> interrupt_in(unsigned ep, const Bytes& payload)
{
    return { token(PID_IN, 5, ep), data(PID_DATA0, payload), handshake(PID_ACK) };
}

std::vector<Bytes> bulk_out(unsigned ep, const Bytes& payload)
{
    return { token(PID_OUT, 5, ep), data(PID_DATA0, payload), handshake(PID_ACK) };
}

const Bytes kRead10Cbw = { 'U', 'S', 'B', 'C', 0x78, 0x56, 0x34, 0x12, 0x00, 0x10, 0x00, 0x00, 0x80, 0x00, 0x0A, 0x28,
    0x00, 0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0, 0 };
const Bytes kRequestSenseCbw = { 'U', 'S', 'B', 'C', 0x09, 0, 0, 0, 18, 0, 0, 0, 0x80, 0x00, 0x06, 0x03, 0x00, 0x00,
    0x00, 18, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
const Bytes kIllegalRequestSense = { 0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0 };
const Bytes kReadCapacityCbw = { 'U', 'S', 'B', 'C', 0x0A, 0, 0, 0, 8, 0, 0, 0, 0x80, 0x00, 0x0A, 0x25, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
const Bytes kFailedCsw = { 'U', 'S', 'B', 'S', 0x78, 0x56, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00, 0x01 };

TEST(ClassDecoders, DecodeRequestsReportsAndWrappersOfTheirInterface)
{
    const std::vector<ClassCase> cases = {
        { "set-idle", &kBootKeyboard,
            control_transfer(5, { 0x21, 0x0A, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00 }, {}, false), "HID Set Idle",
            { "Duration=2=8 ms", "Report ID=0x04= ", "Interface=0= " } },
        { "get-report-feature", &kBootKeyboard,
            control_transfer(5, { 0xA1, 0x01, 0x01, 0x03, 0x00, 0x00, 0x08, 0x00 }, { 1, 2 }, true), "HID Get Report",
            { "Report Type=3=Feature", "Report ID=0x01= ", "Report Length=8=bytes" } },
        { "get-report-input-data", &kBootMouse,
            control_transfer(5, { 0xA1, 0x01, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00 }, { 0x02, 0x01, 0xFF }, true),
            "HID Get Report Data", { "Button 1=0= ", "Button 2=1= ", "X=1= ", "Y=-1= " } },
        { "set-protocol-boot", &kBootMouse,
            control_transfer(5, { 0x21, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, {}, false), "HID Set Protocol",
            { "Protocol=0=Boot Protocol" } },
        { "set-report-output-leds", &kBootKeyboard,
            control_transfer(5, { 0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00 }, { 0x03 }, false),
            "HID Set Report Data", { "Num Lock=1= ", "Caps Lock=1= ", "Scroll Lock=0= " } },
        { "boot-keyboard-report", &kBootKeyboard, interrupt_in(1, { 0x02, 0x00, 0x04, 0x27, 0x00, 0x00, 0x00, 0x00 }),
            "HID Input Report",
            { "Left Control=0= ", "Left Shift=1= ", "Key=0x04=a", "Key=0x27=0", "Key=0x00=No event" } },
        { "boot-mouse-short-report", &kBootMouse, interrupt_in(1, { 0x05, 0xFE, 0x03 }), "HID Input Report",
            { "Button 1=1= ", "Button 2=0= ", "Button 3=1= ", "X=-2= ", "Y=3= " } },
        { "cbw-read-10", &kBulkOnly, bulk_out(2, kRead10Cbw), "Mass Storage CBW",
            { "Signature=USBC= ", "Tag=0x12345678= ", "Data Length=4096=bytes", "Flags=0x80=Data In",
                "LUN=0= ", "SCSI Opcode=0x28=READ(10)", "LBA=74565= ", "Blocks=8= " } },
        { "csw-failed", &kBulkOnly, interrupt_in(1, kFailedCsw), "Mass Storage CSW",
            { "Signature=USBS= ", "Tag=0x12345678= ", "Data Residue=512=bytes", "Status=1=Failed" } },
        { "sense-after-request-sense", &kBulkOnly,
            [] {
                std::vector<Bytes> p = bulk_out(2, kRequestSenseCbw);
                for (const Bytes& b : interrupt_in(1, kIllegalRequestSense))
                    p.push_back(b);
                return p;
            }(),
            "SCSI Sense Data",
            { "Response Code=0x70=current errors", "Sense Key=0x05=Illegal Request", "ASC=0x24=Invalid field in CDB",
                "ASCQ=0x00= " } },
        { "read-capacity-reply", &kBulkOnly,
            [] {
                std::vector<Bytes> p = bulk_out(2, kReadCapacityCbw);
                for (const Bytes& b : interrupt_in(1, { 0x00, 0x3F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00 }))
                    p.push_back(b);
                return p;
            }(),
            "SCSI READ CAPACITY(10) Data", { "Last LBA=4194303= ", "Block Length=512=2147483648 bytes in all" } },
        { "get-max-lun", &kBulkOnly,
            control_transfer(5, { 0xA1, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00 }, { 1 }, true), "Get Max LUN Data",
            { "Max LUN=1=2 logical units" } },
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderHarness harness;
        harness.feedAll(control_transfer(5, get_configuration(*c.configuration), *c.configuration, true));
        const size_t before = tables_of(harness).size();
        harness.feedAll(c.traffic);
        harness.feedAll({ token(PID_SETUP, 5, 0) }); // the next token decodes what was held back
        const std::vector<Table> all = tables_of(harness);
        const std::vector<Table> found = titled({ all.begin() + static_cast<long>(before), all.end() }, c.title);
        ASSERT_EQ(found.size(), 1u) << "tables after the configuration: " << all.size() - before;
        size_t next = 0;
        for (const std::string& line : found[0].lines)
            if (next < c.lines.size() && line == c.lines[next])
                ++next;
        std::string shown;
        for (const std::string& line : found[0].lines)
            shown += line + " | ";
        EXPECT_EQ(next, c.lines.size()) << "missing " << (next < c.lines.size() ? c.lines[next] : "") << " in "
                                        << shown;
        if (std::string(c.name) == "boot-mouse-short-report") {
            EXPECT_EQ(shown.find("Wheel"), std::string::npos) << "a 3-byte report has no wheel: " << shown;
        }
    }
}

// The decoders belong to the device that announced the class: after SET_ADDRESS a new device
// of the same class at that address has its reports read by the boot layout, not by the
// report descriptor the device before it had sent; another address never had a decoder.
TEST(ClassDecoders, ForgottenWhenTheAddressIsGivenAgain)
{
    // A boot mouse whose reports start with report ID 1.
    const Bytes withReportId
        = { 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
              0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05,
              0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0 };
    const Bytes getReportDescriptor
        = { 0x81, 0x06, 0x00, 0x22, 0x00, 0x00, static_cast<unsigned char>(withReportId.size()), 0x00 };
    const Bytes report = { 0x01, 0x02, 0x03 };
    DecoderHarness harness;
    harness.feedAll(control_transfer(5, get_configuration(kBootMouse), kBootMouse, true));
    harness.feedAll(control_transfer(5, getReportDescriptor, withReportId, true));
    harness.feedAll(interrupt_in(1, report));
    harness.feedAll({ token(PID_IN, 6, 1), data(PID_DATA1, report), handshake(PID_ACK) });
    harness.feedAll(control_transfer(0, { 0x00, 0x05, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00 }, {}, false));
    harness.feedAll(control_transfer(5, get_configuration(kBootMouse), kBootMouse, true));
    harness.feedAll(interrupt_in(1, report));
    harness.feedAll({ token(PID_SETUP, 5, 0) });
    const std::vector<Table> reports = titled(tables_of(harness), "HID Input Report");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(value_of(reports[0], "Report ID"), "0x01");
    EXPECT_EQ(value_of(reports[0], "X"), "3");
    EXPECT_EQ(value_of(reports[1], "Report ID"), "");
    EXPECT_EQ(value_of(reports[1], "Button 1"), "1");
    EXPECT_EQ(value_of(reports[1], "X"), "2");
    EXPECT_EQ(value_of(reports[1], "Y"), "3");
}

// A report descriptor whose sizes and counts run far past any report (the last field's bit
// offset would wrap to 0 in 32 bits): the fields behind them are left out, never read from
// beyond the report, and the descriptor's cut last item is named.
TEST(ClassDecoders, HostileReportDescriptorStaysInsideTheReport)
{
    const Bytes hostile = { 0x05, 0x01, 0x09, 0x38, 0x75, 0x20, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x75, 0x08,
        0x95, 0x01, 0x09, 0x30, 0x81, 0x02, 0x95, 0x03, 0x09, 0x31, 0x09, 0x32, 0x09, 0x33, 0x81, 0x02, 0x26, 0xFF };
    const Bytes getReportDescriptor
        = { 0x81, 0x06, 0x00, 0x22, 0x00, 0x00, static_cast<unsigned char>(hostile.size()), 0x00 };
    DecoderHarness harness;
    harness.feedAll(control_transfer(5, get_configuration(kBootMouse), kBootMouse, true));
    harness.feedAll(control_transfer(5, getReportDescriptor, hostile, true));
    harness.feedAll(interrupt_in(1, { 0x01, 0x02, 0x03, 0x04 }));
    harness.feedAll({ token(PID_SETUP, 5, 0) });
    const std::vector<Table> tables = tables_of(harness);
    const std::vector<Table> descriptors = titled(tables, "HID Report Descriptor");
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(value_of(descriptors[0], "Report Count"), "4294967295");
    EXPECT_EQ(descriptors[0].lines.back(), "Truncated item=0x26=runs past the descriptor's end");
    const std::vector<Table> reports = titled(tables, "HID Input Report");
    ASSERT_EQ(reports.size(), 1u);
    // The 2^32 elements of 32 bits fill the report's 32 bits with 256 of them at most: the first.
    ASSERT_EQ(reports[0].lines.size(), 1u);
    EXPECT_EQ(reports[0].lines[0], "Wheel=67305985= ");
}

// ---- the real mouse capture against tshark ----

TEST(ClassDecoders, MouseReportDescriptorAndReportsMatchTshark)
{
    const std::string path = capture_fixture("mouse.pcap");
    DecoderHarness harness;
    std::string why;
    if (!decode_for_tshark(path, harness, why))
        GTEST_SKIP() << why;
    const std::vector<Table> all = tables_of(harness);

    // Items: tshark names each item in a line of its own, followed by its "Header".
    std::istringstream verbose(run("tshark -r '" + path + "' -Y usbhid -O usbhid 2>/dev/null"));
    std::vector<std::string> tsharkItems;
    std::string line;
    std::string previous;
    while (std::getline(verbose, line)) {
        if (line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')) == "Header") {
            const std::string item = previous.substr(previous.find_first_not_of(' '));
            tsharkItems.push_back(item.substr(0, item.find(" (")));
        }
        previous = line;
    }
    const std::vector<Table> descriptors = titled(all, "HID Report Descriptor");
    ASSERT_EQ(descriptors.size(), 1u);
    std::vector<std::string> ourItems;
    for (const std::string& item : descriptors[0].lines)
        ourItems.push_back(item.substr(item.find_first_not_of(' '), item.find('=') - item.find_first_not_of(' ')));
    EXPECT_EQ(ourItems, tsharkItems);

    // Reports: report ID, X and Y of every report tshark decodes, in order.
    std::istringstream fields(run("tshark -r '" + path
        + "' -Y usbhid.data -T fields -E separator=, -e usbhid.data.report_id -e usbhid.data.axis.x"
          " -e usbhid.data.axis.y 2>/dev/null"));
    std::vector<std::string> expected;
    while (std::getline(fields, line))
        expected.push_back(line);
    std::vector<std::string> ours;
    for (const Table& report : titled(all, "HID Input Report")) {
        ours.push_back(value_of(report, "Report ID") + "," + value_of(report, "X") + "," + value_of(report, "Y"));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ours, expected);
}

// ---- the simulated storage device against tshark ----

// Every CBW and CSW tshark finds (its CBWs with their SCSI command, its CSWs with their
// status) is a table of ours with the same values. tshark shows a CBW the device NAKed and
// the host sent again twice, and loses some after PING and NYET; ours are one per wrapper the
// device took, a CSW after each CBW with its tag.
TEST(ClassDecoders, SimulatedStorageCommandsMatchTshark)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    const std::vector<TimedPacket> packets = simulated(Scenario::Storage, Speed::High, 11, 20000);
    DecoderHarness harness;
    decode_all(harness, packets);
    const std::string path = harness.dir() + "/storage.pcap";
    write_pcap(path, packets);

    std::set<std::string> ours;
    std::vector<std::string> order;
    for (const Table& table : tables_of(harness)) {
        if (table.title == "Mass Storage CBW") {
            const std::string lba = value_of(table, "LBA");
            ours.insert("CBW," + value_of(table, "Tag") + "," + value_of(table, "SCSI Opcode") + "," + lba + ","
                + value_of(table, "Blocks"));
            order.push_back("CBW " + value_of(table, "Tag"));
        } else if (table.title == "Mass Storage CSW") {
            char status[8];
            std::snprintf(status, sizeof status, "0x%02x", std::stoi(value_of(table, "Status")));
            ours.insert("CSW," + value_of(table, "Tag") + "," + status);
            order.push_back("CSW " + value_of(table, "Tag"));
        }
    }
    ASSERT_GT(order.size(), 20u);
    for (size_t i = 0; i + 1 < order.size(); i += 2) {
        ASSERT_EQ(order[i].substr(0, 3), "CBW") << "wrapper " << i;
        EXPECT_EQ(order[i + 1], "CSW" + order[i].substr(3)) << "wrapper " << i;
    }

    std::istringstream fields(run("tshark -r '" + path
        + "' -Y 'usbms.dCBWSignature || usbms.dCSWSignature' -T fields -E separator=, -e usbms.dCBWSignature"
          " -e usbms.dCBWTag -e scsi_sbc.opcode -e scsi.spc.opcode -e scsi_sbc.rdwr10.lba"
          " -e scsi_sbc.rdwr10.xferlen -e usbms.dCSWStatus 2>/dev/null"));
    std::string line;
    int cbws = 0;
    int csws = 0;
    while (std::getline(fields, line)) {
        std::vector<std::string> f;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, ','))
            f.push_back(part);
        f.resize(7);
        std::string expected;
        if (!f[0].empty()) {
            ++cbws;
            const std::string opcode = !f[2].empty() ? f[2] : f[3];
            expected = "CBW," + f[1] + "," + opcode + "," + f[4] + "," + f[5];
        } else {
            ++csws;
            expected = "CSW," + f[1] + "," + f[6];
        }
        EXPECT_EQ(ours.count(expected), 1u) << expected;
    }
    EXPECT_GT(cbws, 10);
    EXPECT_GT(csws, 10);
}

} // namespace
