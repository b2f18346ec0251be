// Golden enumerations: the simulated capture program's enum scenario at full and at high
// speed, decoded packet by packet as the dispatcher does, then a few hand-made packets to the
// endpoints the enumeration announced. The transfers with their transactions, the Data View
// rows and the Parse View tables are compared, both ways, with files worked out by hand from
// the descriptor bytes in sim/devices.h; packet numbers and times, which depend on the bus
// timing, are checked against the Package View rows instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "decoder/packet_check.h"
#include "sim/traffic.h"
#include "tests/decoder/decoder_harness.h"

namespace
{

// ---- the Transfers View tree, assembled from the slots like the dispatcher does ----

struct Transaction {
    std::vector<RenderedLine> info;
    std::vector<RenderedLine> value;
};

struct Transfer {
    std::vector<RenderedLine> info;
    std::vector<RenderedLine> value;
    std::vector<Transaction> transactions;
};

// One decoded packet as its Package View row shows it.
struct PacketRow {
    std::string kind; // first value line, e.g. "Token=Sof"
    std::string time; // the TimeStamp value
};

struct Decoded {
    std::vector<Transfer> transfers;
    std::vector<Transaction> standalone; // transactions shown outside any transfer
    std::map<int, PacketRow> packets;
    std::vector<std::string> dataView;
    std::vector<std::string> parseView;
};

void append_lines(std::vector<RenderedLine>* to, const RenderedList& list)
{
    if (list.present)
        to->insert(to->end(), list.lines.begin(), list.lines.end());
}

std::string join(const std::vector<RenderedLine>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "; " : "") + lines[i].text();
    return out;
}

// Parse View lines are triples whose fields may begin or end with blanks; brackets keep them
// visible in the golden file.
std::string bracketed(const RenderedLine& line)
{
    std::string out;
    for (size_t i = 0; i < line.fields.size(); ++i)
        out += (i ? " [" : "[") + line.fields[i].text + "]";
    return out;
}

Decoded assemble(const std::vector<DecodeCall>& calls)
{
    Decoded d;
    bool transactionOpen = false;
    Transaction transaction;
    bool transferOpen = false;
    Transfer transfer;
    std::vector<Transaction> completed; // completed in transfer mode, waiting for the transfer's end

    for (const DecodeCall& call : calls) {
        const RenderedList& rawInfo = call.slot("rawPackageInfo");
        if (rawInfo.present) {
            const RenderedList& rawValue = call.slot("rawPackageValue");
            PacketRow row;
            row.kind = rawValue.lines.empty() ? std::string() : rawValue.lines[0].text();
            row.time = rawInfo.value("TimeStamp");
            d.packets[std::stoi(rawInfo.value("Package"))] = row;
        }
        if (call.has("capDataInfo")) {
            const RenderedList& info = call.slot("capDataInfo");
            d.dataView.push_back("Dir=" + info.value("Dir") + " | " + call.slot("capDataValue").text());
        }
        for (const RenderedTable& table : call.tables) {
            std::string title = "table";
            for (const RenderedLine& line : table.title.lines)
                title += " " + bracketed(line);
            d.parseView.push_back(title);
            for (const RenderedLine& line : table.table.lines)
                d.parseView.push_back("  " + bracketed(line));
        }

        const int code = call.result & 0x7F;
        const bool transactionMode = (call.result & PR_TRANSACTION_MODE) != 0;
        if (transactionOpen)
            append_lines(&transaction.value, call.slot("transactionValue"));
        if (transferOpen)
            append_lines(&transfer.value, call.slot("transferValue"));

        if ((code & PR_TRANSACTION_END) && transactionOpen) {
            append_lines(&transaction.info, call.slot("transactionEndInfo"));
            append_lines(&transaction.value, call.slot("transactionEndValue"));
            // PING and SPLIT transactions have no header fields and show as no row.
            if (!transaction.info.empty())
                (transactionMode ? d.standalone : completed).push_back(transaction);
            transactionOpen = false;
        }
        if (code & PR_TRANSACTION_START) {
            transaction = Transaction();
            append_lines(&transaction.info, call.slot("transactionInfo"));
            append_lines(&transaction.value, call.slot("transactionStartValue"));
            transactionOpen = true;
        }
        if ((code & PR_TRANSFER_END) && transferOpen) {
            append_lines(&transfer.info, call.slot("transferEndInfo"));
            append_lines(&transfer.value, call.slot("transferEndValue"));
            transfer.transactions = completed;
            d.transfers.push_back(transfer);
            transferOpen = false;
        }
        if (code & PR_TRANSFER_END)
            completed.clear();
        if (code & PR_TRANSFER_START) {
            transfer = Transfer();
            append_lines(&transfer.info, call.slot("transferInfo"));
            transferOpen = true;
        }
    }
    return d;
}

