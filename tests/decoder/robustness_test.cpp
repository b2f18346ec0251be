// SPDX-License-Identifier: BSD-3-Clause
// Bad and unusual input through the decoder: the simulated noise scenario, data packets of
// every length, every PID byte at short lengths, and real captures. Every packet that is not
// a well-formed USB packet must be rejected with its log line and shown once as a damaged
// row, changing nothing else; everything
// else must decode without touching memory outside the decoder's buffers (run these in the
// sanitizer build).
#include <gtest/gtest.h>

#include <random>

#include "decoder/packet_check.h"
#include "sim/traffic.h"
#include "tests/decoder/decoder_harness.h"

namespace
{

using namespace usbpkt;

// CRC-16/USB straight from its definition (reflected polynomial 0xA001), independent of the
// decoder's table-driven one.
unsigned bitwise_crc16(const unsigned char* data, size_t n)
{
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return ~crc & 0xFFFF;
}

// Whether a packet is well formed, worked out from USB 2.0 chapter 8 alone: the PID and the
// length its kind allows, and the CRC5 (the generator's own implementation) or the CRC16.
bool well_formed(const Bytes& p)
{
    const size_t n = p.size();
    if (n == 0 || n > 4096)
        return false;
    switch (p[0]) {
    case 0xD2: // ACK
    case 0x5A: // NAK
    case 0x1E: // STALL
    case 0x96: // NYET
    case 0x3C: // ERR
        return n == 1;
    case 0xE1: // OUT
    case 0x69: // IN
    case 0xA5: // SOF
    case 0x2D: // SETUP
    case 0xB4: { // PING
        if (n != 3)
            return false;
        const unsigned word = p[1] | (p[2] << 8);
        return sim_crc5(word & 0x7FF, 11) == (word >> 11);
    }
    case 0x78: // SPLIT: its CRC5 is not examined
        return n == 4;
    case 0xC3: // DATA0
    case 0x4B: // DATA1
    case 0x87: // DATA2
    case 0x0F: // MDATA
        if (n == 3)
            return true;
        return n >= 4 && bitwise_crc16(p.data() + 1, n - 3) == static_cast<unsigned>(p[n - 2] | (p[n - 1] << 8));
    default:
        return false;
    }
}

// A damaged packet's row: the Package View row alone, keyed "Damaged", with the ERR bit.
// A damaged packet's rows: its Package View row, and inside a transaction the same as one of
// that transaction's packet rows.
bool is_damaged_row(const DecodeCall& call)
{
    const bool packageRow = call.has("rawPackageInfo") && call.has("rawPackageValue")
        && call.slot("rawPackageInfo").find("Damaged") != nullptr && call.rowAttr == 0xFFFF8000u;
    const bool transfersRow = call.has("viewPackageInfo") && call.has("viewPackageValue")
        && call.slot("viewPackageInfo").text() == call.slot("rawPackageInfo").text();
    return packageRow && (call.lists.size() == 2 || (call.lists.size() == 4 && transfersRow));
}

// Feeds one packet and checks what a rejection must look like; returns whether it was rejected.
bool feed_checked(DecoderHarness& harness, LogCapture& log, const Bytes& packet, uint64_t ts)
{
    static const std::string kRejection = "unknown data[";
    const size_t linesBefore = log.lines().size();
    const unsigned countBefore = harness.parser().get_package_count();
    const std::vector<DecodeCall> calls = harness.feed(packet, ts);
    int rejections = 0;
    for (size_t i = linesBefore; i < log.lines().size(); ++i)
        rejections += log.lines()[i].compare(0, kRejection.size(), kRejection) == 0;
    const bool rejected = rejections > 0;
    if (rejected) {
        EXPECT_EQ(rejections, 1);
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].result, 0);
        // Its damaged row now, or nothing yet when it waits behind held-back packets.
        if (!calls[0].lists.empty()) {
            EXPECT_TRUE(is_damaged_row(calls[0]));
        }
        EXPECT_TRUE(calls[0].tables.empty());
        EXPECT_EQ(harness.parser().get_package_count(), countBefore);
    }
    return rejected;
}

// The calls of a harness that made a damaged packet's row.
size_t damaged_rows(const DecoderHarness& harness)
{
    size_t n = 0;
    for (const DecodeCall& call : harness.calls())
        n += is_damaged_row(call) ? 1 : 0;
    return n;
}

