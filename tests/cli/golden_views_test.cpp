// SPDX-License-Identifier: BSD-3-Clause
// Golden captures decoded by quillon-cli, the window's own pipeline and model dump: the simulated
// capture program's enum scenario at full and high speed, and the shared real captures. The
// printed views are read back row by row and listed compactly (transfer and transaction rows
// with their values, the Data View rows, the Enumeration View tables), then compared, both ways, with
// files worked out by hand from the descriptor bytes (sim/devices.h) or from the capture bytes
// (read with tshark). Packet numbers and times are checked against the Package View rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "decoder/packet_check.h"
#include "sim/traffic.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/decoder/decoder_harness.h"
#include "tests/support/temp_cwd.h"

namespace
{

// ---- the printed views, read back ----

struct Field {
    std::string key;
    std::string value;
    std::string desc; // Enumeration View triples only
};

struct Row {
    int depth = 0;
    std::vector<Field> info;
    std::vector<Field> values;

    // The value of the first info field with key, or "".
    std::string infoValue(const std::string& key) const
    {
        for (const Field& f : info)
            if (f.key == key)
                return f.value;
        return std::string();
    }
};

struct Views {
    std::vector<std::string> captureStart; // lines before the first view heading ("# ...")
    std::map<std::string, std::vector<Row>> rows; // by view name
    std::map<std::string, std::vector<std::string>> lines; // the printed lines, by view name
};

std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + separator.size();
    }
}

std::vector<Field> fields(const std::string& text, bool triples)
{
    std::vector<Field> out;
    if (text.empty())
        return out;
    for (const std::string& part : split(text, " | ")) {
        Field f;
        const size_t eq = part.find('=');
        f.key = part.substr(0, eq);
        f.value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        if (triples) {
            const size_t open = f.value.rfind(" (");
            if (open != std::string::npos && f.value.back() == ')') {
                f.desc = f.value.substr(open + 2, f.value.size() - open - 3);
                f.value = f.value.substr(0, open);
            }
        }
        out.push_back(f);
    }
    return out;
}

// The text output of "quillon-cli decode FILE" (all views): "== NAME ==" headings, then one line
// per row, two blanks of indent per level, info and value joined by " || ".
Views read_views(const std::string& out)
{
    Views views;
    std::string view;
    for (const std::string& line : text_lines(out)) {
        if (line.rfind("== ", 0) == 0) {
            view = line.substr(3, line.size() - 6);
            views.rows[view];
            continue;
        }
        if (view.empty()) {
            views.captureStart.push_back(line);
            continue;
        }
        views.lines[view].push_back(line);
        Row row;
        size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ')
            ++indent;
        // Enumeration View keys may begin with blanks, but its rows are all top level.
        if (view == "Parse View")
            indent = 0;
        row.depth = static_cast<int>(indent / 2);
        const std::string body = line.substr(row.depth * 2);
        const size_t bar = body.find(" || ");
        const bool triples = view == "Parse View";
        row.info = fields(body.substr(0, bar), triples);
        row.values = fields(bar == std::string::npos ? std::string() : body.substr(bar + 4), triples);
        views.rows[view].push_back(row);
    }
    return views;
}

std::string joined(const std::vector<Field>& list)
{
    std::string out;
    for (size_t i = 0; i < list.size(); ++i)
        out += (i ? "; " : "") + list[i].key + "=" + list[i].value;
    return out;
}

// Enumeration View fields may begin or end with blanks; brackets keep them visible in the golden file.
std::string bracketed(const Field& f)
{
    return "[" + f.key + "] [" + f.value + "] [" + f.desc + "]";
}

bool is_transfer(const Row& row)
{
    const std::string& key = row.info.empty() ? std::string() : row.info.front().key;
    return key.size() >= 8 && key.compare(key.size() - 8, 8, "Transfer") == 0;
}

// A class command's row ("SCSI Command"), which stands above the transfers it spans.
bool is_command(const Row& row)
{
    const std::string& key = row.info.empty() ? std::string() : row.info.front().key;
    return key.size() > 8 && key.compare(key.size() - 8, 8, " Command") == 0;
}