// withTransactions false lists the transfer rows alone.
std::vector<std::string> listing(const Decoded& d, bool withTransactions = true)
{
    std::vector<std::string> out;
    out.push_back("== Transfers View");
    for (const Transfer& t : d.transfers) {
        out.push_back("transfer " + t.info.at(0).key().text + " | " + join(t.value));
        for (const Transaction& x : t.transactions)
            if (withTransactions)
                out.push_back("  transaction " + x.info.at(0).key().text + " | " + join(x.value));
    }
    for (const Transaction& x : d.standalone)
        if (withTransactions)
            out.push_back("transaction " + x.info.at(0).key().text + " | " + join(x.value));
    out.push_back("== Data View");
    out.insert(out.end(), d.dataView.begin(), d.dataView.end());
    out.push_back("== Parse View");
    out.insert(out.end(), d.parseView.begin(), d.parseView.end());
    return out;
}

// ---- packet numbers and times against the Package View ----

// The "a ~ b" packet range of a row's info lines; false when it has none.
bool packet_range(const std::vector<RenderedLine>& info, int* first, int* last)
{
    for (const RenderedLine& line : info)
        if (line.key().text == "Package")
            return std::sscanf(line.value().text.c_str(), "%d ~ %d", first, last) == 2;
    return false;
}

bool is_kind(const Decoded& d, int index, const std::string& kind)
{
    auto it = d.packets.find(index);
    return it != d.packets.end() && it->second.kind == kind;
}

bool is_sof(const Decoded& d, int index)
{
    return is_kind(d, index, "Token=Sof");
}

// A PING or the handshake that answers it.
bool is_ping_exchange(const Decoded& d, int index)
{
    if (is_kind(d, index, "Token=Ping"))
        return true;
    auto it = d.packets.find(index);
    return it != d.packets.end() && it->second.kind.rfind("HandShake=", 0) == 0 && is_kind(d, index - 1, "Token=Ping");
}

// Packets that lie between the transactions of a transfer without belonging to any row.
bool outside_transactions(const Decoded& d, int index)
{
    return is_sof(d, index) || is_ping_exchange(d, index);
}

// Every decoded packet that is not an SOF belongs to exactly one transaction, every transaction
// starts at the time of its first packet, and a transfer spans exactly its transactions and
// the SOFs between and after them. PING transactions have no row and no packet range: a PING
// and the handshake that answers it belong to none.
void check_packet_ranges(const Decoded& d)
{
    std::map<int, int> owner; // packet index -> transactions claiming it
    auto claim_transaction = [&](const Transaction& x, int* first, int* last) {
        ASSERT_TRUE(packet_range(x.info, first, last)) << x.info.at(0).key().text;
        ASSERT_LE(*first, *last);
        EXPECT_EQ(x.info.at(0).value().text, d.packets.count(*first) ? d.packets.at(*first).time : "(no packet)")
            << "transaction starting at packet " << *first;
        for (int i = *first; i <= *last; ++i) {
            EXPECT_TRUE(d.packets.count(i) && !is_sof(d, i)) << "packet " << i << " inside a transaction";
            ++owner[i];
        }
    };
    for (const Transfer& t : d.transfers) {
        int first = 0, last = 0;
        ASSERT_TRUE(packet_range(t.info, &first, &last)) << t.info.at(0).key().text;
        ASSERT_FALSE(t.transactions.empty());
        EXPECT_EQ(t.info.at(0).value().text, d.packets.count(first) ? d.packets.at(first).time : "(no packet)");
        int next = first;
        for (const Transaction& x : t.transactions) {
            int a = 0, b = 0;
            claim_transaction(x, &a, &b);
            for (int i = next; i < a; ++i)
                EXPECT_TRUE(outside_transactions(d, i))
                    << "packet " << i << " between transactions of the transfer at " << first;
            next = b + 1;
        }
        int a = 0, b = 0;
        ASSERT_TRUE(packet_range(t.transactions.front().info, &a, &b));
        EXPECT_EQ(a, first) << "a transfer starts with its first transaction";
        for (int i = next; i <= last; ++i)
            EXPECT_TRUE(outside_transactions(d, i))
                << "packet " << i << " after the last transaction of the transfer at " << first;
    }
    for (const Transaction& x : d.standalone) {
        int a = 0, b = 0;
        claim_transaction(x, &a, &b);
    }
    ASSERT_FALSE(d.packets.empty());
    EXPECT_EQ(d.packets.begin()->first, 1);
    EXPECT_EQ(d.packets.rbegin()->first, static_cast<int>(d.packets.size())) << "packet numbers have gaps";
    for (const auto& p : d.packets) {
        if (is_ping_exchange(d, p.first))
            EXPECT_EQ(owner.count(p.first), 0u) << "PING packet " << p.first << " claimed by a transaction";
        else if (p.second.kind == "Token=Sof")
            EXPECT_EQ(owner.count(p.first), 0u) << "SOF " << p.first << " claimed by a transaction";
        else
            EXPECT_EQ(owner[p.first], 1) << "packet " << p.first << " (" << p.second.kind << ")";
    }
}

