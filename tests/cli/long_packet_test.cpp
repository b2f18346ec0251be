// SPDX-License-Identifier: BSD-3-Clause
// The longest packets the readers accept (4,096 bytes, PID and CRC included) through quillon-cli:
// every row that shows such a packet or its payload must be a whole record in every view, in
// the text and in the jsonl output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/packet_check.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/decoder/decoder_harness.h"
#include "tests/support/temp_cwd.h"

namespace
{

constexpr int kLongestPacket = 4096;
constexpr int kLongestPayload = kLongestPacket - 3; // PID and CRC16

std::string hex_of(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The lines of one view's section of the text output ("== NAME ==" up to the next heading).
std::string view_text(const std::string& out, const std::string& name)
{
    const std::string heading = "== " + name + " ==\n";
    const size_t from = out.find(heading);
    if (from == std::string::npos)
        return std::string();
    const size_t start = from + heading.size();
    const size_t next = out.find("\n== ", start);
    return out.substr(start, next == std::string::npos ? std::string::npos : next + 1 - start);
}

struct LongCapture {
    std::vector<Packet> packets;
    Bytes inPayload; // of the IN on endpoint 1
    Bytes controlPayload; // of the control read's data stage
};

// A vendor control read of 4,093 bytes answered in one 4,096-byte DATA1, then an IN on endpoint 1
// answered by a 4,096-byte DATA0.
LongCapture long_capture()
{
    using namespace usbpkt;
    LongCapture c;
    c.controlPayload = counting(kLongestPayload, 7);
    c.inPayload = counting(kLongestPayload, 200);
    const Bytes setup = { 0xC0, 0x01, 0x00, 0x00, 0x00, 0x00, static_cast<unsigned char>(kLongestPayload & 0xFF),
        static_cast<unsigned char>(kLongestPayload >> 8) };
    const std::vector<Bytes> bus
        = { token(PID_SETUP, 3, 0), data(PID_DATA0, setup), handshake(PID_ACK), token(PID_IN, 3, 0),
              data(PID_DATA1, c.controlPayload), handshake(PID_ACK), token(PID_OUT, 3, 0), data(PID_DATA1, Bytes()),
              handshake(PID_ACK), token(PID_IN, 3, 1), data(PID_DATA0, c.inPayload), handshake(PID_ACK) };
    uint64_t ts = 1000;
    for (const Bytes& b : bus)
        c.packets.push_back(Packet { b, ts += 40000 });
    return c;
}

TEST(CliLongPackets, EveryViewShowsA4096BytePacketWhole)
{
    TempCwd cwd;
    const LongCapture c = long_capture();
    ASSERT_EQ(c.packets[4].bytes.size(), static_cast<size_t>(kLongestPacket));
    write_bytes("long.tavlo", quillon_file(c.packets));
    const CliRun run = run_cli({ "decode", "long.tavlo" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.out, "(not a record)"), 0u) << run.out.substr(0, 2000);
    EXPECT_EQ(count_of(run.err, "record buffer too small"), 0u) << run.err;

    const std::string control = hex_of(c.controlPayload);
    const std::string in = hex_of(c.inPayload);
    const std::string packageView = view_text(run.out, "Package View");
    // The row's raw bytes (PID, payload, CRC) and the child row's payload.
    EXPECT_EQ(count_of(packageView, "Raw=" + hex_of(c.packets[4].bytes) + "\n"), 1u);
    EXPECT_EQ(count_of(packageView, "Raw=" + hex_of(c.packets[10].bytes) + "\n"), 1u);
    EXPECT_EQ(count_of(packageView, "=" + control + " | Crc16="), 1u);
    EXPECT_EQ(count_of(packageView, "=" + in + " | Crc16="), 1u);
    // Transfers View: each transfer's collected data (endpoint 1, which no descriptor announced,
    // has a transfer of its own), each IN transaction's first data packet, and each data packet's
    // own row.
    const std::string transfersView = view_text(run.out, "Transfers View");
    EXPECT_EQ(count_of(transfersView, control), 3u) << transfersView.substr(0, 3000);
    EXPECT_EQ(count_of(transfersView, in), 3u);
    // Data View: the endpoint 1 data alone.
    const std::string dataView = view_text(run.out, "Data View");
    EXPECT_EQ(count_of(dataView, "=" + in + "\n"), 1u);
    EXPECT_EQ(count_of(dataView, control), 0u);

    const CliRun jsonl = run_cli({ "decode", "long.tavlo", "--format", "jsonl" });
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    EXPECT_EQ(count_of(jsonl.out, "not a record"), 0u);
    // Each payload in every row the text showed it in (the raw bytes hold it too).
    EXPECT_EQ(count_of(jsonl.out, control), 5u);
    EXPECT_EQ(count_of(jsonl.out, in), 6u);
}

} // namespace