// withTransactions false lists the top-level rows alone; withTimes adds each row's time text
// (the value of its first info field) to its key, and the capture's start line first (under
// "== Capture");
// withPackets starts with the Package View as printed.
std::vector<std::string> listing(const Views& v, bool withTransactions, bool withTimes, bool withPackets = false)
{
    std::vector<std::string> out;
    if (withTimes) {
        // The golden files take "#" lines for comments: the start line is listed without it.
        out.push_back("== Capture");
        for (const std::string& line : v.captureStart)
            out.push_back(line.rfind("# ", 0) == 0 ? line.substr(2) : line);
    }
    if (withPackets) {
        out.push_back("== Package View");
        const auto printed = v.lines.find("Package View");
        if (printed != v.lines.end())
            out.insert(out.end(), printed->second.begin(), printed->second.end());
    }
    out.push_back("== Transfers View");
    for (const Row& row : v.rows.at("Transfers View")) {
        if (row.info.empty())
            continue;
        const Field& first = row.info.front();
        const std::string line
            = first.key + (withTimes ? "=" + first.value : std::string()) + " | " + joined(row.values);
        if (row.depth == 0)
            out.push_back((is_transfer(row) ? "transfer " : is_command(row) ? "command " : "transaction ") + line);
        else if (row.depth == 1 && withTransactions && row.info.front().key.find("Transaction") != std::string::npos)
            out.push_back("  transaction " + line);
    }
    out.push_back("== Data View");
    for (const Row& row : v.rows.at("Data View"))
        out.push_back("Dir=" + row.infoValue("Dir") + " | " + joined(row.values));
    out.push_back("== Parse View");
    for (const Row& row : v.rows.at("Parse View")) {
        std::string title = "table";
        for (const Field& f : row.info)
            title += " " + bracketed(f);
        out.push_back(title);
        for (const Field& f : row.values)
            out.push_back("  " + bracketed(f));
    }
    return out;
}

// ---- packet numbers and times against the Package View ----

struct PacketRow {
    std::string kind; // first value field, e.g. "Token=Sof"
    std::string time; // the TimeStamp value; empty for data after PING, SPLIT or SOF
};

std::map<int, PacketRow> packet_rows(const Views& v)
{
    std::map<int, PacketRow> packets;
    for (const Row& row : v.rows.at("Package View")) {
        const std::string number = row.infoValue("Package");
        if (row.depth != 0 || number.empty())
            continue; // a damaged packet's row has no number
        PacketRow p;
        p.kind = row.values.empty() ? std::string() : row.values.front().key + "=" + row.values.front().value;
        p.time = row.infoValue("TimeStamp");
        packets[std::stoi(number)] = p;
    }
    return packets;
}

bool packet_range(const Row& row, int* first, int* last)
{
    return std::sscanf(row.infoValue("Package").c_str(), "%d ~ %d", first, last) == 2;
}

bool is_kind(const std::map<int, PacketRow>& packets, int index, const std::string& prefix)
{
    auto it = packets.find(index);
    return it != packets.end() && it->second.kind.rfind(prefix, 0) == 0;
}

