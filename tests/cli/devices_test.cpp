// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli decode --view devices: the device tree of real captures and of the simulator's
// enumerations, compared with trees worked out by hand from the descriptors' bytes (tshark -V of
// the real captures; sim/devices.h for the simulated devices). Package numbers are checked
// apart: each must be the first package of a control transfer the Transfers View shows.
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <set>

#include "sim/traffic.h"
#include "storage/capture_files.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

// The tree without its "(package N)" ends, and the package numbers taken out.
std::vector<std::string> without_packages(const std::vector<std::string>& lines, std::vector<unsigned>* packages)
{
    static const std::regex learned(" \\(package ([0-9]+)\\)$");
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        // "# capture starts ..." opens the output of a pcap file.
        if (line.compare(0, 2, "# ") == 0)
            continue;
        std::smatch m;
        if (std::regex_search(line, m, learned)) {
            packages->push_back(unsigned(std::stoul(m[1])));
            out.push_back(line.substr(0, size_t(m.position(0))));
        } else {
            out.push_back(line + " <no package>");
        }
    }
    return out;
}

// The first package of every control transfer of the Transfers View.
std::set<unsigned> control_transfer_starts(const std::string& file)
{
    std::set<unsigned> starts;
    static const std::regex start("^CTRL Transfer=.*\\| Package=([0-9]+)");
    for (const std::string& line : text_lines(run_cli({ "decode", file, "--view", "transfers" }).out)) {
        std::smatch m;
        if (std::regex_search(line, m, start))
            starts.insert(unsigned(std::stoul(m[1])));
    }
    return starts;
}

void expect_tree(const std::string& file, const std::vector<std::string>& expected)
{
    const CliRun run = run_cli({ "decode", file, "--view", "devices" });
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<unsigned> packages;
    EXPECT_EQ(without_packages(text_lines(run.out), &packages), expected);
    const std::set<unsigned> starts = control_transfer_starts(file);
    for (unsigned p : packages)
        EXPECT_TRUE(starts.count(p) == 1) << "package " << p << " begins no control transfer";
}

// The packets of a simulated bus until the enumeration is over, as a Quillon capture file.
void write_simulated(const std::string& path, Scenario scenario, Speed speed, size_t packets, int times = 1)
{
    CaptureFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, CaptureFileFormat::Quillon, error)) << error;
    uint64_t offset = 0;
    for (int time = 0; time < times; ++time) {
        // The same device attached again later: its enumeration once more, at the same address.
        TrafficGenerator generator(scenario, speed, 1);
        auto event = std::make_unique<SimEvent>();
        uint64_t last = 0;
        for (size_t n = 0; n < packets && generator.next(*event);) {
            if (event->kind != SimEventKind::Packet)
                continue;
            last = offset + event->timestamp_ns;
            ASSERT_TRUE(writer.write(event->bytes, event->len, last, error)) << error;
            ++n;
        }
        offset = last + 1000000;
    }
    ASSERT_TRUE(writer.close(error)) << error;
}

} // namespace