TEST(Robustness, NoiseScenarioRejectsExactlyTheDamagedPackets)
{
    for (Speed speed : { Speed::Low, Speed::Full, Speed::High }) {
        LogCapture log;
        DecoderHarness harness;
        TrafficGenerator generator(Scenario::Noise, speed, 1234);
        SimEvent event;
        int packets = 0;
        int damaged = 0;
        int rejected = 0;
        while (packets < 40000 && generator.next(event)) {
            if (event.kind != SimEventKind::Packet)
                continue; // framing damage is the pipe reader's to find
            const Bytes packet(event.bytes, event.bytes + event.len);
            ++packets;
            const bool bad = !well_formed(packet);
            damaged += bad;
            const bool refused = feed_checked(harness, log, packet, event.timestamp_ns);
            rejected += refused;
            ASSERT_EQ(refused, bad) << speed_name(speed) << " packet " << packets << " of " << packet.size()
                                    << " bytes, PID " << std::hex << int(packet.empty() ? 0 : packet[0]);
        }
        harness.finish();
        EXPECT_EQ(rejected, damaged);
        EXPECT_GT(damaged, 0) << "the noise scenario at " << speed_name(speed) << " damaged nothing";
        // Every damaged packet shows, once.
        EXPECT_EQ(damaged_rows(harness), static_cast<size_t>(damaged));
        EXPECT_GT(harness.parser().get_package_count(), 0u);
    }
}

// A data packet of every length the pipe can deliver, inside a transfer on a known bulk
// endpoint (so the payload is collected too) and after an SOF (no transaction).
TEST(Robustness, DataPacketsOfEveryLength)
{
    LogCapture log;
    DecoderHarness harness;
    PointInfo bulk = { 2, 1, 1, 8, 512 };
    harness.parser().savePointInfo(&bulk);
    uint64_t ts = 1000;
    for (int len = 0; len <= 4096; ++len) {
        Bytes packet;
        if (len >= 3)
            packet = data(len % 2 ? PID_DATA1 : PID_DATA0, counting(len - 3, static_cast<unsigned char>(len)));
        else
            packet.assign(static_cast<size_t>(len), PID_DATA0);
        feed_checked(harness, log, token(PID_IN, 1, 1), ts++);
        const bool rejected = feed_checked(harness, log, packet, ts++);
        ASSERT_EQ(rejected, len < 3) << "length " << len;
        const std::vector<DecodeCall> calls = harness.feed(handshake(PID_ACK), ts++);
        if (len < 3)
            continue;
        // The data packet is decoded by the ACK's second call.
        ASSERT_GE(calls.size(), 3u) << "length " << len;
        const DecodeCall& decoded = calls[1];
        const std::string key = "Data (" + std::to_string(len - 3) + " bytes)";
        const RenderedList& dataView = decoded.slot("capDataValue");
        ASSERT_TRUE(dataView.present) << "length " << len;
        // A payload rendered into one row record must fit in 4096 bytes with its key.
        if (dataView.isRecord) {
            ASSERT_NE(dataView.find(key), nullptr) << dataView.text();
            EXPECT_EQ(dataView.find(key)->value().text.size(), len > 3 ? 3u * (len - 3) - 1 : 0u);
        } else {
            EXPECT_GT(len, 4000) << "length " << len << " should fit a record";
        }
        // The SOF closes the transaction before the next length.
        harness.feed(sof(static_cast<unsigned>(len)), ts++);
    }

    // Longer than any packet the pipe delivers, with a matching CRC: refused, not copied.
    for (int len : { 4097, 4100, 8192 }) {
        const Bytes packet = data(PID_DATA0, counting(len - 3));
        EXPECT_TRUE(feed_checked(harness, log, packet, ts++)) << "length " << len;
    }
    harness.finish();
}

// Every PID byte with every short length and arbitrary contents, including all SPLIT tokens.
TEST(Robustness, EveryPidByteAtShortLengths)
{
    LogCapture log;
    DecoderHarness harness;
    harness.setRendering(false);
    std::mt19937 random(99);
    uint64_t ts = 0;
    int accepted = 0;
    for (int pid = 0; pid < 256; ++pid) {
        for (int len = 1; len <= 6; ++len) {
            for (int fill = 0; fill < 24; ++fill) {
                Bytes packet(static_cast<size_t>(len));
                packet[0] = static_cast<unsigned char>(pid);
                for (int i = 1; i < len; ++i)
                    packet[static_cast<size_t>(i)] = static_cast<unsigned char>(random());
                const bool rejected = feed_checked(harness, log, packet, ts += 100);
                ASSERT_EQ(rejected, !well_formed(packet)) << "PID " << pid << " length " << len;
                accepted += !rejected;
            }
        }
    }
    harness.finish();
    EXPECT_GT(accepted, 0);
}

