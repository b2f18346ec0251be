// SPDX-License-Identifier: BSD-3-Clause
// Transfer assembly over whole bus sequences: a control read with its descriptor walk, bulk
// and interrupt transfers on endpoints announced by descriptors, transfers that never
// complete or are cut short by a SETUP, the request summary, and the limits of collection.
#include <gtest/gtest.h>

#include "decoder/packet_check.h"
#include "tests/decoder/decoder_harness.h"

namespace
{

using namespace usbpkt;

std::string hex(const Bytes& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A slot's lines over every call, joined as one list's text.
std::string slot_over_calls(const DecoderHarness& harness, const std::string& slot)
{
    std::string out;
    for (const DecodeCall& call : harness.calls()) {
        const RenderedList& list = call.slot(slot);
        if (!list.present)
            continue;
        if (!out.empty())
            out += "; ";
        out += list.text();
    }
    return out;
}

// Title key of every Enumeration View table, in order.
std::vector<std::string> table_titles(const DecoderHarness& harness)
{
    std::vector<std::string> titles;
    for (const DecodeCall& call : harness.calls())
        for (const RenderedTable& table : call.tables)
            titles.push_back(table.title.lines.empty() ? "(no title)" : table.title.lines[0].key().text);
    return titles;
}

std::vector<Bytes> control_read(unsigned addr, const Bytes& request, const std::vector<Bytes>& dataStage)
{
    std::vector<Bytes> packets = { token(PID_SETUP, addr, 0), data(PID_DATA0, request), handshake(PID_ACK) };
    unsigned char pid = PID_DATA1;
    for (const Bytes& chunk : dataStage) {
        packets.insert(packets.end(), { token(PID_IN, addr, 0), data(pid, chunk), handshake(PID_ACK) });
        pid = pid == PID_DATA1 ? PID_DATA0 : PID_DATA1;
    }
    packets.insert(packets.end(), { token(PID_OUT, addr, 0), data(PID_DATA1, {}), handshake(PID_ACK) });
    return packets;
}

const Bytes kGetConfig32 = { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x20, 0x00 };
// Configuration, interface, bulk IN endpoint 1 (64 bytes), interrupt IN endpoint 2 (8 bytes).
const Bytes kConfigBundle = { 0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00, 0x00, 0x02, 0x08,
    0x06, 0x50, 0x00, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x82, 0x03, 0x08, 0x00, 0x0A };

TEST(ControlTransfer, GetConfigurationDescriptorIsCollectedWalkedAndEnded)
{
    ASSERT_EQ(kConfigBundle.size(), 32u);
    DecoderHarness harness;
    harness.feedAll(control_read(3, kGetConfig32, { kConfigBundle }));

    EXPECT_EQ(harness.results(),
        (std::vector<int> { 0, 0, 0x85, 0x80, 0x02, 0, 0, 0x81, 0x80, 0x02, 0, 0, 0x81, 0x80, 0x0A }));
    EXPECT_EQ(slot_over_calls(harness, "transferInfo"), "CTRL Transfer= 1.000 us   ");
    EXPECT_EQ(slot_over_calls(harness, "transferValue"),
        "Standard Req=Get Descriptor; Addr=3; Point=0; Data (32 bytes)=" + hex(kConfigBundle));
    EXPECT_EQ(slot_over_calls(harness, "transferEndInfo"), "Package=1 ~ 9; Duration= 8.000 us   ; Dir=↑");
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Success");
    EXPECT_EQ(table_titles(harness),
        (std::vector<std::string> { "Standard Request", "Config Descriptor", "Interface Descriptor",
            "Endpoint Descriptor", "Endpoint Descriptor" }));

    dataParse& parser = harness.parser();
    ASSERT_EQ(parser.pointInfoCount, 2);
    PointInfo bulk;
    ASSERT_EQ(parser.getPointInfo(3, 1, &bulk), 1);
    EXPECT_EQ(bulk.transferType, 2);
    EXPECT_EQ(bulk.dir, 8);
    EXPECT_EQ(uint32_t { bulk.maxPacket }, 64u);
    PointInfo interrupt;
    ASSERT_EQ(parser.getPointInfo(3, 2, &interrupt), 1);
    EXPECT_EQ(interrupt.transferType, 3);
    EXPECT_EQ(uint32_t { interrupt.maxPacket }, 8u);
}

TEST(ControlTransfer, WithoutDataStageCompletesAtTheZeroLengthIn)
{
    DecoderHarness harness;
    harness.feedAll({ token(PID_SETUP, 0, 0), data(PID_DATA0, { 0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00 }),
        handshake(PID_ACK), token(PID_IN, 0, 0), data(PID_DATA1, {}), handshake(PID_ACK) });
    EXPECT_EQ(harness.results(), (std::vector<int> { 0, 0, 0x85, 0x80, 0x02, 0, 0, 0x81, 0x80, 0x0A }));
    EXPECT_EQ(slot_over_calls(harness, "transferValue"), "Standard Req=Set Address; Addr=0; Point=0");
    EXPECT_EQ(slot_over_calls(harness, "transferEndInfo"), "Package=1 ~ 6; Duration= 5.000 us   ; Dir=↓");
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Success");
}

TEST(ControlTransfer, SetupCutsARunningTransferShortAsFailed)
{
    DecoderHarness harness;
    const Bytes request = { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 };
    harness.feedAll({ token(PID_SETUP, 0, 0), data(PID_DATA0, request), handshake(PID_ACK), token(PID_IN, 0, 0),
        handshake(PID_NAK), token(PID_SETUP, 0, 0), data(PID_DATA0, request), handshake(PID_ACK) });
    EXPECT_EQ(slot_over_calls(harness, "transferEndInfo"), "Package=1 ~ 5; Duration= 4.000 us   ; Dir=↑");
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Failed");
    EXPECT_EQ(slot_over_calls(harness, "transferInfo"), "CTRL Transfer= 1.000 us   ; CTRL Transfer= 6.000 us   ");
    EXPECT_EQ(harness.parser().transferStateOf(0, 0), 4);
}

struct SummaryCase {
    Bytes request;
    std::string summary;
};

TEST(ControlTransfer, RequestSummaryNamesTypeAndRequest)
{
    const SummaryCase cases[] = {
        { { 0x80, 0x06, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00 }, "Standard Req=Get Descriptor" },
        // No descriptor told the interface's class: the request's number, not a standard name.
        { { 0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00 }, "Class Req=0x09" },
        { { 0x40, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, "Vendor Req=0x33" },
        { { 0x60, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, "Reserved Req=0x02" },
        { { 0x60, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, "Reserved Req=0x01" },
        { { 0xC0, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, "Vendor Req=0x31" },
        { { 0x41, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, "Vendor Req=0x01" },
    };
    for (const SummaryCase& c : cases) {
        DecoderHarness harness;
        harness.feedAll({ token(PID_SETUP, 7, 0), data(PID_DATA0, c.request), handshake(PID_ACK) });
        // The summary stays with its transfer until it ends: here at the end of the capture.
        EXPECT_EQ(slot_over_calls(harness, "transferValue"), "") << c.summary;
        harness.finish();
        EXPECT_EQ(slot_over_calls(harness, "transferValue"), c.summary + "; Addr=7; Point=0") << c.summary;
    }
}

// Once the configuration of the device at address 7 told its interface 0 is HID, its class
// requests get HID names, in the summary and in the request table alike; another device's
// do not.
TEST(ControlTransfer, ClassRequestSummaryNamesTheLearnedClass)
{
    const Bytes getConfiguration = { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x19, 0x00 };
    const Bytes hidConfiguration
        = { 9, 2, 25, 0, 1, 1, 0, 0xA0, 50, 9, 4, 0, 0, 1, 3, 1, 2, 0, 7, 5, 0x81, 3, 8, 0, 10 };
    const Bytes setIdle = { 0x21, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };
    DecoderHarness harness;
    harness.feedAll(control_read(7, getConfiguration, { hidConfiguration }));
    harness.feedAll({ token(PID_SETUP, 7, 0), data(PID_DATA0, setIdle), handshake(PID_ACK), token(PID_SETUP, 8, 0),
        data(PID_DATA0, setIdle), handshake(PID_ACK), token(PID_IN, 7, 0) });
    // Neither request reaches its status stage: the end of the capture shows both transfers.
    harness.finish();
    const std::string summaries = slot_over_calls(harness, "transferValue");
    EXPECT_NE(summaries.find("Class Req=Set Idle; Addr=7; Point=0"), std::string::npos) << summaries;
    EXPECT_NE(summaries.find("Class Req=0x0a; Addr=8; Point=0"), std::string::npos) << summaries;
    EXPECT_EQ(summaries.find("Get Interface"), std::string::npos) << summaries;
}

TEST(ControlTransfer, SetupDataOfWrongShapeLeavesNoSummary)
{
    const std::vector<Bytes> packets[] = {
        { token(PID_SETUP, 0, 0), data(PID_DATA1, counting(8)), handshake(PID_ACK) },
        { token(PID_SETUP, 0, 0), data(PID_DATA0, counting(7)), handshake(PID_ACK) },
        { token(PID_SETUP, 0, 0), data(PID_DATA0, counting(9)), handshake(PID_ACK) },
    };
    for (const auto& sequence : packets) {
        DecoderHarness harness;
        harness.feedAll(sequence);
        EXPECT_EQ(slot_over_calls(harness, "transferValue"), "");
        EXPECT_TRUE(table_titles(harness).empty());
    }
}

// A report descriptor is items, not descriptors: one whose first bytes happen to read like an
// endpoint descriptor is tabled as a report descriptor, never as an endpoint table or a
// registered endpoint.
TEST(ControlTransfer, ReportDescriptorDataIsNotWalked)
{
    const Bytes reportLooksLikeEndpoint = { 0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A };
    const Bytes getReport = { 0x81, 0x06, 0x00, 0x22, 0x00, 0x00, 0x07, 0x00 };
    DecoderHarness harness;
    harness.feedAll(control_read(2, getReport, { reportLooksLikeEndpoint }));
    EXPECT_EQ(table_titles(harness), (std::vector<std::string> { "Standard Request", "HID Report Descriptor" }));
    EXPECT_EQ(harness.parser().pointInfoCount, 0);
    EXPECT_EQ(slot_over_calls(harness, "transferValue"),
        "Standard Req=Get Descriptor; Addr=2; Point=0; Data (7 bytes)=" + hex(reportLooksLikeEndpoint));
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Success");

    // The same bytes as the answer to a standard configuration request are walked.
    DecoderHarness standard;
    const Bytes getConfig = { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x07, 0x00 };
    standard.feedAll(control_read(2, getConfig, { reportLooksLikeEndpoint }));
    EXPECT_EQ(table_titles(standard), (std::vector<std::string> { "Standard Request", "Endpoint Descriptor" }));
    EXPECT_EQ(standard.parser().pointInfoCount, 1);
}

// Hosts ask for more than they expect (255 for a configuration or a string): a shorter answer
// ended by an acknowledged status stage is the whole answer and is walked. Walking only when
// exactly wLength bytes came would leave this configuration undecoded.
TEST(ControlTransfer, ShortAnswerIsWalkedOnceTheStatusStageIsAcknowledged)
{
    DecoderHarness harness;
    const Bytes getConfig255 = { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0xFF, 0x00 };
    harness.feedAll(control_read(3, getConfig255, { kConfigBundle }));
    EXPECT_EQ(table_titles(harness),
        (std::vector<std::string> { "Standard Request", "Config Descriptor", "Interface Descriptor",
            "Endpoint Descriptor", "Endpoint Descriptor" }));
    EXPECT_EQ(harness.parser().pointInfoCount, 2);
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Success");

    // Without the acknowledged status stage the answer may be cut short: nothing is walked, and
    // the transfer shows as open when the capture ends (it never ended).
    DecoderHarness unfinished;
    std::vector<Bytes> packets = control_read(3, getConfig255, { kConfigBundle });
    packets.back() = handshake(PID_NAK);
    unfinished.feedAll(packets);
    unfinished.finish();
    EXPECT_EQ(table_titles(unfinished), (std::vector<std::string> { "Standard Request" }));
    EXPECT_EQ(unfinished.parser().pointInfoCount, 0);
    EXPECT_EQ(slot_over_calls(unfinished, "transferEndValue"), "State=open");

    // More than asked for is not an answer to the request.
    DecoderHarness longer;
    const Bytes getConfig16 = { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x10, 0x00 };
    longer.feedAll(control_read(3, getConfig16, { kConfigBundle }));
    EXPECT_EQ(table_titles(longer), (std::vector<std::string> { "Standard Request" }));
}

// Sixteen full 4093-byte packets and a 3-byte one collect 65,491 bytes; one more packet wraps
// the 16-bit count. Nothing may be written outside the collection buffer, and a collected-data
// field longer than a field can be is dropped rather than shown cut.
TEST(ControlTransfer, CollectionBeyondTheCountWrapsSafely)
{
    std::vector<Bytes> chunks(17, counting(4093, 1));
    DecoderHarness harness;
    const Bytes vendorRead = { 0xC0, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF };
    harness.feedAll(control_read(1, vendorRead, chunks));
    const uint16_t wrapped = static_cast<uint16_t>(17 * 4093);
    const EndpointTransfer* transfer = harness.parser().transferAt(1, 0);
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(transfer->collectLen, wrapped);
    ASSERT_GE(transfer->collected.size(), size_t { 17 * 4093 });
    const Bytes chunk = counting(4093, 1);
    EXPECT_EQ(Bytes(transfer->collected.begin(), transfer->collected.begin() + wrapped),
        Bytes(chunk.begin(), chunk.begin() + wrapped));
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Success");

    // More than 4096 collected bytes cannot be one field: the pair is dropped.
    DecoderHarness large;
    const Bytes getDevice = { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF };
    large.feedAll(control_read(1, getDevice, { counting(4093, 1), counting(100, 1) }));
    EXPECT_EQ(slot_over_calls(large, "transferValue"), "Standard Req=Get Descriptor; Addr=1; Point=0");
    EXPECT_EQ(slot_over_calls(large, "transferEndValue"), "State=Success");
}

// A bulk transfer runs through full-size packets (64 bytes here) and ends at the first short one.
TEST(EndpointTransfer, BulkInAfterTheWalkAnnouncedItRunsToTheShortPacket)
{
    DecoderHarness harness;
    harness.feedAll(control_read(3, kGetConfig32, { kConfigBundle }));
    const size_t before = harness.calls().size();
    const Bytes full = counting(64, 0x40);
    const Bytes shortOne = counting(5, 0x80);
    harness.feedAll({ token(PID_IN, 3, 1), data(PID_DATA0, full), handshake(PID_ACK), token(PID_IN, 3, 1),
        data(PID_DATA1, shortOne), handshake(PID_ACK) });

    std::vector<int> results;
    for (size_t i = before; i < harness.calls().size(); ++i)
        results.push_back(harness.calls()[i].result);
    EXPECT_EQ(results, (std::vector<int> { 0, 0, 0x85, 0x80, 0x02, 0, 0, 0x81, 0x80, 0x0A }));
    const DecodeCall& start = harness.calls()[before + 2];
    EXPECT_EQ(start.slot("transferInfo").text(), "BULK Transfer= 10.000 us   ");
    const DecodeCall& end = harness.calls().back();
    EXPECT_EQ(
        end.slot("transferValue").text(), "In=69; Addr=3; Point=1; Data (69 bytes)=" + hex(full) + " " + hex(shortOne));
    EXPECT_EQ(end.slot("transferEndInfo").text(), "Package=10 ~ 15; Duration= 5.000 us   ; Dir=↑");
    EXPECT_EQ(end.slot("transferEndValue").text(), "State=Success");
}

// Zero-length packets end a bulk transfer too; a STALL ends one at once, as failed; NYET after
// OUT data says the data was taken.
TEST(EndpointTransfer, ZeroLengthPacketStallAndNyet)
{
    DecoderHarness harness;
    PointInfo out = endpoint_info(2, 3, 2, 0, 8);
    PointInfo in = endpoint_info(2, 3, 2, 8, 8);
    harness.parser().savePointInfo(&out);
    harness.parser().savePointInfo(&in);
    harness.feedAll({ token(PID_OUT, 3, 2), data(PID_DATA0, counting(8)), handshake(PID_NYET), token(PID_OUT, 3, 2),
        data(PID_DATA1, {}), handshake(PID_ACK), token(PID_IN, 3, 2), data(PID_DATA0, counting(8)), handshake(PID_ACK),
        token(PID_IN, 3, 2), handshake(PID_STALL) });
    EXPECT_EQ(slot_over_calls(harness, "transferInfo"), "BULK Transfer= 1.000 us   ; BULK Transfer= 7.000 us   ");
    EXPECT_EQ(slot_over_calls(harness, "transferValue"),
        "Out=E1; Addr=3; Point=2; Data (8 bytes)=" + hex(counting(8))
            + "; In=69; Addr=3; Point=2; Data (8 bytes)=" + hex(counting(8)));
    EXPECT_EQ(slot_over_calls(harness, "transferEndInfo"),
        "Package=1 ~ 6; Duration= 5.000 us   ; Dir=↓; Package=7 ~ 11; Duration= 4.000 us   ; Dir=↑");
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Success; State=Failed");
    EXPECT_EQ(harness.parser().transferStateOf(3, 2, true), 0);

    // The transactions' states, as the build that pushes their fields while decoding shows them
    // (with rows on demand they are built from the packet file).
    DecoderHarness reference;
    reference.parser().rowsOnDemand = false;
    reference.parser().savePointInfo(&out);
    reference.parser().savePointInfo(&in);
    reference.feedAll({ token(PID_OUT, 3, 2), data(PID_DATA0, counting(8)), handshake(PID_NYET), token(PID_OUT, 3, 2),
        data(PID_DATA1, {}), handshake(PID_ACK), token(PID_IN, 3, 2), data(PID_DATA0, counting(8)), handshake(PID_ACK),
        token(PID_IN, 3, 2), handshake(PID_STALL) });
    EXPECT_EQ(
        slot_over_calls(reference, "transactionEndValue"), "State=NYET; State=Success; State=Success; State=STALL");
    EXPECT_EQ(slot_over_calls(reference, "transferEndValue"), "State=Success; State=Failed");
}

TEST(EndpointTransfer, InterruptAnnouncedThroughSavePointInfo)
{
    DecoderHarness harness;
    PointInfo info = endpoint_info(3, 6, 2, 8, 8);
    harness.parser().savePointInfo(&info);
    const Bytes report = { 0x01, 0x02, 0x03, 0x04 };
    harness.feedAll({ token(PID_IN, 6, 2), data(PID_DATA1, report), handshake(PID_ACK) });
    EXPECT_EQ(harness.results(), (std::vector<int> { 0, 0, 0x85, 0x80, 0x0A }));
    EXPECT_EQ(slot_over_calls(harness, "transferInfo"), "INT Transfer= 1.000 us   ");
    EXPECT_EQ(slot_over_calls(harness, "transferValue"), "In=69; Addr=6; Point=2; Data (4 bytes)=01 02 03 04");
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Success");
}

TEST(EndpointTransfer, OversizedPacketsKeepCollectingUntilOneFits)
{
    DecoderHarness harness;
    PointInfo info = endpoint_info(2, 6, 1, 0, 8);
    harness.parser().savePointInfo(&info);
    harness.feedAll({ token(PID_OUT, 6, 1), data(PID_DATA0, counting(16)), handshake(PID_ACK), token(PID_OUT, 6, 1),
        data(PID_DATA1, counting(4, 16)), handshake(PID_ACK) });
    EXPECT_EQ(harness.results(), (std::vector<int> { 0, 0, 0x85, 0x80, 0x02, 0, 0, 0x81, 0x80, 0x0A }));
    EXPECT_EQ(
        slot_over_calls(harness, "transferValue"), "Out=E1; Addr=6; Point=1; Data (20 bytes)=" + hex(counting(20)));
}

// Each endpoint has its own transfer: a token to another endpoint (or another device) never
// joins a running transfer, whose data would otherwise gain the other endpoint's bytes.
TEST(EndpointTransfer, NakedInKeepsItsTransferRunningAndOtherEndpointsStayOut)
{
    DecoderHarness harness;
    PointInfo info = endpoint_info(2, 3, 1, 8, 64);
    harness.parser().savePointInfo(&info);
    harness.feedAll({ token(PID_IN, 3, 1), handshake(PID_NAK), token(PID_OUT, 3, 5), data(PID_DATA0, { 9, 9 }),
        handshake(PID_ACK), token(PID_IN, 3, 1), data(PID_DATA1, { 1, 2 }), handshake(PID_ACK) });
    // The OUT to endpoint 5 runs a transfer of its own while the bulk transfer runs; no
    // descriptor announced it, so it says its maximum packet size is unknown and its data
    // packet ends it.
    EXPECT_EQ(harness.results(), (std::vector<int> { 0, 0x85, 0x02, 0, 0, 0x85, 0x80, 0x0A, 0, 0, 0x81, 0x80, 0x0A }));
    EXPECT_EQ(slot_over_calls(harness, "transferInfo"), "BULK Transfer= 1.000 us   ; Transfer= 3.000 us   ");
    EXPECT_EQ(slot_over_calls(harness, "transferValue"),
        "Out=E1; Addr=3; Point=5; Data (2 bytes)=09 09; wMaxPacketSize=unknown; In=69; Addr=3; Point=1; Data (2 "
        "bytes)=01 02");
    EXPECT_EQ(slot_over_calls(harness, "transferEndInfo"),
        "Package=3 ~ 5; Duration= 2.000 us   ; Dir=↓; Package=1 ~ 8; Duration= 7.000 us   ; Dir=↑");
    EXPECT_EQ(harness.parser().transferStateOf(3, 1, true), 0);
    EXPECT_EQ(harness.parser().transferStateOf(3, 5), 0);
}

// A SETUP ends only the transfer of its own address's endpoint 0: another device's control
// transfer, and a bulk transfer of its own device, go on.
TEST(EndpointTransfer, SetupEndsOnlyItsOwnAddressesControlTransfer)
{
    DecoderHarness harness;
    PointInfo info = endpoint_info(2, 3, 1, 8, 64);
    harness.parser().savePointInfo(&info);
    const Bytes getDevice = { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 };
    harness.feedAll({ token(PID_SETUP, 3, 0), data(PID_DATA0, getDevice), handshake(PID_ACK), token(PID_IN, 3, 1),
        handshake(PID_NAK), token(PID_SETUP, 4, 0), data(PID_DATA0, getDevice), handshake(PID_ACK) });
    EXPECT_EQ(slot_over_calls(harness, "transferEndInfo"), "");
    EXPECT_EQ(harness.parser().transferStateOf(3, 0), 4);
    EXPECT_EQ(harness.parser().transferStateOf(3, 1, true), 4);
    EXPECT_EQ(harness.parser().transferStateOf(3, 1, false), 0);
    EXPECT_EQ(harness.parser().transferStateOf(4, 0), 4);

    // The end of the capture shows all three, oldest first, as open: none completed.
    harness.finish();
    EXPECT_EQ(slot_over_calls(harness, "transferEndInfo"),
        "Package=1 ~ 3; Duration= 2.000 us   ; Dir=↑; Package=4 ~ 5; Duration= 1.000 us   ; Dir=↑; Package=6 ~ 8; "
        "Duration= 2.000 us   ; Dir=↑");
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=open; State=open; State=open");
}

// No descriptor announced the endpoint: its transfer has no type, says its maximum packet size
// is unknown, and ends with its data packet. An IN or OUT to endpoint 0 without a SETUP (the
// capture began inside a control transfer) starts none.
TEST(EndpointTransfer, UnknownEndpointTransferSaysItsSizeIsUnknown)
{
    DecoderHarness harness;
    harness.feedAll({ token(PID_IN, 3, 1), data(PID_DATA0, { 1 }), handshake(PID_ACK), token(PID_OUT, 3, 0),
        data(PID_DATA1, {}), handshake(PID_ACK) });
    EXPECT_EQ(harness.results(), (std::vector<int> { 0, 0, 0x85, 0x80, 0x0A, 0, 0, 0xE1, 0xE0, 0x62 }));
    EXPECT_EQ(slot_over_calls(harness, "transferInfo"), "Transfer= 1.000 us   ");
    EXPECT_EQ(
        slot_over_calls(harness, "transferValue"), "In=69; Addr=3; Point=1; Data (1 bytes)=01; wMaxPacketSize=unknown");
}

} // namespace

namespace
{

// A full-speed device at address 2 behind the high-speed hub at address 9, port 1, as the host
// reads its device descriptor: every stage in a start-split and a complete-split transaction.
std::vector<Bytes> split_device_read(const Bytes& request, const Bytes& answer)
{
    using usbpkt::split;
    return { split(9, false, 1, 0, 0, 0), token(PID_SETUP, 2, 0), data(PID_DATA0, request), handshake(PID_ACK),
        split(9, true, 1, 0, 0, 0), token(PID_SETUP, 2, 0), handshake(PID_ACK), split(9, false, 1, 0, 0, 0),
        token(PID_IN, 2, 0), handshake(PID_ACK), split(9, true, 1, 0, 0, 0), token(PID_IN, 2, 0), handshake(PID_NYET),
        split(9, true, 1, 0, 0, 0), token(PID_IN, 2, 0), data(PID_DATA1, answer), split(9, false, 1, 0, 0, 0),
        token(PID_OUT, 2, 0), data(PID_DATA1, {}), handshake(PID_ACK), split(9, true, 1, 0, 0, 0), token(PID_OUT, 2, 0),
        handshake(PID_ACK), sof(3) };
}

} // namespace

// Behind a hub the device's IN data comes back in a complete-split, and no handshake follows it
// on the high-speed bus: it counts as acknowledged, so the descriptor is collected and walked.
// The complete-split SETUP continues the transfer its start-split began; each SPLIT token
// belongs to the transaction it announces, which begins with it.
TEST(SplitTransfer, CompleteSplitDataIsCollectedAndWalked)
{
    const Bytes getDevice = { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00 };
    const Bytes device = { 0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0x01,
        0x02, 0x00, 0x01 };
    DecoderHarness harness;
    // Every row built as it is decoded: the transaction fields then carry their durations too.
    harness.parser().rowsOnDemand = false;
    harness.feedAll(split_device_read(getDevice, device));
    harness.finish();
    EXPECT_EQ(table_titles(harness), (std::vector<std::string> { "Standard Request", "Device Descriptor" }));
    EXPECT_EQ(slot_over_calls(harness, "transferInfo"), "CTRL Transfer= 1.000 us   ");
    EXPECT_EQ(slot_over_calls(harness, "transferValue"),
        "Standard Req=Get Descriptor; Addr=2; Point=0; Data (18 bytes)=" + hex(device));
    // The hub's ACK to the start-split OUT of the status stage (packet 20) says only that the
    // hub took it: the device's answer, relayed in the complete-split (packet 23), completes
    // and ends the transfer. Transactions begin at their SPLIT tokens.
    EXPECT_EQ(slot_over_calls(harness, "transferEndInfo"), "Package=1 ~ 23; Duration= 22.000 us   ; Dir=↑");
    EXPECT_EQ(slot_over_calls(harness, "transferEndValue"), "State=Success");
    // Each from its SPLIT to its last packet, the packets 1 us apart.
    EXPECT_EQ(slot_over_calls(harness, "transactionEndInfo"),
        "Package=1 ~ 4; Duration= 3.000 us   ; Dir=↓; Package=5 ~ 7; Duration= 2.000 us   ; Dir=↓; Package=8 ~ 10; "
        "Duration= 2.000 us   ; Dir=↑; Package=11 ~ 13; Duration= 2.000 us   ; Dir=↑; Package=14 ~ 16; Duration= 2.000 "
        "us   ; Dir=↑; Package=17 ~ 20; Duration= 3.000 us   ; Dir=↓; Package=21 ~ 23; Duration= 2.000 us   ; Dir=↓");
    EXPECT_EQ(slot_over_calls(harness, "transactionEndValue"),
        "State=Success; State=Success; State=Success; State=NYET; State=Success; State=Success; State=Success");
    // Each split transaction names its kind, hub and port before its token.
    const std::string splitStart = "SSplit=78; HubAddr=9; Port=1; Setup=2D; Addr=2; Point=0; CSplit=78; HubAddr=9";
    EXPECT_EQ(slot_over_calls(harness, "transactionStartValue").substr(0, splitStart.size()), splitStart);
}

namespace
{

// A control transfer without data stage: SETUP, then the IN of its status stage.
std::vector<Bytes> control_no_data(unsigned addr, const Bytes& request)
{
    return { token(PID_SETUP, addr, 0), data(PID_DATA0, request), handshake(PID_ACK), token(PID_IN, addr, 0),
        data(PID_DATA1, {}), handshake(PID_ACK) };
}

// The Enumeration View tables of a decode, each as "title: line; line; ...".
std::vector<std::string> table_texts(const DecoderHarness& harness)
{
    std::vector<std::string> out;
    for (const DecodeCall& call : harness.calls())
        for (const RenderedTable& table : call.tables)
            out.push_back((table.title.lines.empty() ? "(no title)" : table.title.lines[0].key().text) + ": "
                + table.table.text());
    return out;
}

} // namespace

// A class request to recipient Other is a hub's port request whether or not the hub's own
// enumeration was captured (no descriptor tells address 12's class here): named with its
// feature selector (USB 2.0 table 11-17) and port, and a port's status answer bit by bit.
TEST(ControlTransfer, HubPortRequestsAreNamedWithoutTheHubsEnumeration)
{
    struct HubCase {
        const char* name;
        Bytes request;
        std::vector<Bytes> answer; // empty: no data stage
        std::string summary;
        std::string valueLine;
        std::string indexLine;
    };
    const HubCase cases[] = {
        { "set-port-reset", { 0x23, 0x03, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00 }, {},
            "Class Req=Set Feature [Port 2: PORT_RESET]", "wValue=0x0004=PORT_RESET", "wIndex=0x0002=Port 2" },
        { "clear-c-port-reset", { 0x23, 0x01, 0x14, 0x00, 0x02, 0x00, 0x00, 0x00 }, {},
            "Class Req=Clear Feature [Port 2: C_PORT_RESET]", "wValue=0x0014=C_PORT_RESET", "wIndex=0x0002=Port 2" },
        { "set-port-power-4", { 0x23, 0x03, 0x08, 0x00, 0x04, 0x00, 0x00, 0x00 }, {},
            "Class Req=Set Feature [Port 4: PORT_POWER]", "wValue=0x0008=PORT_POWER", "wIndex=0x0004=Port 4" },
        { "get-port-status", { 0xA3, 0x00, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00 }, { { 0x03, 0x03, 0x10, 0x00 } },
            "Class Req=Get Status [Port 2]", "wValue=0x0000= ", "wIndex=0x0002=Port 2" },
    };
    for (const HubCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderHarness harness;
        harness.feedAll(c.answer.empty() ? control_no_data(12, c.request) : control_read(12, c.request, c.answer));
        const std::string value = slot_over_calls(harness, "transferValue");
        EXPECT_EQ(value.substr(0, c.summary.size() + 2), c.summary + "; ") << value;
        const std::vector<std::string> tables = table_texts(harness);
        ASSERT_GE(tables.size(), 1u);
        EXPECT_NE(tables[0].find("; " + c.valueLine + "; "), std::string::npos) << tables[0];
        EXPECT_NE(tables[0].find("; " + c.indexLine + "; "), std::string::npos) << tables[0];
        EXPECT_EQ(tables.size(), c.answer.empty() ? 1u : 2u);
    }

    // The status answer: connected, enabled, powered, low speed; reset finished.
    DecoderHarness harness;
    harness.feedAll(control_read(12, cases[3].request, cases[3].answer));
    const std::vector<std::string> tables = table_texts(harness);
    ASSERT_EQ(tables.size(), 2u);
    const std::string& status = tables[1];
    EXPECT_EQ(status.substr(0, 15), "Port 2 Status: ");
    for (const char* line : { "; wPortStatus=0x0303=PORT_CONNECTION, PORT_ENABLE, PORT_POWER, PORT_LOW_SPEED; ",
             ";      PORT_CONNECTION=1= ; ", ";      PORT_SUSPEND=0= ; ", ";      PORT_LOW_SPEED=1= ; ",
             ";      PORT_HIGH_SPEED=0= ; ", ";      speed=low= ; ", "; wPortChange=0x0010=C_PORT_RESET; ",
             ";      C_PORT_CONNECTION=0= ; ", ";      C_PORT_RESET=1= " })
        EXPECT_NE(status.find(line), std::string::npos) << line << " in " << status;
}
