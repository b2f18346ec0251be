// SPDX-License-Identifier: BSD-3-Clause
// Result codes of PackageParse over short bus sequences, as the dispatcher sees them: SOF
// runs, hold-back of tokens and data, handshakes in and out of transactions, damaged packets,
// the reset before a replay and the drain at the end of a capture.
#include <gtest/gtest.h>

#include "decoder/packet_check.h"
#include "tests/decoder/decoder_harness.h"

namespace
{

using namespace usbpkt;

enum class Op { Packet, Clear, End };

struct Step {
    Op op;
    Bytes bytes;
};

Step pkt(const Bytes& bytes)
{
    return { Op::Packet, bytes };
}
const Step kClear { Op::Clear, {} };
const Step kEnd { Op::End, {} };

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> results; // every call, including the calls again for 0x80
    unsigned packetCount; // get_package_count() afterwards
};

const Bytes kSetupBytes = { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 };

std::vector<SequenceCase> sequence_cases()
{
    return {
        { "sof-run-then-setup",
            { pkt(sof(1)), pkt(sof(2)), pkt(sof(3)), pkt(token(PID_SETUP, 0, 0)), pkt(data(PID_DATA0, kSetupBytes)),
                pkt(handshake(PID_ACK)) },
            { 0x60, 0, 0, 0, 0, 0xE0, 0x85, 0x80, 0x02 }, 5 },
        // An IN to endpoint 0 without its SETUP (the capture began inside a control transfer)
        // stands on its own.
        { "in-nak-without-transfer", { pkt(token(PID_IN, 3, 0)), pkt(handshake(PID_NAK)) }, { 0, 0xE1, 0x62 }, 2 },
        // An IN to an endpoint no descriptor announced starts a transfer of its own, which the
        // NAK leaves running.
        { "in-nak-to-an-unknown-endpoint", { pkt(token(PID_IN, 3, 1)), pkt(handshake(PID_NAK)) }, { 0, 0x85, 0x02 },
            2 },
        { "in-nak-inside-control-transfer",
            { pkt(token(PID_SETUP, 0, 0)), pkt(data(PID_DATA0, kSetupBytes)), pkt(handshake(PID_ACK)),
                pkt(token(PID_IN, 0, 0)), pkt(handshake(PID_NAK)) },
            { 0, 0, 0x85, 0x80, 0x02, 0, 0x81, 0x02 }, 5 },
        // Another endpoint's transaction does not join a running control transfer: it starts a
        // transfer of its own (0x04), where one transfer for the whole bus would have taken it.
        { "in-nak-to-another-endpoint-beside-a-control-transfer",
            { pkt(token(PID_SETUP, 0, 0)), pkt(data(PID_DATA0, kSetupBytes)), pkt(handshake(PID_ACK)),
                pkt(token(PID_IN, 3, 1)), pkt(handshake(PID_NAK)) },
            { 0, 0, 0x85, 0x80, 0x02, 0, 0x85, 0x02 }, 5 },
        // No handshake follows complete-split IN data on the high-speed bus: the data ends its
        // transaction (and the transfer it completes), where waiting for the next token would
        // leave it open.
        { "complete-split-in-data-ends-its-transaction",
            { pkt(split(5, true, 1, 0, 0, 3)), pkt(token(PID_IN, 9, 1)), pkt(data(PID_DATA1, counting(4))),
                pkt(sof(7)) },
            { 0, 0xE0, 0, 0, 0x85, 0x8A, 0x60 }, 4 },
        { "isochronous-in-without-handshake",
            { pkt(token(PID_IN, 4, 2)), pkt(data(PID_DATA0, counting(16))), pkt(token(PID_OUT, 4, 3)) },
            { 0, 0, 0x85, 0x80, 0 }, 2 },
        { "handshake-without-transaction", { pkt(handshake(PID_ACK)) }, { 0 }, 0 },
        { "second-handshake-after-close",
            { pkt(token(PID_IN, 3, 0)), pkt(handshake(PID_NAK)), pkt(handshake(PID_NAK)) }, { 0, 0xE1, 0x62, 0 }, 2 },
        { "damaged-token-crc", { pkt({ PID_SETUP, 0x00, 0x18 }) }, { 0 }, 0 },
        // A damaged packet waits behind its token and takes a call of its own for its row; the
        // token still gets the handshake, and the numbering skips the damaged packet.
        { "damaged-data-waits-behind-its-token",
            { pkt(token(PID_IN, 1, 0)), pkt({ PID_DATA1, 0x01, 0x02, 0x00, 0x00 }), pkt(handshake(PID_ACK)) },
            { 0, 0, 0xE1, 0x80, 0x62 }, 2 },
        { "unknown-pid-and-bad-lengths",
            { pkt({ 0xFE }), pkt({ 0x00, 0x00, 0x00 }), pkt({ PID_ACK, 0x00 }), pkt({ PID_DATA0, 0x00 }),
                pkt({ PID_SPLIT, 1, 2 }) },
            { 0, 0, 0, 0, 0 }, 0 },
        { "ping-ack-opens-and-closes", { pkt(token(PID_PING, 1, 2)), pkt(handshake(PID_ACK)) }, { 0, 0xE1, 0x62 }, 2 },
        { "split-before-its-token",
            { pkt(split(5, false, 1, 0, 0, 3)), pkt(token(PID_IN, 9, 1)), pkt(handshake(PID_NAK)) },
            { 0, 0xE0, 0, 0x85, 0x02 }, 3 },
        { "setup-interrupts-running-transfer",
            { pkt(token(PID_SETUP, 0, 0)), pkt(data(PID_DATA0, kSetupBytes)), pkt(handshake(PID_ACK)),
                pkt(token(PID_SETUP, 0, 0)), pkt(data(PID_DATA0, kSetupBytes)), pkt(handshake(PID_ACK)) },
            { 0, 0, 0x85, 0x80, 0x02, 0, 0, 0x8D, 0x80, 0x02 }, 6 },
        { "clear-restarts-numbering-and-closes-everything",
            { pkt(token(PID_SETUP, 0, 0)), pkt(data(PID_DATA0, kSetupBytes)), pkt(handshake(PID_ACK)), kClear,
                pkt(token(PID_IN, 3, 0)), pkt(handshake(PID_NAK)) },
            { 0, 0, 0x85, 0x80, 0x02, 0, 0xE1, 0x62 }, 2 },
        // A stored SOF is older than every held-back packet: it is decoded first.
        { "stored-sof-before-held-token",
            { pkt(sof(1)), pkt(sof(2)), pkt(token(PID_IN, 5, 1)), pkt(token(PID_OUT, 5, 2)) },
            { 0x60, 0, 0, 0xE0, 0x85, 0 }, 3 },
        { "stored-sof-before-held-token-at-next-sof",
            { pkt(sof(1)), pkt(sof(2)), pkt(token(PID_IN, 5, 1)), pkt(sof(3)) }, { 0x60, 0, 0, 0xE0, 0x85, 0x62 }, 4 },
        // The end closes the open transaction, then ends the transfer still running (0x08).
        { "end-of-capture-drains-held-packets", { pkt(token(PID_IN, 4, 2)), pkt(data(PID_DATA0, counting(4))), kEnd },
            { 0, 0, 0x85, 0x80, 0x82, 0x08 }, 2 },
        { "end-of-capture-stored-sof-first", { pkt(sof(1)), pkt(sof(2)), pkt(token(PID_IN, 4, 2)), kEnd },
            { 0x60, 0, 0, 0xE0, 0x85, 0x82, 0x08 }, 3 },
        { "end-of-capture-with-nothing-held", { pkt(sof(1)), kEnd }, { 0x60, 0 }, 1 },
    };
}