TEST(Robustness, NullAndEmptyPacketsAreRejected)
{
    LogCapture log;
    DecoderHarness harness;
    EXPECT_EQ(harness.parser().PackageParse(nullptr, 3, 1), 0);
    const unsigned char ack = PID_ACK;
    EXPECT_EQ(harness.parser().PackageParse(&ack, 0, 1), 0);
    EXPECT_EQ(harness.parser().PackageParse(&ack, -4, 1), 0);
    EXPECT_EQ(log.count("unknown data["), 3);
}

TEST(Robustness, RejectionLineShowsLengthAndAtMost1365Bytes)
{
    LogCapture log;
    DecoderHarness harness;
    harness.feed({ PID_SETUP, 0x00, 0x18 }, 1);
    ASSERT_EQ(log.count("unknown data["), 1);
    EXPECT_EQ(log.lines().back(), "unknown data[3]:2D 00 18");

    Bytes longBad = data(PID_DATA0, counting(2000));
    longBad.back() ^= 0xFF;
    harness.feed(longBad, 2);
    const std::string& line = log.lines().back();
    const std::string head = "unknown data[2003]:";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line.substr(0, 40);
    EXPECT_EQ(line.size(), head.size() + 3 * 1365 - 1);
}

struct CaptureCase {
    const char* file;
    int rejected; // packets tshark marks as malformed or with a bad CRC
    std::vector<PointInfo> endpoints; // as the endpoint descriptors in the capture announce them
};

// Real captures: the damaged packets Wireshark finds are the ones rejected, and the endpoints
// the enumeration announces end up in the endpoint table.
TEST(Robustness, RealCaptures)
{
    const CaptureCase cases[] = {
        { "bad-crcs.pcap", 3, {} },
        { "mouse.pcap", 1, { { 3, 4, 1, 8, 7 } } },
        { "hackrf-dfu-enum.pcap", 0, {} },
        // Behind a hub the configuration arrives in complete-split transactions, whose data no
        // handshake follows on the high-speed bus; it still counts as acknowledged, so the two
        // interrupt IN endpoints of the device at address 14 are learned.
        { "split-enum.pcap", 0, { { 3, 14, 1, 8, 8 }, { 3, 14, 2, 8, 5 } } },
        // IN and OUT endpoints of one number are entries of their own; a later alternate setting
        // replaces the entry of its endpoint.
        { "iso-unambiguous.pcap", 0,
            { { 1, 27, 3, 0, 392 }, { 1, 27, 3, 8, 392 }, { 2, 27, 1, 0, 64 }, { 2, 27, 1, 8, 64 }, { 2, 27, 2, 0, 64 },
                { 2, 27, 2, 8, 64 } } },
        { "ls-keepalive-divided-transaction.pcapng", 0, { { 3, 25, 3, 8, 8 } } },
    };
    for (const CaptureCase& c : cases) {
        const std::string path = capture_fixture(c.file);
        std::vector<TimedPacket> packets;
        std::string error;
        if (path.empty() || !read_usb_capture(path, &packets, &error))
            GTEST_SKIP() << "capture " << c.file << " not available: " << error;
        LogCapture log;
        DecoderHarness harness;
        int rejected = 0;
        for (const TimedPacket& p : packets) {
            const bool refused = feed_checked(harness, log, p.bytes, p.timestamp);
            EXPECT_EQ(refused, !well_formed(p.bytes)) << c.file;
            rejected += refused;
        }
        harness.finish();
        EXPECT_EQ(rejected, c.rejected) << c.file;
        EXPECT_EQ(damaged_rows(harness), static_cast<size_t>(c.rejected)) << c.file;
        EXPECT_LE(harness.parser().get_package_count(), packets.size() - rejected) << c.file;
        EXPECT_GT(harness.parser().get_package_count(), 0u) << c.file;

        dataParse& parser = harness.parser();
        ASSERT_EQ(parser.pointInfoCount, static_cast<int>(c.endpoints.size())) << c.file;
        for (size_t i = 0; i < c.endpoints.size(); ++i) {
            const PointInfo& want = c.endpoints[i];
            const PointInfo& got = parser.pointInfo[i];
            EXPECT_EQ(got.transferType, want.transferType) << c.file << " entry " << i;
            EXPECT_EQ(got.addr, want.addr) << c.file << " entry " << i;
            EXPECT_EQ(got.ep, want.ep) << c.file << " entry " << i;
            EXPECT_EQ(got.dir, want.dir) << c.file << " entry " << i;
            EXPECT_EQ(uint32_t { got.maxPacket }, uint32_t { want.maxPacket }) << c.file << " entry " << i;
        }
    }
}

} // namespace