TEST(CliDevices, RealCapturesShowTheirDevicesAsTheDescriptorsSay)
{
    struct Case {
        const char* file;
        std::vector<std::string> tree;
    };
    // From tshark -V: the mouse enumerates at address 0, is given address 4; its product string
    // (index 2) is "USB Optical Mouse", it has no manufacturer or serial string.
    const Case cases[] = {
        { "mouse.pcap",
            {
                "Device 4",
                "  USB 2.00, VID:PID 1bcf:0005, class 00 subclass 00 protocol 00, release 0.14, max packet 0: 8 "
                "\"USB Optical Mouse\"",
                "  Configuration 1, attributes a0, max power 98 mA",
                "    Interface 0 alternate 0, class 03 subclass 01 protocol 02, class decoder hid",
                // Its report descriptor (tshark -V): report ID 1, five buttons and three bits of
                // padding, X and Y of 12 bits, the wheel and AC Pan of 8.
                "      Report Layout from the report descriptor with report IDs",
                "      Input Report 1 7 bytes: Button 1 to Button 5, X, Y, Wheel, AC Pan",
                "      Endpoint 1 IN, interrupt, max packet 7, interval 10",
            } },
        // Already at address 11 when the capture starts; a DFU interface without endpoints.
        { "hackrf-dfu-enum.pcap",
            {
                "Device 11",
                "  USB 2.00, VID:PID 1fc9:000c, class 00 subclass 00 protocol 00, release 1.00, max packet 0: 64 "
                "\"NXP\" \"LPC\" \"ABCD\"",
                "  Configuration 1, attributes c0, max power 100 mA",
                "    Interface 0 alternate 0, class fe subclass 01 protocol 01, class decoder dfu \"DFU\"",
                // Its DFU functional descriptor: download and will detach, 2048-byte transfers.
                "      Attributes 0x09 bitCanDnload, bitWillDetach",
                "      Transfer Size 2048 bytes",
            } },
        // Behind a hub at address 12 (reached by SPLIT transactions), given address 14: a
        // keyboard and a mouse interface; of its strings only the product's was read.
        { "split-enum.pcap",
            {
                "Device 14",
                "  USB 2.00, VID:PID 0c45:7403, class 00 subclass 00 protocol 00, release 0.01, max packet 0: 8 "
                "\"USB Device\"",
                "  Configuration 1, attributes a0, max power 100 mA",
                // No report descriptor was read: the boot keyboard's and boot mouse's layouts.
                "    Interface 0 alternate 0, class 03 subclass 01 protocol 01, class decoder hid",
                "      Report Layout of the boot protocol",
                "      Input Report 8 bytes: Left Control to Right GUI, No event to Application",
                "      Output Report 1 byte: Num Lock to Kana",
                "      Endpoint 1 IN, interrupt, max packet 8, interval 10",
                "    Interface 1 alternate 0, class 03 subclass 01 protocol 02, class decoder hid",
                "      Report Layout of the boot protocol",
                "      Input Report 4 bytes: Button 1 to Button 3, X, Y, Wheel",
                "      Endpoint 2 IN, interrupt, max packet 5, interval 10",
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = capture_fixture(c.file);
        expect_tree(file, c.tree);
    }
}

TEST(CliDevices, TheSimulatorsEnumerationsShowTheirDevices)
{
    TempCwd cwd;
    struct Case {
        const char* name;
        Speed speed;
        std::vector<std::string> tree;
    };
    // sim/devices.h: the enum scenario enumerates the mouse at full speed and the storage device
    // at high speed, each given address 1.
    const Case cases[] = {
        { "mouse", Speed::Full,
            {
                "Device 1",
                "  USB 2.00, VID:PID 1209:5171, class 00 subclass 00 protocol 00, release 1.00, max packet 0: 8 "
                "\"Quillon Gerätebau\" \"Maus 鼠标\" \"QM-000217\"",
                "  Configuration 1, attributes a0, max power 100 mA",
                "    Interface 0 alternate 0, class 03 subclass 01 protocol 02, class decoder hid",
                "      Report Layout of the boot protocol",
                "      Input Report 4 bytes: Button 1 to Button 3, X, Y, Wheel",
                "      Endpoint 1 IN, interrupt, max packet 4, interval 10",
            } },
        { "storage", Speed::High,
            {
                "Device 1",
                "  USB 2.00, VID:PID 1209:5172, class 00 subclass 00 protocol 00, release 1.00, max packet 0: 64 "
                "\"Quillon Speicher\" \"Flash Disk «Sim»\" \"0123456789AB\"",
                "  Configuration 1, attributes 80, max power 500 mA",
                "    Interface 0 alternate 0, class 08 subclass 06 protocol 50, class decoder msc",
                "      Endpoint 1 IN, bulk, max packet 512, interval 0",
                "      Endpoint 2 OUT, bulk, max packet 512, interval 0",
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = cwd.path() + "/" + c.name + ".tavlo";
        write_simulated(file, Scenario::Enum, c.speed, 3000);
        expect_tree(file, c.tree);
    }
    // The mixed scenario at high speed: the hub at 1, the full-speed mouse behind its port 1 at
    // 2 (enumerated through SPLIT transactions), the storage device behind port 2 at 3.
    {
        SCOPED_TRACE("mixed");
        const std::string file = cwd.path() + "/mixed.tavlo";
        write_simulated(file, Scenario::Mixed, Speed::High, 30000);
        std::vector<std::string> expected = {
            "Device 1",
            "  USB 2.00, VID:PID 1209:5173, class 09 subclass 00 protocol 01, release 1.00, max packet 0: 64 "
            "\"Quillon\" \"Hub 4 × USB 2.0\" \"QH-0004\"",
            "  Configuration 1, attributes e0, max power 100 mA",
            "    Interface 0 alternate 0, class 09 subclass 00 protocol 00, class decoder hub",
            // Its hub descriptor (sim/devices.h) and device protocol 1.
            "      Ports 4 downstream",
            "      Power Switching per port",
            "      Transaction Translator single TT",
            "      TT Think Time 8 FS bit times",
            "      Endpoint 1 IN, interrupt, max packet 1, interval 12",
        };
        // Here the host reads the mouse's report descriptor (sim/devices.h), of the same layout.
        for (const std::string& line : cases[0].tree)
            expected.push_back(line == "Device 1" ? "Device 2"
                    : line == "      Report Layout of the boot protocol"
                    ? "      Report Layout from the report descriptor"
                    : line);
        // And it asks the storage device for its logical units: GET_MAX_LUN answers 0.
        for (const std::string& line : cases[1].tree) {
            expected.push_back(line == "Device 1" ? "Device 3" : line);
            if (line.find("class decoder msc") != std::string::npos)
                expected.push_back("      Logical Units 1 from GET MAX LUN");
        }
        expect_tree(file, expected);
    }
    // Attached twice: the second enumeration at address 1 is a device of its own.
    const std::string twice = cwd.path() + "/twice.tavlo";
    write_simulated(twice, Scenario::Enum, Speed::Full, 3000, 2);
    std::vector<std::string> expected = cases[0].tree;
    expected.insert(expected.end(), cases[0].tree.begin(), cases[0].tree.end());
    expect_tree(twice, expected);
}

TEST(CliDevices, JsonlNamesEachRowsKindAddressAndEndpoint)
{
    const CliRun run = run_cli({ "decode", capture_fixture("mouse.pcap"), "--view", "devices", "--format", "jsonl" });
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = text_lines(run.out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(
        lines[0].find("{\"view\": \"devices\", \"kind\": \"device\", \"depth\": 0, \"address\": 4, \"endpoint\": -1"),
        0u)
        << lines[0];
    EXPECT_NE(lines[4].find("\"kind\": \"learned\", \"depth\": 3, \"address\": 4, \"endpoint\": -1"), std::string::npos)
        << lines[4];
    EXPECT_NE(lines[6].find("\"kind\": \"endpoint\", \"depth\": 3, \"address\": 4, \"endpoint\": 1"), std::string::npos)
        << lines[6];
    EXPECT_NE(
        lines[6].find("\"text\": \"Endpoint 1 IN, interrupt, max packet 7, interval 10 (package "), std::string::npos)
        << lines[6];
}

// What the class decoders learned, under their interfaces: the simulator's class devices
// (sim/class_devices.h) set a line coding, report their logical units, stream audio at the
// rates their descriptors and requests give, and describe their hub ports and firmware upgrade.
TEST(CliDevices, InterfacesShowTheirClassDecoderAndWhatItLearned)
{
    TempCwd cwd;
    struct Case {
        const char* name;
        Scenario scenario;
        Speed speed;
        size_t packets;
        std::vector<std::string> learned; // the tree's lines that begin "      " and are no endpoint
    };
    const Case cases[] = {
        // 9600 8N1 first, then 115200 7E2: the last one set.
        { "cdc", Scenario::Cdc, Speed::Full, 20000,
            { "      Line Coding 115200 bits per second, 7 data bits, parity Even, 2 stop bits" } },
        // Both streams (OUT to the speaker, IN from the microphone): 16-bit stereo at 48 kHz,
        // set on the endpoint in class 1.0 and on the clock source in class 2.0.
        { "uac1", Scenario::Uac, Speed::Full, 20000,
            { "      Stream Format 2 channels, 16 bits in 2 bytes", "      Sampling Frequency 48000 Hz",
                "      Stream Format 2 channels, 16 bits in 2 bytes", "      Sampling Frequency 48000 Hz" } },
        { "uac2", Scenario::Uac, Speed::High, 40000,
            { "      Stream Format 2 channels, 16 bits in 2 bytes", "      Sampling Frequency 48000 Hz",
                "      Stream Format 2 channels, 16 bits in 2 bytes", "      Sampling Frequency 48000 Hz" } },
        // GET_MAX_LUN answered 0.
        { "storage", Scenario::Storage, Speed::High, 20000, { "      Logical Units 1 from GET MAX LUN" } },
        // 4 ports with per-port power (wHubCharacteristics 0x0009); a single TT at high speed
        // (device protocol 1, think time 8 FS bit times), none at full speed (protocol 0).
        { "hub-hs", Scenario::Hub, Speed::High, 20000,
            { "      Ports 4 downstream", "      Power Switching per port", "      Transaction Translator single TT",
                "      TT Think Time 8 FS bit times" } },
        { "hub-fs", Scenario::Hub, Speed::Full, 20000,
            { "      Ports 4 downstream", "      Power Switching per port",
                "      Transaction Translator none (full-speed hub)" } },
        // The run-time device, then the same one in DFU mode: both announce download, upload,
        // manifestation tolerant and will detach with 256-byte transfers; the last GETSTATUS
        // before the capture ends answers state 4 (the block still being programmed).
        { "dfu", Scenario::Dfu, Speed::Full, 20000,
            { "      Attributes 0x0f bitCanDnload, bitCanUpload, bitManifestationTolerant, bitWillDetach",
                "      Transfer Size 256 bytes",
                "      Attributes 0x0f bitCanDnload, bitCanUpload, bitManifestationTolerant, bitWillDetach",
                "      Transfer Size 256 bytes", "      State 4 dfuDNBUSY, last seen" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = cwd.path() + "/" + c.name + ".tavlo";
        write_simulated(file, c.scenario, c.speed, c.packets);
        const CliRun run = run_cli({ "decode", file, "--view", "devices" });
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<unsigned> packages;
        std::vector<std::string> learned;
        for (const std::string& line : without_packages(text_lines(run.out), &packages))
            if (line.compare(0, 6, "      ") == 0 && line.compare(6, 8, "Endpoint") != 0)
                learned.push_back(line);
        EXPECT_EQ(learned, c.learned);
    }
}