// Every decoded packet but an SOF belongs to exactly one transaction (a PING and its handshake,
// a SPLIT and the transaction it announces too), every transaction and transfer starts at the time of its first packet,
// every transaction of a transfer lies inside the transfer's range, the first one starting it,
// and the top-level rows are listed in the order they started on the bus.
void check_packet_ranges(const Views& v)
{
    const std::map<int, PacketRow> packets = packet_rows(v);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.begin()->first, 1);
    EXPECT_EQ(packets.rbegin()->first, static_cast<int>(packets.size())) << "packet numbers have gaps";

    std::map<int, int> owner;
    int transferFirst = 0, transferLast = 0;
    bool firstOfTransfer = false;
    int previousTopFirst = 0;
    int commandFirst = 0; // the first packet of the command row just seen, until the row after it
    for (const Row& row : v.rows.at("Transfers View")) {
        if (row.depth > 1 || row.info.empty() || row.info.front().key == "Package")
            continue; // packet rows, and the end row of a transaction shown early
        int first = 0, last = 0;
        const bool ranged = packet_range(row, &first, &last);
        const std::string& time = row.info.front().value;
        if (row.depth == 0 && commandFirst != 0) {
            EXPECT_EQ(first, commandFirst) << "a command stands above the first row it spans";
            commandFirst = 0;
        }
        if (row.depth == 0 && is_command(row)) {
            // Its packets are its rows': it owns none of its own.
            ASSERT_TRUE(ranged) << time;
            EXPECT_EQ(time, packets.count(first) ? packets.at(first).time : "(no packet)") << "command at " << first;
            // It is placed when it begins, in start order, and the row it begins with follows it.
            EXPECT_GT(first, previousTopFirst)
                << "command starting at " << first << " listed after a row starting at " << previousTopFirst;
            commandFirst = first;
            continue;
        }
        if (row.depth == 0 && is_transfer(row)) {
            ASSERT_TRUE(ranged) << time;
            transferFirst = first;
            transferLast = last;
            firstOfTransfer = true;
        }
        if (!ranged)
            continue;
        ASSERT_LE(first, last);
        if (row.depth == 0) {
            EXPECT_GT(first, previousTopFirst)
                << "top-level row starting at " << first << " listed after one starting at " << previousTopFirst;
            previousTopFirst = first;
        }
        EXPECT_EQ(time, packets.count(first) ? packets.at(first).time : "(no packet)") << "row starting at " << first;
        if (is_transfer(row))
            continue;
        if (row.depth == 1) {
            EXPECT_GE(first, transferFirst);
            EXPECT_LE(last, transferLast);
            if (firstOfTransfer) {
                EXPECT_EQ(first, transferFirst) << "a transfer starts with its first transaction";
            }
            firstOfTransfer = false;
        }
        for (int i = first; i <= last; ++i) {
            EXPECT_TRUE(packets.count(i) && !is_kind(packets, i, "Token=Sof")) << "packet " << i << " in a transaction";
            ++owner[i];
        }
    }
    for (const auto& p : packets) {
        if (is_kind(packets, p.first, "Token=Sof"))
            EXPECT_EQ(owner.count(p.first), 0u) << "packet " << p.first << " claimed by a transaction";
        else
            EXPECT_EQ(owner[p.first], 1) << "packet " << p.first << " (" << p.second.kind << ")";
    }
}

// ---- expected files ----

std::vector<std::string> read_golden(const std::string& name)
{
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.find_last_of('/'));
    std::ifstream in(dir + "/golden/" + name + ".txt");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("#", 0) != 0)
            lines.push_back(line);
    return lines;
}

// Both ways: every expected line must be there in its place, and nothing else.
void compare_listing(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    const size_t common = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << "first difference at line " << i + 1 << "\n  expected: " << expected[i]
                          << "\n  actual:   " << actual[i];
            break;
        }
    }
    for (size_t i = common; i < expected.size(); ++i)
        ADD_FAILURE() << "missing line " << i + 1 << ": " << expected[i];
    for (size_t i = common; i < actual.size(); ++i)
        ADD_FAILURE() << "extra line " << i + 1 << ": " << actual[i];
}

Views decode(const std::string& path)
{
    const CliRun run = run_cli({ "decode", path });
    EXPECT_EQ(run.status, 0) << run.err;
    return read_views(run.out);
}

// ---- the simulated enumerations ----

struct GoldenCase {
    const char* name;
    Speed speed;
    // Hand-made packets after the enumeration, to the endpoints it announced.
    std::vector<Bytes> extra;
};

std::vector<GoldenCase> golden_cases()
{
    using namespace usbpkt;
    // A mouse report (button 1, X +5, Y -5) on the mouse's interrupt IN endpoint 1.
    const std::vector<Bytes> mouseReport
        = { token(PID_IN, 1, 1), data(PID_DATA1, Bytes { 0x01, 0x05, 0xFB, 0x00 }), handshake(PID_ACK) };
    // A bulk-only command (TEST UNIT READY) on the storage's OUT endpoint 2 and its status on
    // IN endpoint 1.
    const Bytes cbw = { 0x55, 0x53, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };
    const Bytes csw = { 0x55, 0x53, 0x42, 0x53, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };
    const std::vector<Bytes> storageCommand = { token(PID_OUT, 1, 2), data(PID_DATA0, cbw), handshake(PID_ACK),
        token(PID_IN, 1, 1), data(PID_DATA0, csw), handshake(PID_ACK) };
    return { { "enum-fs", Speed::Full, mouseReport }, { "enum-hs", Speed::High, storageCommand } };
}

bool is_set_configuration_request(const SimEvent& e)
{
    static const unsigned char kRequest[9] = { PID_DATA0, 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00 };
    return e.kind == SimEventKind::Packet && e.len == 11 && std::equal(kRequest, kRequest + 9, e.bytes);
}

