// SPDX-License-Identifier: BSD-3-Clause
// The rows every decoded packet leaves in the slots, read back as the views render them:
// token, handshake and data rows, the time text, the direction arrows, the payload key, the
// Data View rows, and the colour indices of every key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "decoder/packet_check.h"
#include "tests/decoder/decoder_harness.h"

namespace
{

using namespace usbpkt;

std::string hex(const Bytes& bytes)
{
    std::string out;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof(pair), i ? " %02X" : "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

std::string hex_byte(unsigned value)
{
    return hex({ static_cast<unsigned char>(value) });
}

// The CRC5 a token's rows show: the top five bits of its address word.
std::string crc5_of(const Bytes& token)
{
    return hex_byte(token[2] >> 3);
}

std::string crc16_of(const Bytes& packet)
{
    return hex({ packet[packet.size() - 2], packet[packet.size() - 1] });
}

// The call that decoded packet number index (its Package View row says so).
const DecodeCall* call_for_packet(const DecoderHarness& harness, unsigned index)
{
    for (const DecodeCall& call : harness.calls())
        if (call.slot("rawPackageInfo").value("Package") == std::to_string(index))
            return &call;
    return nullptr;
}

std::vector<TimedPacket> timed(const std::vector<Bytes>& packets)
{
    std::vector<TimedPacket> out;
    uint64_t ts = 1000;
    for (const Bytes& p : packets) {
        out.push_back({ p, ts });
        ts += 1000;
    }
    return out;
}

// Every packet at one time, as a microsecond clock stamps a whole transaction.
std::vector<TimedPacket> sameTime(const std::vector<Bytes>& packets)
{
    std::vector<TimedPacket> out;
    for (const Bytes& p : packets)
        out.push_back({ p, 5000 });
    return out;
}

const Bytes kSetupToAddr5 = token(PID_SETUP, 5, 1);
const Bytes kSetupRequest = data(PID_DATA0, { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 });
const Bytes kIn31 = token(PID_IN, 3, 1);
const Bytes kData18 = data(PID_DATA1, counting(18));
const Bytes kPing = token(PID_PING, 1, 2);
const Bytes kCsplit = split(5, true, 3, 1, 1, 2, 0x15);
const Bytes kSsplit = split(5, false, 3, 0, 1, 1, 0x0A);
const Bytes kOut21 = token(PID_OUT, 2, 1);
const Bytes kZeroData1 = data(PID_DATA1, {});
const Bytes kIn30 = token(PID_IN, 3, 0);
const Bytes kShortData0 = data(PID_DATA0, { 0xAA, 0xBB });

struct RowCase {
    const char* name;
    std::vector<TimedPacket> packets;
    unsigned packet; // number of the decoded packet whose call is examined
    const char* slot;
    std::string expected;
};

std::vector<RowCase> row_cases()
{
    const auto setupTransaction = timed({ kSetupToAddr5, kSetupRequest, handshake(PID_ACK) });
    const auto inData = timed({ kIn31, kData18, handshake(PID_ACK) });
    const auto inNak = timed({ kIn31, handshake(PID_NAK) });
    const auto outZero = timed({ kOut21, kZeroData1, handshake(PID_ACK) });
    return {
        { "sof-type", { { { 0xA5, 0x34, 0x12 }, 1000 } }, 1, "rawPackageParseInfo", "Type=Token" },
        { "sof-child-row", { { { 0xA5, 0x34, 0x12 }, 1000 } }, 1, "rawPackageParseValue",
            "Sof=A5; Frame=564; Crc5=02" },
        { "sof-package-row", { { { 0xA5, 0x34, 0x12 }, 1000 } }, 1, "rawPackageValue", "Token=Sof; Raw=A5 34 12" },
        { "sof-has-no-transfers-row", { { { 0xA5, 0x34, 0x12 }, 1000 } }, 1, "viewPackageInfo", "(none)" },
        { "time-999-ns", { { sof(7), 999 } }, 1, "rawPackageInfo", "Package=1; TimeStamp= 999 ns   ; Delta= 0 ns   " },
        { "time-1000-is-us", { { sof(7), 1000 } }, 1, "rawPackageInfo",
            "Package=1; TimeStamp= 1.000 us   ; Delta= 0 ns   " },
        { "time-1000000-is-ms", { { sof(7), 1000000 } }, 1, "rawPackageInfo",
            "Package=1; TimeStamp= 1.000000 ms   ; Delta= 0 ns   " },
        { "time-single-precision", { { sof(7), 16777217 } }, 1, "rawPackageInfo",
            "Package=1; TimeStamp= 16.777217 ms   ; Delta= 0 ns   " },
        // Two hours in, where a float quotient would read 7200000.00 ms: to the nanosecond.
        { "time-long-capture-exact", { { sof(7), 7200000100001ull } }, 1, "rawPackageInfo",
            "Package=1; TimeStamp= 7200.000100001 s   ; Delta= 0 ns   " },
        // The delta to the packet before, to the nanosecond up to the longest the packet file
        // keeps for a row built when it is read (2^32 - 1 ns); a longer gap says so.
        { "delta-just-below-the-longest", { { token(PID_IN, 1, 1), 1000 }, { handshake(PID_NAK), 4294968294ull } }, 2,
            "rawPackageInfo", "Package=2; TimeStamp= 4.294968294 s   ; Delta= 4.294967294 s   " },
        { "delta-longer-than-kept", { { token(PID_IN, 1, 1), 1000 }, { handshake(PID_NAK), 4294968295ull } }, 2,
            "rawPackageInfo", "Package=2; TimeStamp= 4.294968295 s   ; Delta= >= 4.294967295 s   " },
        { "setup-packet-row-info", setupTransaction, 1, "viewPackageInfo", "Package=1; Dir=↓" },
        { "setup-packet-row-value", setupTransaction, 1, "viewPackageValue",
            "Setup=2D; Addr=5; Point=1; Crc5=" + crc5_of(kSetupToAddr5) },
        { "setup-child-row", setupTransaction, 1, "rawPackageParseValue",
            "Setup=2D; Addr=5; Point=1; Crc5=" + crc5_of(kSetupToAddr5) },
        { "setup-transaction-start-fields", setupTransaction, 1, "transactionStartValue", "Setup=2D; Addr=5; Point=1" },
        { "setup-transaction-start-key", setupTransaction, 1, "transactionInfo", "SETUP Transaction= 1.000 us   " },
        { "setup-package-row", setupTransaction, 1, "rawPackageValue", "Token=Setup; Raw=" + hex(kSetupToAddr5) },
        { "setup-data-shown-once-in-transaction", setupTransaction, 2, "transactionValue",
            "Data0=C3; Data (8 bytes)=80 06 00 01 00 00 12 00" },
        { "setup-data-goes-down", setupTransaction, 2, "viewPackageInfo", "Package=2; Dir=↓" },
        { "setup-ack-after-host-data-goes-up", setupTransaction, 3, "viewPackageInfo", "Package=3; Dir=↑" },
        // Its duration is the filed row's (built from its packets), not one of these fields.
        { "transaction-end-range", setupTransaction, 3, "transactionEndInfo",
            "Package=1 ~ 3; Duration= 2.000 us   ; Dir=↓" },
        { "in-transaction-goes-up", inData, 3, "transactionEndInfo", "Package=1 ~ 3; Duration= 2.000 us   ; Dir=↑" },
        { "endpoint-0-data-has-no-data-view-row", setupTransaction, 2, "capDataInfo", "(none)" },
        { "in-data-goes-up", inData, 2, "viewPackageInfo", "Package=2; Dir=↑" },
        { "in-data-packet-row", inData, 2, "viewPackageValue",
            "Data1=4B; Data (18 bytes)=" + hex(counting(18)) + "; Crc16=" + crc16_of(kData18) },
        { "in-data-child-row", inData, 2, "rawPackageParseValue",
            "Data1=4B; Data (18 bytes)=" + hex(counting(18)) + "; Crc16=" + crc16_of(kData18) },
        { "in-data-package-row", inData, 2, "rawPackageValue", "Data=Data1; Raw=" + hex(kData18) },
        { "in-data-type", inData, 2, "rawPackageParseInfo", "Type=Data" },
        { "in-data-data-view-info", inData, 2, "capDataInfo", "Package=2; Dir=↑" },
        { "in-data-data-view-value", inData, 2, "capDataValue", "Data (18 bytes)=" + hex(counting(18)) },
        { "in-ack-after-device-data-goes-down", inData, 3, "viewPackageInfo", "Package=3; Dir=↓" },
        { "in-ack-packet-row", inData, 3, "viewPackageValue", "Ack=D2" },
        { "in-ack-state", inData, 3, "transactionEndValue", "State=Success" },
        // An IN answered by ACK without data is a PID sequence error; an IN whose data got no
        // handshake at all (not isochronous) is one that nobody answered.
        { "in-ack-without-data-is-an-error", timed({ kIn31, handshake(PID_ACK) }), 2, "transactionEndValue",
            "State=Error" },
        // Only the host sends ACK in an IN transaction (the data packet went missing); the hub
        // answers a start-split IN.
        { "in-ack-without-data-goes-down", timed({ kIn31, handshake(PID_ACK) }), 2, "viewPackageInfo",
            "Package=2; Dir=↓" },
        { "ssplit-in-ack-is-the-hubs", timed({ split(5, false, 3, 0, 0, 0), kIn30, handshake(PID_ACK) }), 3,
            "viewPackageInfo", "Package=3; Dir=↑" },
        { "ssplit-in-ack-state", timed({ split(5, false, 3, 0, 0, 0), kIn30, handshake(PID_ACK) }), 3,
            "transactionEndValue", "State=Success" },
        { "in-data-without-handshake-is-an-error", timed({ kIn31, kData18, sof(1) }), 3, "transactionEndValue",
            "State=Error" },
        { "out-data-nyet-state", timed({ kOut21, kShortData0, handshake(PID_NYET) }), 3, "transactionEndValue",
            "State=NYET" },
        { "in-stall-state", timed({ kIn31, handshake(PID_STALL) }), 2, "transactionEndValue", "State=STALL" },
        // A complete-split SETUP or OUT carries no data: the device's (hub's) handshake answers the
        // token, and goes up.
        { "csplit-out-ack-goes-up", timed({ kCsplit, kOut21, handshake(PID_ACK) }), 3, "viewPackageInfo",
            "Package=3; Dir=↑" },
        { "csplit-out-ack-state", timed({ kCsplit, kOut21, handshake(PID_ACK) }), 3, "transactionEndValue",
            "State=Success" },
        { "split-is-a-packet-row-of-its-transaction", timed({ kCsplit, kOut21, handshake(PID_ACK) }), 2,
            "splitPackageValue", "CSplit=78; HubAddr=5; Port=3; S=1; U=1; ET=2; Crc5=15" },
        { "split-transaction-names-hub-and-port", timed({ kCsplit, kOut21, handshake(PID_ACK) }), 2,
            "transactionStartValue", "CSplit=78; HubAddr=5; Port=3; Out=E1; Addr=2; Point=1" },
        // The hub answers the start-split of an interrupt or isochronous endpoint with nothing;
        // a control or bulk one it must answer.
        { "periodic-start-split-needs-no-handshake", timed({ split(5, false, 3, 0, 0, 3), kIn31, sof(1) }), 3,
            "transactionEndValue", "State=Success" },
        { "bulk-start-split-unanswered-is-an-error", timed({ split(5, false, 3, 0, 0, 2), kIn31, sof(1) }), 3,
            "transactionEndValue", "State=Error" },
        { "split-transaction-starts-at-the-split", timed({ kSsplit, kOut21, kZeroData1, handshake(PID_ACK) }), 4,
            "transactionEndInfo", "Package=1 ~ 4; Duration= 3.000 us   ; Dir=↓" },
        { "ack-package-row", inData, 3, "rawPackageValue", "HandShake=Ack; Raw=D2" },
        { "ack-child-row", inData, 3, "rawPackageParseValue", "Ack=D2" },
        { "ack-type", inData, 3, "rawPackageParseInfo", "Type=HandShake" },
        { "in-nak-without-data-goes-up", inNak, 2, "viewPackageInfo", "Package=2; Dir=↑" },
        // A microsecond capture gives a token, its data and the handshake one timestamp: the
        // arrow goes by packet order.
        { "in-ack-same-timestamp-goes-down", sameTime({ kIn31, kData18, handshake(PID_ACK) }), 3, "viewPackageInfo",
            "Package=3; Dir=↓" },
        { "out-ack-same-timestamp-goes-up", sameTime({ kOut21, kZeroData1, handshake(PID_ACK) }), 3, "viewPackageInfo",
            "Package=3; Dir=↑" },
        { "in-nak-same-timestamp-as-old-data-goes-up",
            sameTime({ kIn31, kData18, handshake(PID_ACK), kIn31, handshake(PID_NAK) }), 5, "viewPackageInfo",
            "Package=5; Dir=↑" },
        { "in-nak-state", inNak, 2, "transactionEndValue", "State=NAK" },
        { "in-nak-package-row", inNak, 2, "rawPackageValue", "HandShake=Nak; Raw=5A" },
        { "zero-length-data", outZero, 2, "viewPackageValue", "Data1=4B; Data (0 bytes)=; Crc16=00 00" },
        { "zero-length-data-view", outZero, 2, "capDataValue", "Data (0 bytes)=" },
        { "out-data-goes-down", outZero, 2, "capDataInfo", "Package=2; Dir=↓" },
        { "out-ack-after-host-data-goes-up", outZero, 3, "viewPackageInfo", "Package=3; Dir=↑" },
        { "in-endpoint-0-data-has-no-data-view-row", timed({ kIn30, kData18, handshake(PID_ACK) }), 2, "capDataInfo",
            "(none)" },
        { "second-data-adds-nothing-to-transaction",
            timed({ kIn31, data(PID_DATA0, { 1 }), data(PID_DATA1, { 2 }), handshake(PID_ACK) }), 3, "transactionValue",
            "(none)" },
        { "data-after-sof-has-no-time", timed({ sof(3), kShortData0, sof(4) }), 2, "rawPackageInfo",
            "Package=2; Delta= 1.000 us   " },
        { "data-after-sof-child-row", timed({ sof(3), kShortData0, sof(4) }), 2, "rawPackageParseValue",
            "Data0=C3; Data (2 bytes)=AA BB; Crc16=" + crc16_of(kShortData0) },
        { "data-after-sof-has-no-packet-row", timed({ sof(3), kShortData0, sof(4) }), 2, "viewPackageInfo", "(none)" },
        { "data-after-ping-has-no-time", timed({ kPing, kShortData0, handshake(PID_ACK) }), 2, "rawPackageInfo",
            "Package=2; Delta= 1.000 us   " },
        { "data-after-ping-has-no-data-view-row", timed({ kPing, kShortData0, handshake(PID_ACK) }), 2, "capDataInfo",
            "(none)" },
        { "data-after-split-has-no-time", timed({ kSsplit, kShortData0, sof(1) }), 2, "rawPackageInfo",
            "Package=2; Delta= 1.000 us   " },
        { "ping-child-row", timed({ kPing, handshake(PID_ACK) }), 1, "rawPackageParseValue",
            "Ping=B4; Addr=1; Point=2; Crc5=" + crc5_of(kPing) },
        { "ping-transaction-row", timed({ kPing, handshake(PID_ACK) }), 1, "transactionInfo",
            "PING Transaction= 1.000 us   " },
        { "ping-transaction-start-fields", timed({ kPing, handshake(PID_ACK) }), 1, "transactionStartValue",
            "Ping=B4; Addr=1; Point=2" },
        { "ping-ack-state", timed({ kPing, handshake(PID_ACK) }), 2, "transactionEndValue", "State=Success" },
        { "ping-nak-goes-up", timed({ kPing, handshake(PID_NAK) }), 2, "viewPackageInfo", "Package=2; Dir=↑" },
        { "ping-packet-row", timed({ kPing, handshake(PID_NAK) }), 1, "viewPackageValue",
            "Ping=B4; Addr=1; Point=2; Crc5=" + crc5_of(kPing) },
        { "csplit-child-row", timed({ kCsplit, sof(1) }), 1, "rawPackageParseValue",
            "CSplit=78; HubAddr=5; Port=3; S=1; U=1; ET=2; Crc5=15" },
        { "ssplit-child-row", timed({ kSsplit, sof(1) }), 1, "rawPackageParseValue",
            "SSplit=78; HubAddr=5; Port=3; S=0; E=1; ET=1; Crc5=0A" },
        { "split-package-row", timed({ kCsplit, sof(1) }), 1, "rawPackageValue", "Token=Split; Raw=" + hex(kCsplit) },
    };
}

void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketRows : public ::testing::TestWithParam<RowCase>
{
};

TEST_P(PacketRows, RenderedSlot)
{
    const RowCase& c = GetParam();
    DecoderHarness harness;
    // With rows on demand a transaction's fields are built from the packet file, not pushed
    // while it is decoded: they are read here as the reference build pushes them, which the
    // rows built from the file are held against (tests/capture/two_path_test.cpp).
    if (std::string(c.slot).rfind("transaction", 0) == 0)
        harness.parser().rowsOnDemand = false;
    for (const TimedPacket& p : c.packets)
        harness.feed(p);
    const DecodeCall* call = call_for_packet(harness, c.packet);
    ASSERT_NE(call, nullptr) << "packet " << c.packet << " was never decoded";
    EXPECT_EQ(call->slot(c.slot).text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PacketRows, ::testing::ValuesIn(row_cases()), [](const ::testing::TestParamInfo<RowCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

struct ColourCase {
    const char* slot;
    const char* key;
    int bgd;
    int text;
};

// Key colours of every row kind, over one bus sequence that has each kind of packet.
TEST(PacketRowColours, KeysCarryTheirColourIndices)
{
    // The same sequence decoded as Quillon decodes it, and with every row built while decoding,
    // where the transaction's fields are pushed (with rows on demand they are built from the
    // packet file).
    DecoderHarness harness;
    DecoderHarness reference;
    reference.parser().rowsOnDemand = false;
    for (DecoderHarness* h : { &harness, &reference })
        h->feedAll({ kSetupToAddr5, kSetupRequest, handshake(PID_ACK), kIn31, kData18, handshake(PID_NAK),
            token(PID_OUT, 3, 2), data(PID_DATA2, { 1 }), handshake(PID_STALL), kPing, handshake(PID_NYET),
            token(PID_IN, 3, 2), data(PID_MDATA, { 1 }), handshake(PID_ERR), kCsplit, sof(9), kSetupToAddr5,
            kSetupRequest, handshake(PID_ACK) });

    const ColourCase cases[] = {
        { "rawPackageInfo", "Package", 12, 11 },
        { "rawPackageInfo", "TimeStamp", 13, 0 },
        { "rawPackageParseInfo", "Type", 1, 0 },
        { "rawPackageValue", "Token", 14, 0 },
        { "rawPackageValue", "Raw", 15, 11 },
        { "rawPackageValue", "Data", 20, 0 },
        { "rawPackageValue", "HandShake", 21, 0 },
        { "rawPackageParseValue", "Sof", 2, 0 },
        { "rawPackageParseValue", "Setup", 3, 0 },
        { "rawPackageParseValue", "In", 5, 0 },
        { "rawPackageParseValue", "Out", 6, 0 },
        { "rawPackageParseValue", "Ping", 6, 0 },
        { "rawPackageParseValue", "CSplit", 6, 0 },
        { "rawPackageParseValue", "Port", 7, 0 },
        { "rawPackageParseValue", "S", 8, 0 },
        { "rawPackageParseValue", "U", 9, 0 },
        { "rawPackageParseValue", "ET", 10, 0 },
        { "rawPackageParseValue", "Point", 4, 0 },
        { "rawPackageParseValue", "Addr", 0, 0 },
        { "rawPackageParseValue", "Crc5", 0, 0 },
        { "rawPackageParseValue", "Data0", 16, 11 },
        { "rawPackageParseValue", "Data1", 17, 0 },
        { "rawPackageParseValue", "Data2", 18, 0 },
        { "rawPackageParseValue", "MData", 19, 0 },
        { "rawPackageParseValue", "Data (8 bytes)", 20, 0 },
        { "rawPackageParseValue", "Crc16", 0, 0 },
        { "rawPackageParseValue", "Ack", 22, 0 },
        { "rawPackageParseValue", "Nak", 23, 0 },
        { "rawPackageParseValue", "Stall", 24, 0 },
        { "rawPackageParseValue", "Nyet", 25, 0 },
        { "rawPackageParseValue", "Err", 26, 0 },
        { "viewPackageInfo", "Dir", 27, 0 },
        { "viewPackageInfo", "Package", 12, 11 },
        { "transactionEndValue", "State", 28, 0 },
        { "transactionInfo", "SETUP Transaction", 29, 0 },
        { "transactionInfo", "IN Transaction", 29, 0 },
        { "transactionInfo", "OUT Transaction", 29, 0 },
        { "transactionEndInfo", "Package", 12, 11 },
        { "capDataValue", "Data (18 bytes)", 20, 0 },
        { "transferInfo", "CTRL Transfer", 31, 0 },
        { "transferValue", "Standard Req", 30, 11 },
        { "transferEndValue", "State", 28, 0 },
    };
    for (const ColourCase& c : cases) {
        const RenderedLine* found = nullptr;
        const DecoderHarness& decoded = std::string(c.slot).rfind("transaction", 0) == 0 ? reference : harness;
        for (const DecodeCall& call : decoded.calls()) {
            found = call.slot(c.slot).find(c.key);
            if (found)
                break;
        }
        ASSERT_NE(found, nullptr) << c.slot << " never had the key " << c.key;
        EXPECT_EQ(found->key().bgdColorIndex, c.bgd) << c.slot << " " << c.key;
        EXPECT_EQ(found->key().colorIndex, c.text) << c.slot << " " << c.key;
    }

    // Values never carry colours in these rows.
    for (const DecodeCall& call : harness.calls())
        for (const auto& entry : call.lists)
            for (const RenderedLine& line : entry.second.lines) {
                EXPECT_EQ(line.value().bgdColorIndex, 0) << entry.first << " " << line.text();
                EXPECT_EQ(line.value().colorIndex, 0) << entry.first << " " << line.text();
            }
}

} // namespace

// Built as they are decoded, a transaction's end fields carry the time from its first packet to
// its last (the rows built from the packet file carry the same: the two-path test holds them
// against these); the packets here are 1 us apart, the handshake of the second 4 us after its data.
TEST(TransactionDuration, FromItsFirstPacketToItsLast)
{
    DecoderHarness harness;
    harness.parser().rowsOnDemand = false;
    harness.feed({ token(PID_IN, 5, 1), 1000 });
    harness.feed({ handshake(PID_NAK), 1350 });
    harness.feed({ token(PID_IN, 5, 1), 3000 });
    harness.feed({ data(PID_DATA1, { 1, 2 }), 3500 });
    harness.feed({ handshake(PID_ACK), 7500 });
    harness.feed({ sof(9), 1007500 });
    std::string ends;
    for (const DecodeCall& call : harness.calls())
        if (call.slot("transactionEndInfo").present)
            ends += call.slot("transactionEndInfo").text() + "\n";
    EXPECT_EQ(ends, "Package=1 ~ 2; Duration= 350 ns   ; Dir=↑\nPackage=3 ~ 5; Duration= 4.500 us   ; Dir=↑\n");
}