void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParserSequence : public ::testing::TestWithParam<SequenceCase>
{
};

TEST_P(ParserSequence, ResultCodes)
{
    const SequenceCase& c = GetParam();
    DecoderHarness harness;
    uint64_t ts = 1000;
    for (const Step& step : c.steps) {
        switch (step.op) {
        case Op::Packet:
            harness.feed(step.bytes, ts);
            ts += 1000;
            break;
        case Op::Clear:
            harness.parser().data_param_clear();
            EXPECT_FALSE(harness.parser().transactionOpen);
            for (int key = 0; key < kTransferKeys; ++key)
                EXPECT_EQ(harness.parser().transferStateOf(key / 32, (key / 2) % 16, key % 2 != 0), 0);
            break;
        case Op::End:
            harness.finish();
            break;
        }
    }
    EXPECT_EQ(harness.results(), c.results);
    EXPECT_EQ(harness.parser().get_package_count(), c.packetCount);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ParserSequence, ::testing::ValuesIn(sequence_cases()),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace

namespace
{

using namespace usbpkt;

// What a Package View row shows of its packet: the kind and, for an SOF, the frame number.
std::string row_summary(const DecodeCall& call)
{
    if (call.slot("rawPackageInfo").find("Damaged") != nullptr)
        return "Damaged " + call.slot("rawPackageInfo").value("Damaged");
    const std::string kind = call.slot("rawPackageValue").value("Token");
    if (kind == "Sof")
        return "Sof " + call.slot("rawPackageParseValue").value("Frame");
    if (kind != "(missing key)")
        return kind;
    if (call.slot("rawPackageValue").find("Data") != nullptr)
        return "Data";
    return call.slot("rawPackageValue").value("HandShake");
}

// A stored SOF crossed the bus before the packets held back after it, so its row comes first
// (whether a token, an SOF or a handshake sets them off), and the packet numbers follow the bus.
TEST(ParserOrder, RowsFollowTheBus)
{
    DecoderHarness harness;
    harness.feedAll({ sof(1), sof(2), token(PID_IN, 5, 1), token(PID_OUT, 5, 2), sof(3), sof(4), token(PID_IN, 5, 1),
        handshake(PID_NAK), sof(5), sof(6), token(PID_IN, 5, 1), sof(7) });
    harness.finish();
    std::vector<std::string> rows;
    for (const DecodeCall* call : harness.callsWith("rawPackageInfo")) {
        rows.push_back(row_summary(*call));
        EXPECT_EQ(call->slot("rawPackageInfo").value("Package"), std::to_string(rows.size()));
    }
    EXPECT_EQ(rows,
        (std::vector<std::string> {
            "Sof 1", "Sof 2", "In", "Out", "Sof 3", "Sof 4", "In", "Nak", "Sof 5", "Sof 6", "In", "Sof 7" }));
}

// A packet failing its checks gets a Package View row of its own where it crossed the bus,
// without a child row, a packet number or any effect on the packets around it: the token
// before it keeps the handshake after it, the numbering runs on. Inside a transaction it is one
// of that transaction's packets (a Transfers View row) unless it is a token, outside one it has
// none.
TEST(ParserOrder, DamagedPacketsShowWhereTheyCrossedTheBus)
{
    const Bytes badCrc16 = { PID_DATA1, 0x01, 0x02, 0x00, 0x00 };
    const Bytes badCrc5 = { PID_IN, 0x87, 0xDB };
    const Bytes badPid = { 0xFF };
    const Bytes shortSplit = { PID_SPLIT, 0x01, 0x02 };
    const std::vector<Bytes> sequence = { token(PID_IN, 7, 1), badCrc16, handshake(PID_ACK), badCrc5, badPid,
        token(PID_OUT, 7, 2), shortSplit, data(PID_DATA0, { 1, 2 }), handshake(PID_NAK), sof(9) };
    DecoderHarness harness;
    harness.feedAll(sequence);
    harness.finish();
    // A damaged packet adds no field to its transaction's row: seen where those fields are pushed
    // while decoding (with rows on demand they are built from the packet file).
    DecoderHarness reference;
    reference.parser().rowsOnDemand = false;
    reference.feedAll(sequence);
    reference.finish();
    for (const DecodeCall* call : reference.callsWith("rawPackageInfo")) {
        if (call->slot("rawPackageInfo").text().rfind("Damaged", 0) == 0) {
            EXPECT_FALSE(call->has("transactionValue")) << call->slot("rawPackageInfo").text();
        }
    }
    std::vector<std::string> rows;
    for (const DecodeCall* call : harness.callsWith("rawPackageInfo")) {
        rows.push_back(row_summary(*call));
        const bool damaged = rows.back().rfind("Damaged", 0) == 0;
        EXPECT_EQ(call->has("rawPackageParseInfo"), !damaged) << rows.back();
        EXPECT_EQ(call->has("rawPackageParseValue"), !damaged) << rows.back();
        if (damaged) {
            EXPECT_EQ(call->rowAttr, 0xFFFF8000u) << rows.back();
            EXPECT_EQ(call->slot("rawPackageInfo").lines.at(0).key().bgdColor, "#ff0000");
            EXPECT_EQ(call->slot("rawPackageInfo").find("Package"), nullptr);
            // The damaged data inside the IN's transaction is one of its packets; the damaged
            // tokens (the SPLIT too) would each have begun a transaction of their own.
            const bool insideTransaction = rows.back() == "Damaged bad CRC16";
            EXPECT_EQ(call->has("viewPackageInfo"), insideTransaction) << rows.back();
            if (insideTransaction) {
                EXPECT_EQ(call->slot("viewPackageInfo").text(), call->slot("rawPackageInfo").text());
            }
            EXPECT_FALSE(call->has("transactionValue"));
        }
    }
    EXPECT_EQ(rows,
        (std::vector<std::string> { "In", "Damaged bad CRC16", "Ack", "Damaged bad CRC5", "Damaged bad PID check",
            "Out", "Damaged wrong length", "Data", "Nak", "Sof 9" }));
    const std::vector<const DecodeCall*> numbered = harness.callsWith("rawPackageInfo");
    EXPECT_EQ(numbered[2]->slot("rawPackageInfo").value("Package"), "2");
    EXPECT_EQ(numbered[9]->slot("rawPackageInfo").value("Package"), "6");
    // The damaged rows carry their own times (1000 ns apart as fed) and raw bytes.
    EXPECT_EQ(numbered[1]->slot("rawPackageInfo").text(), "Damaged=bad CRC16; TimeStamp= 2.000 us   ");
    EXPECT_EQ(numbered[1]->slot("rawPackageValue").text(), "Raw=4B 01 02 00 00");
    // The IN still took the ACK that followed its damaged data.
    EXPECT_EQ(harness.callsWith("rawPackageInfo")[0]->rowAttr & 0x800u, 0x800u);
}

} // namespace