// The enum scenario until SET_CONFIGURATION was sent and then only SOFs follow, then the extra
// packets, 1 us apart.
std::vector<Packet> enumeration(const GoldenCase& c)
{
    std::vector<Packet> packets;
    // The enum scenario is seed-independent; the seed is fixed all the same.
    TrafficGenerator generator(Scenario::Enum, c.speed, 1);
    SimEvent event;
    bool configured = false;
    int sofsSinceConfigured = 0;
    while (sofsSinceConfigured < 20 && generator.events() < 1000000u && generator.next(event)) {
        if (event.kind != SimEventKind::Packet)
            break;
        packets.push_back(Packet { Bytes(event.bytes, event.bytes + event.len), event.timestamp_ns });
        configured = configured || is_set_configuration_request(event);
        if (configured)
            sofsSinceConfigured = event.bytes[0] == PID_SOF ? sofsSinceConfigured + 1 : 0;
    }
    uint64_t ts = packets.empty() ? 0 : packets.back().ts;
    for (const Bytes& p : c.extra)
        packets.push_back(Packet { p, ts += 1000 });
    return packets;
}

class GoldenEnum : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(GoldenEnum, DecodesToTheExpectedRows)
{
    const GoldenCase& c = GetParam();
    const std::vector<std::string> expected = read_golden(c.name);
    ASSERT_FALSE(expected.empty()) << "no golden file for " << c.name;
    TempCwd cwd;
    const std::vector<Packet> packets = enumeration(c);
    ASSERT_GT(packets.size(), c.extra.size()) << "the enumeration never ended";
    // Quillon's own file: its timestamps are shown as they are.
    write_bytes("enum.tavlo", quillon_file(packets));
    const Views views = decode("enum.tavlo");
    compare_listing(listing(views, true, false), expected);
    check_packet_ranges(views);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, GoldenEnum, ::testing::ValuesIn(golden_cases()), [](const ::testing::TestParamInfo<GoldenCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// ---- the real captures ----

struct RealCase {
    const char* file;
    const char* golden;
    bool withTransactions; // list the transactions under each transfer too
    bool withPackets; // list the Package View as printed first
};
// Real captures are listed with their times, which count from the first packet.

class GoldenRealCapture : public ::testing::TestWithParam<RealCase>
{
};

TEST_P(GoldenRealCapture, DecodesToTheExpectedRows)
{
    const RealCase& c = GetParam();
    const std::string path = capture_fixture(c.file);
    if (path.empty() || !std::ifstream(path))
        GTEST_SKIP() << "real capture " << c.file << " not available (QUILLON_CAPTURES_DIR)";
    const std::vector<std::string> expected = read_golden(c.golden);
    ASSERT_FALSE(expected.empty()) << "no golden file for " << c.golden;
    TempCwd cwd;
    const Views views = decode(path);
    compare_listing(listing(views, c.withTransactions, true, c.withPackets), expected);
    check_packet_ranges(views);
}

// Request and descriptor bytes of the expected files were read off the captures with tshark.
const RealCase kRealCases[] = {
    // A high-speed device in DFU mode enumerating, with NAKed status stages and PINGs.
    { "hackrf-dfu-enum.pcap", "hackrf-dfu-enum", false, false },
    // Fails under the literal rules: its interrupt reports would never be shown (the transfer
    // of the NAKed endpoint only ends at a SETUP), and its two strings, asked with wLength 255,
    // never decoded.
    { "ls-keepalive-divided-transaction.pcapng", "ls-keepalive-divided-transaction", true, false },
    // Fails under the literal rules: the unanswered last IN would never be shown, nor the three
    // damaged packets; all six would share a time text 14814.20 ms.
    { "bad-crcs.pcap", "bad-crcs", true, true },
    // Fails under the literal rules: the strings asked with wLength 255 are not decoded, Set
    // Idle reads "Get Interface", the NAKed interrupt polls of the mouse open one transfer that
    // never ends, and all 2,181 rows read "1648585867264.00 ms".
    { "mouse.pcap", "mouse", false, false },
    // Fails under the literal rules: behind the hub nothing is acknowledged, so no descriptor
    // table is built, and the hub's interrupt polls join the control transfers.
    { "split-enum.pcap", "split-enum", false, false },
    // Fails under the literal rules: audio class requests read "Clear Feature" and "0x02".
    { "iso-unambiguous.pcap", "iso-unambiguous", false, false },
};

INSTANTIATE_TEST_SUITE_P(
    Captures, GoldenRealCapture, ::testing::ValuesIn(kRealCases), [](const ::testing::TestParamInfo<RealCase>& info) {
        std::string name = info.param.golden;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