// ---- the run ----

struct GoldenCase {
    const char* name;
    Speed speed;
    // Hand-made packets after the enumeration, to the endpoints it announced.
    std::vector<Bytes> extra;
};

Bytes payload(std::initializer_list<unsigned char> bytes)
{
    return Bytes(bytes);
}

std::vector<GoldenCase> golden_cases()
{
    using namespace usbpkt;
    // A mouse report (button 1, X +5, Y -5) on the mouse's interrupt IN endpoint 1.
    const std::vector<Bytes> mouseReport
        = { token(PID_IN, 1, 1), data(PID_DATA1, payload({ 0x01, 0x05, 0xFB, 0x00 })), handshake(PID_ACK) };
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

class GoldenEnum : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(GoldenEnum, DecodesToTheExpectedRows)
{
    const GoldenCase& c = GetParam();
    const std::vector<std::string> expected = read_golden(c.name);
    ASSERT_FALSE(expected.empty()) << "no golden file for " << c.name;

    DecoderHarness harness;
    struct CloseCaptureFile {
        dataParse& parser;
        ~CloseCaptureFile() { parser.close_data_file(); }
    } closeCaptureFile { harness.parser() };

    // The enum scenario is seed-independent; the seed is fixed all the same.
    TrafficGenerator generator(Scenario::Enum, c.speed, 1);
    SimEvent event;
    bool configured = false;
    int sofsSinceConfigured = 0;
    uint64_t lastTimestamp = 0;
    // Enumeration is over once SET_CONFIGURATION was sent and then only SOFs follow.
    while (sofsSinceConfigured < 20) {
        ASSERT_LT(generator.events(), 1000000u) << "the enumeration never ended";
        ASSERT_TRUE(generator.next(event));
        ASSERT_EQ(event.kind, SimEventKind::Packet) << "the enum scenario sends whole packets only";
        harness.feed(Bytes(event.bytes, event.bytes + event.len), event.timestamp_ns);
        lastTimestamp = event.timestamp_ns;
        configured = configured || is_set_configuration_request(event);
        if (configured)
            sofsSinceConfigured = event.bytes[0] == PID_SOF ? sofsSinceConfigured + 1 : 0;
    }
    for (const Bytes& packet : c.extra) {
        lastTimestamp += 1000;
        harness.feed(packet, lastTimestamp);
    }
    harness.finish();

    const Decoded decoded = assemble(harness.calls());
    compare_listing(listing(decoded), expected);
    check_packet_ranges(decoded);
}

// A real high-speed device in DFU mode enumerating (with NAKed status stages and PINGs). The
// request and descriptor bytes of the expected file were read off the capture with tshark.
TEST(GoldenRealCapture, HackrfDfuEnumeration)
{
    const std::string path = capture_fixture("hackrf-dfu-enum.pcap");
    if (path.empty() || !std::ifstream(path))
        GTEST_SKIP() << "real capture hackrf-dfu-enum.pcap not available (QUILLON_CAPTURES_DIR)";
    std::vector<TimedPacket> packets;
    std::string error;
    ASSERT_TRUE(read_usb_capture(path, &packets, &error)) << error;
    ASSERT_EQ(packets.size(), 186u);
    const std::vector<std::string> expected = read_golden("hackrf-dfu-enum");
    ASSERT_FALSE(expected.empty());

    DecoderHarness harness;
    struct CloseCaptureFile {
        dataParse& parser;
        ~CloseCaptureFile() { parser.close_data_file(); }
    } closeCaptureFile { harness.parser() };
    for (const TimedPacket& packet : packets)
        harness.feed(packet);
    harness.finish();

    const Decoded decoded = assemble(harness.calls());
    compare_listing(listing(decoded, false), expected);
    check_packet_ranges(decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, GoldenEnum, ::testing::ValuesIn(golden_cases()), [](const ::testing::TestParamInfo<GoldenCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
