// SPDX-License-Identifier: BSD-3-Clause
// The CDC ACM, audio, hub and DFU class decoders through the real decoder: their tables for
// synthetic requests, notifications and data, what they refuse to read, and the simulated
// class devices against tshark's reading of the same capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "decoder/class_decoder.h"
#include "decoder/device_catalog.h"
#include "decoder/device_tree.h"
#include "decoder/packet_check.h"
#include "sim/class_devices.h"
#include "sim/devices.h"
#include "tests/decoder/class_tables.h"

namespace
{

using namespace usbpkt;
using namespace class_tables;

// Hand-built packets in the synthetic tests carry this address. No SET_ADDRESS is ever sent for
// it, so the decoder learns what sits there purely from the descriptor reads that each test feeds
// first.
constexpr unsigned kAddr = 5;

// The byte count comes from the caller because a pointer has lost it; the constants below pass
// sizeof of the simulator's arrays, which works only while those are real arrays and not pointers.
Bytes of(const uint8_t* bytes, size_t n)
{
    // Copies the bytes, so the result doesn't depend on the source array afterwards.
    return Bytes(bytes, bytes + n);
}

// A control transfer to kAddr: SETUP, the data stage in one packet (IN for a read, OUT for a
// write) and the status stage.
std::vector<Bytes> control(const Bytes& request, const Bytes& dataStage = {})
{
    // Bit 7 of bmRequestType is the direction: 0xA1 has it set and reads from the device, 0x21 has
    // it clear and writes to it. The first byte of request must therefore exist.
    const bool in = (request[0] & 0x80) != 0;
    // A SETUP transaction always carries DATA0, which restarts the toggle; the data and status
    // stages that follow therefore begin with DATA1.
    std::vector<Bytes> packets = { token(PID_SETUP, kAddr, 0), data(PID_DATA0, request), handshake(PID_ACK) };
    // What decides whether there is a data stage is dataStage, not wLength, so a request may
    // announce a length and yet get no data. The data goes out as a single packet whatever its
    // size: the 256-byte DFU block below is one DATA1 packet and isn't cut to an endpoint's packet
    // size.
    if (!dataStage.empty())
        packets.insert(
            packets.end(), { token(in ? PID_IN : PID_OUT, kAddr, 0), data(PID_DATA1, dataStage), handshake(PID_ACK) });
    // The status stage runs against the data stage: a read that returned data ends with an empty
    // OUT, while a write or a request without data ends with an empty IN. For example, 0xA1 with 7
    // bytes of data ends in OUT, and 0x21 with or without data ends in IN.
    packets.insert(packets.end(),
        { token(in && !dataStage.empty() ? PID_OUT : PID_IN, kAddr, 0), data(PID_DATA1, {}), handshake(PID_ACK) });
    return packets;
}

// Feeds the decoder a whole configuration descriptor, which is where it learns the interfaces,
// endpoints and class descriptors that later traffic is judged by. Tests call this before the
// class traffic, since the same endpoint bytes mean different things under different interfaces.
std::vector<Bytes> read_configuration(const Bytes& configuration)
{
    // GET_DESCRIPTOR for configuration 0, with wLength set to the exact size, low byte first.
    // Because the host asks for exactly what the device has, a descriptor whose size is a multiple
    // of 64 needs no zero-length packet to end the data stage.
    const Bytes request = { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, static_cast<unsigned char>(configuration.size()),
        static_cast<unsigned char>(configuration.size() >> 8) };
    // The data stage in 64-byte pieces, as a full-speed device sends it.
    std::vector<Bytes> packets = { token(PID_SETUP, kAddr, 0), data(PID_DATA0, request), handshake(PID_ACK) };
    // The toggle has to alternate from DATA1, as on a real bus; a repeated PID would look like a
    // retransmission of the packet before it.
    bool data1 = true;
    // A configuration of 100 bytes, for instance, goes out as 64 bytes in DATA1 and then 36 in
    // DATA0.
    for (size_t offset = 0; offset < configuration.size(); offset += 64) {
        // The last piece may be shorter than 64 bytes; without the minimum the end iterator would
        // run past the vector.
        const size_t end = std::min(configuration.size(), offset + 64);
        packets.insert(packets.end(),
            { token(PID_IN, kAddr, 0),
                data(data1 ? PID_DATA1 : PID_DATA0,
                    Bytes(configuration.begin() + long(offset), configuration.begin() + long(end))),
                handshake(PID_ACK) });
        data1 = !data1;
    }
    // Status stage of the read: the host sends an empty OUT packet, with DATA1 whatever the last
    // data packet's toggle was.
    packets.insert(packets.end(), { token(PID_OUT, kAddr, 0), data(PID_DATA1, {}), handshake(PID_ACK) });
    return packets;
}

// One complete IN transaction. The toggle is always DATA0, which suits cases that send a single
// packet on an endpoint; two of these in a row on one endpoint would carry the same toggle, as a
// retry does.
std::vector<Bytes> endpoint_in(unsigned ep, const Bytes& payload)
{
    return { token(PID_IN, kAddr, ep), data(PID_DATA0, payload), handshake(PID_ACK) };
}

// The same single transaction in the other direction: here the host sends the data and the device
// acknowledges it.
std::vector<Bytes> endpoint_out(unsigned ep, const Bytes& payload)
{
    return { token(PID_OUT, kAddr, ep), data(PID_DATA0, payload), handshake(PID_ACK) };
}

// Isochronous: no handshake.
std::vector<Bytes> isochronous_in(unsigned ep, const Bytes& payload)
{
    // The decoder can't wait for a handshake to know that this transaction is over, so the token
    // that the helpers feed after the traffic is what closes it.
    return { token(PID_IN, kAddr, ep), data(PID_DATA0, payload) };
}

// Strings transfers together in the order given. Order matters to the cases that use it: a stream
// start must come before the samples whose format it sets, and a rate request before the stream
// start that should report the rate.
std::vector<Bytes> joined(std::initializer_list<std::vector<Bytes>> parts)
{
    std::vector<Bytes> out;
    for (const std::vector<Bytes>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Namespace-scope copies of the simulator's descriptors. The case tables hold pointers to them, so
// they must outlive the tests, which static storage guarantees. Using the simulator's own bytes
// keeps the synthetic cases on the same interfaces and endpoints as those descriptors declare.
const Bytes kCdc = of(sim::kCdcConfigurationFs, sizeof sim::kCdcConfigurationFs);
const Bytes kUac1 = of(sim::kUac1Configuration, sizeof sim::kUac1Configuration);
const Bytes kUac2 = of(sim::kUac2Configuration, sizeof sim::kUac2Configuration);
const Bytes kHub = of(sim::kHubConfigurationHs, sizeof sim::kHubConfigurationHs);
const Bytes kDfu = of(sim::kDfuModeConfiguration, sizeof sim::kDfuModeConfiguration);

// One row of the table-driven test below: the traffic is decoded on a device with the given
// configuration, and exactly one table of the given title must come out of it.
struct ClassCase {
    // Shown by SCOPED_TRACE when a check fails, so it should be unique among the cases.
    const char* name;
    // Held by pointer so that many cases can share one descriptor without copying it.
    const Bytes* configuration;
    std::vector<Bytes> traffic; // after the configuration was read at kAddr
    const char* title; // of the one class table expected
    // Each line reads key=value=note, with a single space as the note when there is none, as in
    // "Data Bits=7= ". Leading spaces are part of the line and mark a field nested under the one
    // above.
    std::vector<std::string> lines; // expected in order among its lines
};

// The tables the traffic made after the configuration was read.
std::vector<Table> tables_after_configuration(const Bytes& configuration, const std::vector<Bytes>& traffic)
{
    // A new harness for each call, so nothing one case teaches the decoder reaches the next.
    DecoderHarness harness;
    harness.feedAll(read_configuration(configuration));
    // Counts the tables made so far, so that those of the configuration read can be cut off below.
    // A table still held back at this point would land after the mark, which is why callers look
    // tables up by title and not by position.
    const size_t before = tables_of(harness).size();
    harness.feedAll(traffic);
    harness.feedAll({ token(PID_SETUP, kAddr, 0) }); // the next token decodes what was held back
    // Taken after the closing token; read any earlier, the list could lack the table of the last
    // transaction in traffic.
    const std::vector<Table> all = tables_of(harness);
    // The decoder only adds tables as it goes, so the ones from index before onward belong to the
    // later packets.
    return { all.begin() + static_cast<long>(before), all.end() };
}

// Runs each case through a full decode and checks one table of the result. Some transfers appear
// in two cases because they make two tables, one for the request and one for its data, such as
// "Audio Get Max" and "Audio Get Max Data".
TEST(SerialAudioHubDfu, DecodeRequestsNotificationsAndDataOfTheirInterface)
{
    // Multi-byte values are little-endian. The baud rate bytes 00 C2 01 00 give 0x0001C200, or
    // 115200. Audio volume is signed in steps of 1/256 dB: 0x0180 is 384 and so 1.50 dB, while
    // 0x8000 stands for silence. For CLEAR_TT_BUFFER, wValue 0x9821 splits into endpoint 1 (bits
    // 0-3), address 2 (bits 4-10), type 3 (bits 11-12) and IN (bit 15). A DFU poll timeout takes
    // three bytes: 10 27 00 is 10000 ms.
    const std::vector<ClassCase> cases = {
        // CDC ACM: the control interface 0, the data interface 1.
        { "cdc-set-line-coding", &kCdc, control({ 0x21, 0x20, 0, 0, 0, 0, 7, 0 }, { 0x00, 0xC2, 0x01, 0x00, 2, 2, 7 }),
            "Set Line Coding",
            { "Baud Rate=115200=bits per second", "Stop Bits=2=2", "Parity=2=Even", "Data Bits=7= " } },
        { "cdc-get-line-coding", &kCdc, control({ 0xA1, 0x21, 0, 0, 0, 0, 7, 0 }, { 0x80, 0x25, 0, 0, 1, 3, 16 }),
            "Get Line Coding",
            { "Baud Rate=9600=bits per second", "Stop Bits=1=1.5", "Parity=3=Mark", "Data Bits=16= " } },
        { "cdc-line-coding-reserved", &kCdc, control({ 0x21, 0x20, 0, 0, 0, 0, 7, 0 }, { 0x00, 0x4B, 0, 0, 3, 5, 9 }),
            "Set Line Coding",
            { "Baud Rate=19200=bits per second", "Stop Bits=3=Reserved", "Parity=5=Reserved",
                "Data Bits=9=Reserved" } },
        { "cdc-dtr-only", &kCdc, control({ 0x21, 0x22, 0x01, 0, 0, 0, 0, 0 }), "Set Control Line State",
            { "Interface=0= ", "DTR=1=Present", "RTS=0=Deactivate carrier" } },
        { "cdc-break-held", &kCdc, control({ 0x21, 0x23, 0xFF, 0xFF, 0, 0, 0, 0 }), "Send Break",
            { "Duration=65535=until stopped" } },
        { "cdc-serial-state", &kCdc, endpoint_in(3, { 0xA1, 0x20, 0, 0, 0, 0, 2, 0, 0x48, 0x00 }), "Serial State",
            { "Notification=0x20= ", "Interface=0= ", "Length=2=bytes", "State=0x0048=Ring, Overrun",
                "     DCD (bRxCarrier)=0= ", "     Ring=1= ", "     Overrun=1= " } },
        { "cdc-data-out-text", &kCdc, endpoint_out(2, { 'A', 'T', '\r', '\n', 0x01, 0x7F }), "Serial Data Out",
            { "Length=6=bytes", "Text=AT\\r\\n..= " } },
        { "cdc-data-in-text", &kCdc, endpoint_in(1, { 'O', 'K', '\t', '!' }), "Serial Data In",
            { "Length=4=bytes", "Text=OK\\t!= " } },
        // Audio 1.0: feature unit 2 (microphone), 5 (speaker); endpoint 0x81 streams.
        { "uac1-endpoint-rate", &kUac1, control({ 0x22, 0x01, 0x00, 0x01, 0x81, 0x00, 3, 0 }, { 0x44, 0xAC, 0x00 }),
            "Audio Set Cur Data", { "Sampling Frequency=44100=Hz" } },
        { "uac1-rate-request", &kUac1, control({ 0x22, 0x01, 0x00, 0x01, 0x81, 0x00, 3, 0 }, { 0x44, 0xAC, 0x00 }),
            "Audio Set Cur",
            { "Request=0x01= ", "Control Selector=1=Sampling Frequency", "Endpoint=0x81= ", "Length=3=bytes" } },
        { "uac1-get-mute", &kUac1, control({ 0xA1, 0x81, 0x00, 0x01, 0x00, 0x02, 1, 0 }, { 0x01 }), "Audio Get Cur",
            { "Control Selector=1=Mute", "Channel=0=Master", "Entity=2=Feature Unit", "Interface=0= " } },
        { "uac1-get-mute-data", &kUac1, control({ 0xA1, 0x81, 0x00, 0x01, 0x00, 0x02, 1, 0 }, { 0x01 }),
            "Audio Get Cur Data", { "Mute=1=Muted" } },
        { "uac1-volume-silent", &kUac1, control({ 0x21, 0x01, 0x02, 0x02, 0x00, 0x05, 2, 0 }, { 0x00, 0x80 }),
            "Audio Set Cur Data", { "Volume=-32768=-inf dB" } },
        { "uac1-volume-channel-2", &kUac1, control({ 0xA1, 0x83, 0x02, 0x02, 0x00, 0x05, 2, 0 }, { 0x80, 0x01 }),
            "Audio Get Max", { "Control Selector=2=Volume", "Channel=2= ", "Entity=5=Feature Unit" } },
        { "uac1-volume-max", &kUac1, control({ 0xA1, 0x83, 0x02, 0x02, 0x00, 0x05, 2, 0 }, { 0x80, 0x01 }),
            "Audio Get Max Data", { "Volume=384=1.50 dB" } },
        { "uac1-terminal", &kUac1, control({ 0xA1, 0x81, 0x00, 0x01, 0x00, 0x01, 1, 0 }, { 0x02 }), "Audio Get Cur",
            { "Control Selector=1=Copy Protect", "Entity=1=Input Terminal" } },
        { "uac1-stream-start", &kUac1, control({ 0x01, 0x0B, 0x01, 0x00, 0x01, 0x00, 0, 0 }), "Audio Stream Start",
            { "Interface=1= ", "Alternate Setting=1= ", "Channels=2= ", "Subframe Size=2=bytes",
                "Bit Resolution=16=bits", "Sampling Frequency=48000=Hz" } },
        { "uac1-rate-set-before-start", &kUac1,
            joined({ control({ 0x22, 0x01, 0x00, 0x01, 0x81, 0x00, 3, 0 }, { 0x44, 0xAC, 0x00 }),
                control({ 0x01, 0x0B, 0x01, 0x00, 0x01, 0x00, 0, 0 }) }),
            "Audio Stream Start", { "Sampling Frequency=44100=Hz" } },
        { "uac1-stream-stop", &kUac1, control({ 0x01, 0x0B, 0x00, 0x00, 0x02, 0x00, 0, 0 }), "Audio Stream Stop",
            { "Interface=2= ", "Alternate Setting=0= " } },
        { "uac1-isochronous-samples", &kUac1,
            joined({ control({ 0x01, 0x0B, 0x01, 0x00, 0x01, 0x00, 0, 0 }), isochronous_in(1, counting(190)) }),
            "Audio Data In", { "Bytes=190= ", "Samples=47=per channel, a part left", "Channels=2= " } },
        // Audio 2.0: clock source 10.
        { "uac2-clock-rate", &kUac2, control({ 0x21, 0x01, 0x00, 0x01, 0x00, 0x0A, 4, 0 }, { 0x00, 0x77, 0x01, 0x00 }),
            "Audio Set Cur", { "Control Selector=1=Sampling Frequency", "Entity=10=Clock Source" } },
        { "uac2-clock-rate-data", &kUac2,
            control({ 0x21, 0x01, 0x00, 0x01, 0x00, 0x0A, 4, 0 }, { 0x00, 0x77, 0x01, 0x00 }), "Audio Set Cur Data",
            { "Sampling Frequency=96000=Hz" } },
        { "uac2-clock-range", &kUac2,
            control({ 0xA1, 0x02, 0x00, 0x01, 0x00, 0x0A, 14, 0 },
                { 1, 0, 0x80, 0xBB, 0, 0, 0x00, 0x77, 0x01, 0, 0x80, 0xBB, 0, 0 }),
            "Audio Get Range Data",
            { "Subranges=1= ", "     Minimum=48000=Hz", "     Maximum=96000=Hz", "     Resolution=48000=Hz" } },
        { "uac2-clock-validity", &kUac2, control({ 0xA1, 0x01, 0x00, 0x02, 0x00, 0x0A, 1, 0 }, { 0x01 }),
            "Audio Get Cur", { "Control Selector=2=Clock Validity", "Entity=10=Clock Source" } },
        { "uac2-clock-validity-data", &kUac2, control({ 0xA1, 0x01, 0x00, 0x02, 0x00, 0x0A, 1, 0 }, { 0x01 }),
            "Audio Get Cur Data", { "Clock Validity=1=Valid" } },
        { "uac2-other-control-value", &kUac2, control({ 0xA1, 0x01, 0x00, 0x03, 0x00, 0x01, 2, 0 }, { 0x34, 0x12 }),
            "Audio Get Cur Data", { "Value=0x1234= ", "Length=2=bytes" } },
        { "uac2-volume-range", &kUac2,
            control({ 0xA1, 0x02, 0x00, 0x02, 0x00, 0x02, 8, 0 }, { 1, 0, 0x00, 0xE2, 0x00, 0x06, 0x80, 0x00 }),
            "Audio Get Range Data",
            { "Subranges=1= ", "     Minimum=-7680=-30.00 dB", "     Maximum=1536=6.00 dB",
                "     Resolution=128=0.50 dB" } },
        { "uac2-stream-start", &kUac2, control({ 0x01, 0x0B, 0x01, 0x00, 0x02, 0x00, 0, 0 }), "Audio Stream Start",
            { "Interface=2= ", "Alternate Setting=1= ", "Channels=2= ", "Subframe Size=2=bytes",
                "Bit Resolution=16=bits" } },
        { "uac2-stream-start-at-its-clock-rate", &kUac2,
            joined({ control({ 0x21, 0x01, 0x00, 0x01, 0x00, 0x0A, 4, 0 }, { 0x00, 0x77, 0x01, 0x00 }),
                control({ 0x01, 0x0B, 0x01, 0x00, 0x02, 0x00, 0, 0 }) }),
            "Audio Stream Start", { "Interface=2= ", "Bit Resolution=16=bits", "Sampling Frequency=96000=Hz" } },
        // Hub: its own status, TT requests, the status-change bitmap.
        { "hub-status", &kHub, control({ 0xA0, 0x00, 0, 0, 0, 0, 4, 0 }, { 0x03, 0x00, 0x02, 0x00 }), "Hub Status",
            { "wHubStatus=0x0003=Local Power Source, Over-current", "wHubChange=0x0002=C_HUB_OVER_CURRENT",
                "     C_HUB_LOCAL_POWER=0= ", "     C_HUB_OVER_CURRENT=1= " } },
        { "hub-clear-over-current", &kHub, control({ 0x20, 0x01, 0x01, 0x00, 0, 0, 0, 0 }), "Hub Clear Feature",
            { "Feature Selector=1=C_HUB_OVER_CURRENT" } },
        { "hub-clear-tt-buffer", &kHub, control({ 0x23, 0x08, 0x21, 0x98, 0x01, 0x00, 0, 0 }), "Clear TT Buffer",
            { "Device Address=2= ", "Endpoint Number=1= ", "Endpoint Type=3=Interrupt", "Direction=1=IN",
                "TT Port=1= " } },
        { "hub-clear-tt-buffer-bulk-out", &kHub, control({ 0x23, 0x08, 0x7F, 0x17, 0x03, 0x00, 0, 0 }),
            "Clear TT Buffer",
            { "Device Address=119= ", "Endpoint Number=15= ", "Endpoint Type=2=Bulk", "Direction=0=OUT",
                "TT Port=3= " } },
        { "hub-get-tt-state", &kHub, control({ 0xA3, 0x0A, 0x00, 0x00, 0x02, 0x00, 8, 0 }, { 0, 0, 0, 0, 0, 0, 0, 0 }),
            "Get TT State", { "TT Port=2= ", "TT State Length=8=bytes" } },
        { "hub-reset-tt", &kHub, control({ 0x23, 0x09, 0, 0, 0x04, 0x00, 0, 0 }), "Reset TT", { "TT Port=4= " } },
        { "hub-stop-tt", &kHub, control({ 0x23, 0x0B, 0, 0, 0x01, 0x00, 0, 0 }), "Stop TT", { "TT Port=1= " } },
        { "hub-bitmap", &kHub, endpoint_in(1, { 0x0B }), "Hub Status Change",
            { "Bitmap=0x0b= ", "Hub=1=changed", "Port=1=changed", "Port=3=changed" } },
        { "hub-bitmap-two-bytes", &kHub, endpoint_in(1, { 0x00, 0x01 }), "Hub Status Change",
            { "Bitmap=0x0100= ", "Hub=0=no change", "Port=8=changed" } },
        // DFU in DFU mode.
        { "dfu-dnload", &kDfu, control({ 0x21, 0x01, 0x07, 0x00, 0, 0, 0x00, 0x01 }, counting(256)), "DFU Dnload",
            { "Block Number=7= ", "Length=256=bytes", "Interface=0= " } },
        { "dfu-dnload-end", &kDfu, control({ 0x21, 0x01, 0x08, 0x00, 0, 0, 0, 0 }), "DFU Dnload",
            { "Block Number=8= ", "Length=0=end of download" } },
        { "dfu-detach", &kDfu, control({ 0x21, 0x00, 0xE8, 0x03, 0, 0, 0, 0 }), "DFU Detach", { "Timeout=1000=ms" } },
        { "dfu-status-error", &kDfu, control({ 0xA1, 0x03, 0, 0, 0, 0, 6, 0 }, { 0x03, 0x10, 0x27, 0x00, 0x0A, 0x00 }),
            "DFU Status", { "Status=3=errWRITE", "Poll Timeout=10000=ms", "State=10=dfuERROR", "iString=0= " } },
        { "dfu-status-reserved", &kDfu, control({ 0xA1, 0x03, 0, 0, 0, 0, 6, 0 }, { 0x20, 0, 0, 0x01, 0x0B, 0x04 }),
            "DFU Status", { "Status=32=Reserved", "Poll Timeout=65536=ms", "State=11=Reserved", "iString=4= " } },
        { "dfu-state", &kDfu, control({ 0xA1, 0x05, 0, 0, 0, 0, 1, 0 }, { 0x05 }), "DFU State",
            { "State=5=dfuDNLOAD-IDLE" } },
        { "dfu-upload", &kDfu, control({ 0xA1, 0x02, 0x02, 0x00, 0, 0, 0x00, 0x01 }, counting(100)), "DFU Upload Data",
            { "Block Number=2= ", "Length=100=bytes" } },
        { "dfu-clear", &kDfu, control({ 0x21, 0x04, 0, 0, 0, 0, 0, 0 }), "DFU Clr Status", { "Interface=0= " } },
        { "dfu-abort", &kDfu, control({ 0x21, 0x06, 0, 0, 0, 0, 0, 0 }), "DFU Abort", { "Interface=0= " } },
    };
    for (const ClassCase& c : cases) {
        // Names the case in any failure message from this pass of the loop.
        SCOPED_TRACE(c.name);
        const std::vector<Table> after = tables_after_configuration(*c.configuration, c.traffic);
        // Points into after, which isn't changed while these pointers are in use.
        std::vector<const Table*> found;
        for (const Table& table : after)
            if (table.title == c.title)
                found.push_back(&table);
        // Two tables of one title would mean the transfer was decoded twice, and none that it
        // wasn't recognised. This has to be an ASSERT because found[0] is read below; a failure
        // ends the whole test, so later cases aren't run.
        ASSERT_EQ(found.size(), 1u) << "tables after the configuration: " << after.size();
        // Index of the expected line still being looked for. It moves on only at a match, so the
        // expected lines must appear in this order while other lines may stand between them: Port
        // 1 and Port 3 are found whether or not the table also lists Port 2.
        size_t next = 0;
        std::string shown;
        for (const std::string& line : found[0]->lines) {
            // The bound is checked first because lines may go on after the last expected one was
            // found, when c.lines[next] would be out of range.
            if (next < c.lines.size() && line == c.lines[next])
                ++next;
            // Collects the whole table for the failure message.
            shown += line + " | ";
        }
        // next equals the number of lines matched, so on a failure c.lines[next] is the first one
        // that wasn't found in its place.
        EXPECT_EQ(next, c.lines.size()) << "missing " << (next < c.lines.size() ? c.lines[next] : "") << " in "
                                        << shown;
    }
}

// Data too short for what it claims, or not of the class at all, makes no class table and
// nothing is read past the bytes there are.
TEST(SerialAudioHubDfu, ShortOrForeignDataMakesNoTable)
{
    // Like ClassCase but without expected lines, since here the title must not turn up.
    struct Refused {
        const char* name;
        const Bytes* configuration;
        std::vector<Bytes> traffic;
        const char* title; // no table of this title may appear
    };
    // Each case misses by a small margin. The notification stops at 7 bytes where its header alone
    // takes 8; the line coding has 6 of its 7 bytes; the DFU status has 5 of 6. A hub has at most
    // 255 ports, so its bitmap, with one bit more for the hub itself, fits in 32 bytes and 33 are
    // refused. Others have the right length but the wrong sender or recipient: 0xA3 asks for a
    // port's status where 0xA0 asks for the hub's, and 0x20 addresses the device instead of the
    // interface.
    const std::vector<Refused> cases = {
        { "cdc-line-coding-short", &kCdc, control({ 0x21, 0x20, 0, 0, 0, 0, 6, 0 }, { 0x80, 0x25, 0, 0, 0, 0 }),
            "Set Line Coding" },
        { "cdc-notification-short", &kCdc, endpoint_in(3, { 0xA1, 0x20, 0, 0, 0, 0, 2 }), "Serial State" },
        { "cdc-notification-not-a-request", &kCdc, endpoint_in(3, { 0x21, 0x20, 0, 0, 0, 0, 2, 0, 3, 0 }),
            "Serial State" },
        { "cdc-no-data-on-the-control-interface", &kCdc, endpoint_in(3, { 'O', 'K', '\r', '\n' }), "Serial Data In" },
        { "hub-status-short", &kHub, control({ 0xA0, 0x00, 0, 0, 0, 0, 4, 0 }, { 0x03, 0x00, 0x02 }), "Hub Status" },
        { "hub-port-status-is-not-hub-status", &kHub,
            control({ 0xA3, 0x00, 0, 0, 0x01, 0, 4, 0 }, { 0x01, 0x01, 0x01, 0x00 }), "Hub Status" },
        { "hub-bitmap-too-long", &kHub, endpoint_in(1, counting(33)), "Hub Status Change" },
        { "dfu-status-short", &kDfu, control({ 0xA1, 0x03, 0, 0, 0, 0, 6, 0 }, { 0, 0, 0, 0, 2 }), "DFU Status" },
        { "dfu-unknown-request", &kDfu, control({ 0x21, 0x07, 0, 0, 0, 0, 0, 0 }), "DFU Abort" },
        { "device-request-to-a-serial-port", &kCdc, control({ 0x20, 0x22, 0x03, 0, 0, 0, 0, 0 }),
            "Set Control Line State" },
        { "uac1-volume-short", &kUac1, control({ 0x21, 0x01, 0x00, 0x02, 0x00, 0x05, 1, 0 }, { 0x00 }),
            "Audio Set Cur Data" },
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        // The traffic may still make tables of other kinds, for example one for the request whose
        // data was refused, so only the given title is looked for.
        const std::vector<Table> after = tables_after_configuration(*c.configuration, c.traffic);
        for (const Table& table : after)
            EXPECT_NE(table.title, c.title);
    }
}

// The lines a slot held over every call after the configuration was read, joined with "; ".
std::string slot_after_configuration(
    const Bytes& configuration, const std::vector<Bytes>& traffic, const std::string& slot, bool onDemand)
{
    // Needs its own harness, because the parser's row mode is set per harness and must not change
    // halfway through a capture.
    DecoderHarness harness;
    // Set before the first packet is fed, so that the configuration read and the traffic are
    // handled in the same mode.
    harness.parser().rowsOnDemand = onDemand;
    harness.feedAll(read_configuration(configuration));
    // Marks the end of the calls made for the configuration read. As with the tables, what comes
    // after the mark is attributed to the traffic.
    const size_t before = harness.calls().size();
    harness.feedAll(traffic);
    // Another token is needed here too, or the last transaction's rows might not have been handed
    // over when the calls are read.
    harness.feedAll({ token(PID_SETUP, kAddr, 0) });
    std::string out;
    for (size_t i = before; i < harness.calls().size(); ++i) {
        // Looked up by slot name, so one helper serves both the Data View rows and the transaction
        // rows.
        const RenderedList& list = harness.calls()[i].slot(slot);
        // A call needn't fill each slot; the ones that left this slot alone add nothing to the
        // text.
        if (!list.present)
            continue;
        // The separator goes in only once there is text before it, so a single list comes back
        // unchanged.
        out += (out.empty() ? "" : "; ") + list.text();
    }
    return out;
}

// A packet's class summary stands beside its bytes in its Data View row and in its
// transaction's row, whether the rows are built while decoding or when they are read; data a
// class says nothing more of gets no summary line.
TEST(SerialAudioHubDfu, EndpointDataSummaryJoinsTheDataAndTransactionRows)
{
    // Carries both the expected line and its key, because a case that expects no summary still has
    // to say which key must be missing.
    struct Summary {
        const char* name;
        const Bytes* configuration;
        std::vector<Bytes> traffic;
        std::string line; // expected in both rows; empty: neither row holds summaryKey
        std::string summaryKey;
    };
    // The sample count is bytes divided by 4, for two channels of two bytes: 192 bytes are 48
    // samples, and 190 are 47 with 2 bytes over, shown as "47+". Before a stream start has set a
    // format the divisor is unknown and only the bytes are given. In the hub bitmap bit 0 is the
    // hub and bit n is port n, so 0x0B (bits 0, 1 and 3) reads as the hub and ports 1 and 3, and
    // 00 01 sets bit 8 for port 8.
    const std::vector<Summary> cases = {
        { "cdc-text-out", &kCdc, endpoint_out(2, { 'A', 'T', '\r', '\n', 0x01, 0x7F }), "Text=AT\\r\\n..", "Text" },
        { "cdc-text-in", &kCdc, endpoint_in(1, { 'O', 'K' }), "Text=OK", "Text" },
        { "cdc-binary-in", &kCdc, endpoint_in(1, { 0x00, 0xFF, 0x80 }), "Text=...", "Text" },
        { "cdc-serial-state", &kCdc, endpoint_in(3, { 0xA1, 0x20, 0, 0, 0, 0, 2, 0, 0x03, 0x00 }),
            "Serial State=DCD (bRxCarrier), DSR (bTxCarrier)", "Serial State" },
        { "cdc-serial-state-clear", &kCdc, endpoint_in(3, { 0xA1, 0x20, 0, 0, 0, 0, 2, 0, 0x00, 0x00 }),
            "Serial State=none", "Serial State" },
        { "cdc-network-connection-no-summary", &kCdc, endpoint_in(3, { 0xA1, 0x00, 1, 0, 0, 0, 0, 0 }), "",
            "Serial State" },
        // 16-bit stereo: 4 bytes a sample per channel.
        { "uac1-isochronous-whole-samples", &kUac1,
            joined({ control({ 0x01, 0x0B, 0x01, 0x00, 0x01, 0x00, 0, 0 }), isochronous_in(1, counting(192)) }),
            "Audio=Bytes=192 Samples=48", "Audio" },
        { "uac1-isochronous-part-left", &kUac1,
            joined({ control({ 0x01, 0x0B, 0x01, 0x00, 0x01, 0x00, 0, 0 }), isochronous_in(1, counting(190)) }),
            "Audio=Bytes=190 Samples=47+", "Audio" },
        { "uac1-isochronous-before-any-format", &kUac1, isochronous_in(1, counting(20)), "Audio=Bytes=20", "Audio" },
        { "hub-bitmap-ports", &kHub, endpoint_in(1, { 0x0B }), "Changed=Hub, Ports 1, 3", "Changed" },
        { "hub-bitmap-one-port", &kHub, endpoint_in(1, { 0x00, 0x01 }), "Changed=Port 8", "Changed" },
        { "hub-bitmap-hub-only", &kHub, endpoint_in(1, { 0x01 }), "Changed=Hub", "Changed" },
        { "hub-bitmap-nothing", &kHub, endpoint_in(1, { 0x00 }), "Changed=none", "Changed" },
    };
    for (const Summary& c : cases) {
        // Both ways of building rows must give the same summary, so each case is decoded anew in
        // either mode.
        for (const bool onDemand : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (onDemand ? ", rows on demand" : ", rows while decoding"));
            // The first slot holds the packet's own row and the second that of its transaction;
            // each is read from a separate decode.
            for (const char* slot : { "capDataValue", "transactionValue" }) {
                SCOPED_TRACE(slot);
                // Rows of several calls come back as one string, so the checks below search within
                // it and don't compare it whole.
                const std::string rows = slot_after_configuration(*c.configuration, c.traffic, slot, onDemand);
                // With no line expected, the key followed by "=" must be absent. Searching for the
                // key with its equals sign avoids a false hit on the same words used elsewhere in
                // the row.
                if (c.line.empty())
                    EXPECT_EQ(rows.find(c.summaryKey + "="), std::string::npos) << rows;
                else
                    EXPECT_NE(rows.find(c.line), std::string::npos) << rows;
            }
        }
    }
}

// What the hub and DFU decoders learned, as the Devices dock lists it under their interface:
// the device descriptor (a hub's protocol tells its TTs), the configuration, then traffic.
TEST(SerialAudioHubDfu, HubAndFirmwareUpgradeLearnTheirDeviceFromDescriptorsAndAnswers)
{
    // An 18-byte device descriptor in which only class and protocol vary. For a hub the protocol
    // is what counts: 0 is a full-speed hub, 1 a single transaction translator and 2 one per port.
    auto device = [](uint8_t classCode, uint8_t protocol) {
        return Bytes { 0x12, 0x01, 0x00, 0x02, classCode, 0x00, protocol, 0x40, 0x09, 0x12, 0x73, 0x51, 0x00, 0x01, 0,
            0, 0, 0x01 };
    };
    // The class request for the hub descriptor (type 0x29). It asks for 71 bytes and gets fewer,
    // which is normal for this request, so the decoder has to go by the bytes that came and not by
    // wLength.
    auto hub_descriptor = [](const Bytes& descriptor) {
        return control({ 0xA0, 0x06, 0x00, 0x29, 0, 0, 0x47, 0 }, descriptor);
    };
    // Adds up to the 25 bytes of wTotalLength: 9 for the configuration, 9 for the interface and 7
    // for the DFU functional descriptor. The transfer size is its last field, 40 00, or 64.
    const Bytes dfu10
        = { 9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFE, 1, 2, 0, 7, 0x21, 0x00, 0xFF, 0x00, 0x40, 0x00 };
    // The functional descriptor says 6 bytes and has 6, one short of the end of wTransferSize. The
    // attributes byte 0x0B is there, yet nothing of this descriptor may be learned.
    const Bytes dfuCut = { 9, 2, 24, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFE, 1, 2, 0, 6, 0x21, 0x0B, 0xFF, 0, 0 };
    // Unlike the earlier case types this one also brings its device descriptor, since what is
    // learned about a hub depends on it.
    struct Learned {
        const char* name;
        Bytes device;
        const Bytes* configuration;
        std::vector<Bytes> traffic;
        std::vector<std::string> lines;
    };
    // The fourth byte of a hub descriptor holds the low bits of wHubCharacteristics. Bits 0-1 give
    // power switching and bits 5-6 the think time, in steps of 8 bit times from 8 up. 0x09 is per
    // port with 8; 0x62 has bits 0-1 at 2, so no switching, and bits 5-6 at 3, so 32. The cut
    // descriptor yields no port count, and the translator line remains because it comes from the
    // device descriptor. For DFU the latest state wins: state 2 replaces the 10 reported before
    // it.
    const std::vector<Learned> cases = {
        { "hub-single-tt", device(0x09, 1), &kHub, hub_descriptor({ 9, 0x29, 4, 0x09, 0, 0x32, 0x64, 0, 0xFF }),
            { "Ports 4 downstream", "Power Switching per port", "Transaction Translator single TT",
                "TT Think Time 8 FS bit times" } },
        { "hub-multiple-tts-unswitched-slow", device(0x09, 2), &kHub,
            hub_descriptor({ 9, 0x29, 7, 0x62, 0, 0x32, 0x64, 0, 0xFF }),
            { "Ports 7 downstream", "Power Switching none", "Transaction Translator multiple TTs",
                "TT Think Time 32 FS bit times" } },
        // A full-speed hub has no TT to think: bits 5 and 6 say nothing.
        { "hub-full-speed-ganged", device(0x09, 0), &kHub, hub_descriptor({ 9, 0x29, 2, 0x60, 0, 0x32, 0x64, 0, 0xFF }),
            { "Ports 2 downstream", "Power Switching ganged", "Transaction Translator none (full-speed hub)" } },
        { "hub-descriptor-cut", device(0x09, 1), &kHub, hub_descriptor({ 4, 0x29, 4, 0x09 }),
            { "Transaction Translator single TT" } },
        { "dfu-status-then-state", device(0, 0), &kDfu,
            joined({ control({ 0xA1, 0x03, 0, 0, 0, 0, 6, 0 }, { 0x03, 0x10, 0x27, 0x00, 0x0A, 0x00 }),
                control({ 0xA1, 0x05, 0, 0, 0, 0, 1, 0 }, { 0x02 }) }),
            { "Attributes 0x0f bitCanDnload, bitCanUpload, bitManifestationTolerant, bitWillDetach",
                "Transfer Size 256 bytes", "State 2 dfuIDLE, last seen" } },
        { "dfu-error-state", device(0, 0), &kDfu,
            control({ 0xA1, 0x03, 0, 0, 0, 0, 6, 0 }, { 0x03, 0x10, 0x27, 0x00, 0x0A, 0x00 }),
            { "Attributes 0x0f bitCanDnload, bitCanUpload, bitManifestationTolerant, bitWillDetach",
                "Transfer Size 256 bytes", "State 10 dfuERROR, last seen" } },
        // DFU 1.0: no bcdDFUVersion after wTransferSize.
        { "dfu-1.0-descriptor", device(0, 0), &dfu10, {}, { "Attributes 0x00 none", "Transfer Size 64 bytes" } },
        { "dfu-descriptor-cut", device(0, 0), &dfuCut, control({ 0xA1, 0x05, 0, 0, 0, 0, 1, 0 }, { 0x09 }),
            { "State 9 dfuUPLOAD-IDLE, last seen" } },
    };
    for (const Learned& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderHarness harness;
        // Reads the device descriptor with wLength 18, its full size. It goes first, as in a real
        // enumeration, so that class and protocol are known when the configuration and the hub
        // descriptor arrive.
        harness.feedAll(control({ 0x80, 0x06, 0x00, 0x01, 0, 0, 18, 0 }, c.device));
        harness.feedAll(read_configuration(*c.configuration));
        // May be empty: the DFU 1.0 case learns its lines from the configuration alone.
        harness.feedAll(c.traffic);
        // Closes the last answer before the catalog is read; the state in that answer is part of
        // what is expected.
        harness.feedAll({ token(PID_SETUP, kAddr, 0) });
        std::vector<std::string> learned;
        for (const DeviceTreeRow& row : harness.parser().deviceCatalog->snapshot().rows()) {
            // The tree also has rows of other kinds; the lines a class decoder learned are marked
            // by this one.
            if (row.kind != DeviceTreeRow::Learned)
                continue;
            // Drops the note about the package a line came from, so that the expected text needn't
            // know packet numbering. When the note is missing, find returns npos and the whole
            // text is kept.
            const std::string text = row.text.substr(0, row.text.find(" (package "));
            // Strips the indentation that places the row in the tree. A row of nothing but spaces
            // would make substr throw, so a learned row must have text.
            learned.push_back(text.substr(text.find_first_not_of(' ')));
        }
        // Compares the full list, so an extra line fails as much as a missing one. That is what
        // shows the cut descriptors taught nothing more.
        EXPECT_EQ(learned, c.lines);
    }
}

// A class descriptor cut short by the configuration's end (a feature unit of 10 bytes with 3
// left) teaches the audio decoder nothing: the entity stays unnamed and its value unread.
TEST(SerialAudioHubDfu, AudioLearnsOnlyFromWholeDescriptors)
{
    // wTotalLength is 21, which is 9 + 9 + 3: the last descriptor declares 10 bytes (0x0A) but
    // only its length, type and subtype are there. The unit's ID would be the next byte.
    const Bytes cut = { 9, 2, 21, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 1, 1, 0, 0, 0x0A, 0x24, 0x06 };
    // The same configuration with the unit complete, 28 bytes in all. The byte after the subtype
    // gives the unit ID 2, which is the entity asked for below.
    const Bytes whole = { 9, 2, 28, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 1, 1, 0, 0, 0x0A, 0x24, 0x06, 0x02, 0x01, 0x01,
        0x03, 0x00, 0x00, 0x00 };
    // Both run the same request and answer, so a difference in the result can only come from the
    // descriptor.
    for (const Bytes* configuration : { &cut, &whole }) {
        // The address tells the two apart here and in the checks below, so the loop must go over
        // pointers to these two vectors and not over copies.
        SCOPED_TRACE(configuration == &cut ? "cut" : "whole");
        // Reads the current mute setting: wValue 0x0100 is selector 1 on channel 0, and wIndex
        // 0x0200 is entity 2 on interface 0. The answer is one byte, 1.
        const std::vector<Table> after
            = tables_after_configuration(*configuration, control({ 0xA1, 0x81, 0x00, 0x01, 0x00, 0x02, 1, 0 }, { 1 }));
        int requests = 0;
        int values = 0;
        for (const Table& table : after) {
            if (table.title == "Audio Get Cur") {
                ++requests;
                // The entity's number comes from wIndex, so it is shown even when no descriptor
                // has explained it.
                EXPECT_EQ(value_of(table, "Entity"), "2");
                // The name beside the number needs the descriptor; searching for the complete line
                // tests number and name together.
                const bool named
                    = std::find(table.lines.begin(), table.lines.end(), "Entity=2=Feature Unit") != table.lines.end();
                EXPECT_EQ(named, configuration == &whole);
            }
            // The selector alone doesn't say what the answer means, because selector 1 is mute on
            // a feature unit but copy protect on a terminal. Without the entity's kind there must
            // be no Mute value.
            values += table.title == "Audio Get Cur Data" && value_of(table, "Mute") == "1" ? 1 : 0;
        }
        // Guards the checks inside the loop, which would pass unseen if the request had made no
        // table.
        EXPECT_EQ(requests, 1);
        EXPECT_EQ(values, configuration == &whole ? 1 : 0);
    }
}

// ---- the simulated class devices against tshark ----

struct Decoded {
    // The simulated packets, kept because the same list goes both to the decoder and into the
    // capture file, so the two readings rest on identical bytes.
    std::vector<TimedPacket> packets;
    // What our decoder made of the packets, in decoding order; the comparisons with tshark depend
    // on that order.
    std::vector<Table> tables;
    // Path of the capture file handed to tshark on a command line, where the callers put it in
    // single quotes.
    std::string pcap;
};

// The harness comes from the caller because the capture is written in its directory and has to be
// there for the tshark runs that follow. The file name holds the scenario but not the speed, so
// callers use a new harness for each speed.
Decoded decode_scenario(Scenario scenario, Speed speed, size_t count, DecoderHarness& harness)
{
    Decoded out;
    out.packets = simulated(scenario, speed, 5, count);
    decode_all(harness, out.packets);
    out.tables = tables_of(harness);
    out.pcap = harness.dir() + "/" + scenario_name(scenario) + ".pcap";
    write_pcap(out.pcap, out.packets);
    return out;
}

// Splits one line of tshark's comma-separated output. An empty field in the middle is kept as an
// empty string, but one after the last comma is lost: "0x22,3,," gives three fields, not four.
// Callers therefore resize the result before indexing it.
std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> f;
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, ','))
        f.push_back(part);
    return f;
}

// Every CDC request and notification tshark finds is one of our tables, in the same order,
// with the same request code, value, and serial state.
TEST(SerialAudioHubDfu, SimulatedSerialPortMatchesTshark)
{
    // These comparisons need an outside program, so without it the test counts as skipped and not
    // as failed.
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    for (const Speed speed : { Speed::Full, Speed::High }) {
        SCOPED_TRACE(speed == Speed::Full ? "full speed" : "high speed");
        // Declared inside the loop so that the second speed starts with no device known from the
        // first.
        DecoderHarness harness;
        const Decoded d = decode_scenario(Scenario::Cdc, speed, 20000, harness);
        // Both sides are turned into short strings of the same form, and the two lists are
        // compared once at the end. That checks order and completeness along with the values.
        std::vector<std::string> expected;
        for (const std::string& line : run_lines("tshark -r '" + d.pcap
                 + "' -Y 'usbcom.control.request_code || usbcom.interrupt.notification_code' -T fields -E separator=,"
                   " -e usbcom.control.request_code -e usbcom.control.value -e usbcom.interrupt.notification_code"
                   " -e usbcom.interrupt.payload 2>/dev/null")) {
            std::vector<std::string> f = fields_of(line);
            // Restores the trailing fields that the split dropped, so f[1] to f[3] can be read for
            // each line.
            f.resize(4);
            // A request has a request code; a line without one passed the filter through its
            // notification code.
            if (!f[0].empty()) {
                const unsigned value = static_cast<unsigned>(std::stoul(f[1]));
                if (f[0] == "0x22")
                    expected.push_back("lines " + std::to_string(value & 1) + " " + std::to_string((value >> 1) & 1));
                else if (f[0] == "0x23")
                    expected.push_back("break " + std::to_string(value));
                else
                    expected.push_back("coding " + f[0]);
            } else {
                // The payload from wValue on: the serial state is its last two bytes.
                const std::string& p = f[3];
                // The state is little-endian and each byte is two hex digits, so the last pair
                // goes in front: a payload ending in 0300 becomes "0003". The payload needs at
                // least four digits, or the offsets would wrap and substr would throw.
                const unsigned state = static_cast<unsigned>(
                    std::stoul(p.substr(p.size() - 2, 2) + p.substr(p.size() - 4, 2), nullptr, 16));
                char buf[32];
                // Four hex digits with a 0x prefix, the form in which our State field shows it.
                std::snprintf(buf, sizeof buf, "state %s 0x%04x", f[2].c_str(), state);
                expected.push_back(buf);
            }
        }
        // Filled in table order, with the same words as the expected list.
        std::vector<std::string> ours;
        // Data packets aren't in tshark's filtered list, so they are counted apart and stay out of
        // the comparison.
        int texts = 0;
        for (const Table& t : d.tables) {
            // For line coding only the request code is compared; the rate and framing are covered
            // by the synthetic cases above.
            if (t.title == "Set Control Line State")
                ours.push_back("lines " + value_of(t, "DTR") + " " + value_of(t, "RTS"));
            else if (t.title == "Send Break")
                ours.push_back("break " + value_of(t, "Duration"));
            else if (t.title == "Set Line Coding")
                ours.push_back("coding 0x20");
            else if (t.title == "Get Line Coding")
                ours.push_back("coding 0x21");
            else if (t.title == "Serial State")
                ours.push_back("state " + value_of(t, "Notification") + " " + value_of(t, "State"));
            else if (t.title == "Serial Data Out" || t.title == "Serial Data In")
                texts += value_of(t, "Text").empty() ? 0 : 1;
        }
        // Two empty lists would be equal, so a filter that matches nothing, or a tshark that fails
        // with its errors discarded, has to be caught here.
        ASSERT_GT(expected.size(), 20u);
        EXPECT_EQ(ours, expected);
        // Shows that the run carried real serial text and not just control traffic.
        EXPECT_GT(texts, 100);
    }
}

// DFU: every command tshark finds with its block number and length, every status answer with
// its status, state and poll timeout. tshark knows the DFU device only by its product ID.
TEST(SerialAudioHubDfu, SimulatedFirmwareUpgradeMatchesTshark)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    for (const Speed speed : { Speed::Full, Speed::High }) {
        SCOPED_TRACE(speed == Speed::Full ? "full speed" : "high speed");
        DecoderHarness harness;
        const Decoded d = decode_scenario(Scenario::Dfu, speed, 20000, harness);
        std::vector<std::string> expected;
        for (const std::string& line : run_lines("tshark -r '" + d.pcap
                 + "' -d usb.product==0x12095178,usbdfu -d usb.product==0x12095179,usbdfu -Y usbdfu -T fields"
                   " -E separator=, -e usbdfu.command -e usbdfu.block_number -e usbdfu.length -e usbdfu.timeout"
                   " -e usbdfu.status -e usbdfu.state -e usbdfu.poll_timeout 2>/dev/null")) {
            std::vector<std::string> f = fields_of(line);
            // Seven fields are asked for, and most lines fill only some of them.
            f.resize(7);
            // Lines with a command are requests; the others are answers, told apart by which
            // fields they fill.
            if (!f[0].empty()) {
                const int command = std::stoi(f[0]);
                // Request codes 0, 1 and 2 are detach, dnload and upload, which carry a timeout or
                // a block number and length worth comparing. The rest are compared by code alone.
                if (command == 0)
                    expected.push_back("detach " + f[3]);
                else if (command == 1 || command == 2)
                    expected.push_back(std::string(command == 1 ? "dnload " : "upload ") + f[1] + " " + f[2]);
                else
                    expected.push_back("command " + f[0]);
            } else if (!f[6].empty()) {
                // This branch must come before the one for a bare state, because a status answer
                // holds a state as well; the poll timeout marks it out. The status is parsed as
                // hex and written in decimal, the way our table shows it.
                expected.push_back("status " + std::to_string(std::stoul(f[4], nullptr, 16)) + " " + f[5] + " " + f[6]);
            } else if (!f[5].empty()) {
                // The one-byte answer to a state request, which has neither status nor timeout.
                expected.push_back("state " + f[5]);
            }
        }
        // Titles of the requests that have no parameters to compare, with the DFU request code
        // each stands for. "DFU Get Status" is the request and "DFU Status" the answer to it; the
        // loop below treats them separately.
        const std::map<std::string, std::string> commands
            = { { "DFU Get Status", "3" }, { "DFU Clr Status", "4" }, { "DFU Get State", "5" }, { "DFU Abort", "6" } };
        std::vector<std::string> ours;
        for (const Table& t : d.tables) {
            // Tables with other titles, such as "DFU Upload Data", match no branch and are left
            // out, since the expected list has no entry for them.
            if (t.title == "DFU Detach")
                ours.push_back("detach " + value_of(t, "Timeout"));
            else if (t.title == "DFU Dnload" || t.title == "DFU Upload")
                ours.push_back(std::string(t.title == "DFU Dnload" ? "dnload " : "upload ")
                    + value_of(t, "Block Number") + " " + value_of(t, "Length"));
            else if (commands.count(t.title))
                ours.push_back("command " + commands.at(t.title));
            else if (t.title == "DFU Status")
                ours.push_back(
                    "status " + value_of(t, "Status") + " " + value_of(t, "State") + " " + value_of(t, "Poll Timeout"));
            else if (t.title == "DFU State")
                ours.push_back("state " + value_of(t, "State"));
        }
        // Keeps an empty or failed tshark run from passing as a match.
        ASSERT_GT(expected.size(), 50u);
        EXPECT_EQ(ours, expected);
    }
}

// Hub: every hub request tshark finds, with its port and feature selector, in order; TT
// requests with their TT port; every port status answer. CLEAR_TT_BUFFER's wValue is read by
// USB 2.0 chapter 11.24.2.3 (bits 0-3 endpoint, 4-10 address), which tshark 4.0 reads as two
// bytes: our address and endpoint are checked against the simulator's request instead.
TEST(SerialAudioHubDfu, SimulatedHubMatchesTshark)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    for (const Speed speed : { Speed::Full, Speed::High }) {
        SCOPED_TRACE(speed == Speed::Full ? "full speed" : "high speed");
        DecoderHarness harness;
        // Runs longer than the serial and DFU scenarios, with 60000 as the count.
        const Decoded d = decode_scenario(Scenario::Hub, speed, 60000, harness);
        std::vector<std::string> expected;
        for (const std::string& line : run_lines("tshark -r '" + d.pcap
                 + "' -Y 'usbhub.setup.bRequest || usbhub.status.port' -T fields -E separator=,"
                   " -e usbhub.setup.bRequest -e usbhub.setup.TT_Port -e usbhub.setup.HubFeatureSelector"
                   " -e usb.bmRequestType -e usbhub.status.port 2>/dev/null")) {
            std::vector<std::string> f = fields_of(line);
            f.resize(5);
            // A line without a request code passed the filter by its port status field and is the
            // answer to a port status request.
            if (f[0].empty()) {
                expected.push_back("port status " + f[4]);
                continue;
            }
            // Parsed as hex and written in decimal below, so "0x0a" becomes "tt 10", the number
            // used in the map of titles.
            const int request = std::stoi(f[0], nullptr, 16);
            // The four TT requests have the codes 8 to 11. They are tested first because they are
            // recognised by code alone, whatever their request type. Requests to a port match none
            // of these branches and add nothing; for ports it is the status answers that are
            // compared.
            if (request >= 0x08 && request <= 0x0B)
                expected.push_back("tt " + std::to_string(request) + " " + f[1]);
            else if (f[3] == "0xa0" && request == 0)
                expected.push_back("hub status");
            else if (f[3] == "0x20")
                expected.push_back("hub feature " + std::to_string(request) + " " + f[2]);
        }
        // The same four codes by table title, so both lists use the same numbers.
        const std::map<std::string, int> tt
            = { { "Clear TT Buffer", 8 }, { "Reset TT", 9 }, { "Get TT State", 10 }, { "Stop TT", 11 } };
        std::vector<std::string> ours;
        int bitmaps = 0;
        for (const Table& t : d.tables) {
            if (tt.count(t.title)) {
                ours.push_back("tt " + std::to_string(tt.at(t.title)) + " " + value_of(t, "TT Port"));
                // These fields aren't part of the compared string. The simulator's request is for
                // endpoint 1 of device 2, interrupt IN, and each such table has to say so; a
                // change to that request in the simulator must be repeated here.
                if (t.title == "Clear TT Buffer") {
                    EXPECT_EQ(value_of(t, "Device Address"), "2");
                    EXPECT_EQ(value_of(t, "Endpoint Number"), "1");
                    EXPECT_EQ(value_of(t, "Endpoint Type"), "3");
                    EXPECT_EQ(value_of(t, "Direction"), "1");
                }
            } else if (t.title == "Hub Status") {
                ours.push_back("hub status");
            } else if (t.title == "Hub Clear Feature" || t.title == "Hub Set Feature") {
                // CLEAR_FEATURE is request 1 and SET_FEATURE is 3, which are the codes the
                // expected list holds.
                ours.push_back(std::string("hub feature ") + (t.title == "Hub Clear Feature" ? "1 " : "3 ")
                    + value_of(t, "Feature Selector"));
            } else if (t.title.size() > 12 && t.title.compare(0, 5, "Port ") == 0
                && t.title.compare(t.title.size() - 7, 7, " Status") == 0) {
                // Reached for titles such as "Port 3 Status". "Port " and " Status" take 12
                // characters, so asking for more than 12 leaves room for a port number and also
                // keeps size() - 7 from wrapping on short titles.
                ours.push_back("port status " + value_of(t, "wPortStatus"));
            } else if (t.title == "Hub Status Change") {
                // Status-change packets aren't among the requests tshark's filter finds; they are
                // counted here and checked against the raw packets below.
                ++bitmaps;
            }
        }
        ASSERT_GT(expected.size(), 20u);
        EXPECT_EQ(ours, expected);
        // Every bitmap the hub sent is one table: count the 1-byte IN data packets of endpoint 1.
        const std::vector<std::string> sent = run_lines("tshark -r '" + d.pcap
            + "' -Y 'usbll.src == \"1.1\" && usbll.data && usbll.crc16.status == 1' -T fields -e usbll.data "
              "2>/dev/null");
        // A bitmap that was dropped or decoded twice would show as a difference in these counts.
        EXPECT_EQ(bitmaps, static_cast<int>(sent.size()));
        EXPECT_GT(bitmaps, 5);
        // Only a high-speed hub has a transaction translator to be asked about.
        EXPECT_EQ(std::count(ours.begin(), ours.end(), "tt 8 1") > 0, speed == Speed::High);
    }
}

// The class requests tshark's USB layer shows (tshark 4.0 decodes no audio request) as
// "bRequest selector channel entity|ep N"; *interfaceChanges counts the SET_INTERFACEs.
std::vector<std::string> tshark_class_requests(const std::string& pcap, int* interfaceChanges)
{
    std::vector<std::string> expected;
    *interfaceChanges = 0;
    // Filters on bmRequestType, which standard requests have too, so the loop below sorts out the
    // class requests itself.
    for (const std::string& line : run_lines("tshark -r '" + pcap
             + "' -Y 'usb.bmRequestType' -T fields -E separator=, -e usb.bmRequestType -e usb.setup.bRequest"
               " -e usb.setup.wValue -e usb.setup.wIndex 2>/dev/null")) {
        std::vector<std::string> f = fields_of(line);
        f.resize(4);
        const unsigned type = static_cast<unsigned>(std::stoul(f[0], nullptr, 16));
        // Type 0x01 with request 11 is the standard SET_INTERFACE. It is counted and not listed,
        // because our side shows it as a stream start or stop and not as a request table.
        if (type == 0x01 && f[1] == "11") {
            ++*interfaceChanges;
            continue;
        }
        // Bits 5-6 of bmRequestType give the kind of request, and 1 means class; 0xA1 and 0x22
        // pass while 0x80, a standard read, is dropped.
        if (((type >> 5) & 3) != 1)
            continue;
        // Base 0 lets stoul go by the prefix, so the number is read correctly in hex or in
        // decimal.
        const unsigned value = static_cast<unsigned>(std::stoul(f[2], nullptr, 0));
        const unsigned index = static_cast<unsigned>(std::stoul(f[3], nullptr, 0));
        char buf[64];
        // A volume request 0x01 with wValue 0x0201 and wIndex 0x0500 becomes "1 2 1 entity 5". For
        // an endpoint, recipient 2, the low byte of wIndex counts instead: 0x0081 gives "ep 129".
        // The longest possible text is well within the 64 bytes.
        std::snprintf(buf, sizeof buf, "%u %u %u %s %u", static_cast<unsigned>(std::stoul(f[1])), value >> 8,
            value & 0xFF, (type & 0x1F) == 2 ? "ep" : "entity", (type & 0x1F) == 2 ? index & 0xFF : index >> 8);
        expected.push_back(buf);
    }
    return expected;
}

// Our audio request tables in the same form.
std::vector<std::string> audio_requests(const std::vector<Table>& tables)
{
    std::vector<std::string> ours;
    for (const Table& t : tables) {
        // A table counts as a request only when it shows a Control Selector, which sets requests
        // apart from the other audio tables.
        if (t.title.compare(0, 6, "Audio ") != 0 || value_of(t, "Control Selector").empty())
            continue;
        // A request goes either to an endpoint or to an entity, and the field that is present says
        // which.
        const bool endpoint = !value_of(t, "Endpoint").empty();
        // The endpoint is shown in hex, so 0x81 is converted to 129 to match the decimal text
        // built from tshark's output.
        const std::string where = endpoint ? "ep " + std::to_string(std::stoul(value_of(t, "Endpoint"), nullptr, 16))
                                           : "entity " + value_of(t, "Entity");
        // The request code is shown in hex too: "0x81" becomes 129. Selector and channel are
        // already decimal and go in as they are.
        ours.push_back(std::to_string(std::stoul(value_of(t, "Request"), nullptr, 16)) + " "
            + value_of(t, "Control Selector") + " " + value_of(t, "Channel") + " " + where);
    }
    return ours;
}

// Returns int so that sums of counts compare with the interface change counter without mixing
// signed and unsigned.
int count_titled(const std::vector<Table>& tables, const std::string& title)
{
    return static_cast<int>(titled(tables, title).size());
}

// Audio 1.0 at full speed and 2.0 at high speed: every class request tshark's USB layer shows
// is one of our request tables with the same request code, control selector (high byte of
// wValue), channel (low byte) and entity or endpoint; every SET_INTERFACE of a streaming
// interface is a stream start or stop; every isochronous packet on the streaming endpoints is
// a data table with its byte count.
TEST(SerialAudioHubDfu, SimulatedAudioMatchesTshark)
{
    if (!have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    for (const Speed speed : { Speed::Full, Speed::High }) {
        SCOPED_TRACE(speed == Speed::Full ? "audio 1.0 at full speed" : "audio 2.0 at high speed");
        DecoderHarness harness;
        // The speed also selects the audio version under test. The high-speed run is given the
        // larger count.
        const Decoded d = decode_scenario(Scenario::Uac, speed, speed == Speed::Full ? 40000 : 60000, harness);
        int interfaceChanges = 0;
        const std::vector<std::string> expected = tshark_class_requests(d.pcap, &interfaceChanges);
        // Sums the bytes of both directions, IN and OUT, as the tshark filter below also takes
        // both endpoints.
        long inBytes = 0;
        int dataTables = 0;
        for (const Table& t : d.tables) {
            if (t.title == "Audio Data In" || t.title == "Audio Data Out") {
                ++dataTables;
                inBytes += std::stol(value_of(t, "Bytes"));
                // 48 samples per channel in each packet is 192 bytes at 4 bytes a sample, the same
                // arithmetic as in the synthetic stereo case.
                EXPECT_EQ(value_of(t, "Samples"), "48");
            }
        }
        ASSERT_GT(expected.size(), 5u);
        EXPECT_EQ(audio_requests(d.tables), expected);
        const int stops = count_titled(d.tables, "Audio Stream Stop");
        // A SET_INTERFACE that made no stream table, or made two, would break this sum.
        EXPECT_EQ(count_titled(d.tables, "Audio Stream Start") + stops, interfaceChanges);
        // Makes sure the scenario really stops a stream, so that the sum above covers both kinds.
        EXPECT_GT(stops, 0);
        // Isochronous data packets of the device's endpoints 1 (IN) and 2 (OUT).
        const std::vector<std::string> sent = run_lines("tshark -r '" + d.pcap
            + "' -Y '(usbll.src == \"1.1\" || usbll.dst == \"1.2\") && usbll.data && usbll.crc16.status == 1'"
              " -T fields -e usbll.data 2>/dev/null");
        // tshark prints payloads as hex, two digits a byte, so half the string length is the
        // packet's size.
        long bytes = 0;
        for (const std::string& hex : sent)
            bytes += static_cast<long>(hex.size() / 2);
        // Count and byte total are checked separately: a missing packet changes the count, while a
        // wrong length in a table shows only in the total.
        EXPECT_EQ(dataTables, static_cast<int>(sent.size()));
        EXPECT_EQ(inBytes, bytes);
        EXPECT_GT(dataTables, 100);
    }
}

// A real audio 2.0 device's control requests (clock source rates, feature unit volume per
// channel) are all ours, as tshark's USB layer shows them.
TEST(SerialAudioHubDfu, RealAudioDeviceRequestsMatchTshark)
{
    // A recorded capture, so here the requests and their order come from real hardware and not
    // from our own simulator.
    const std::string path = capture_fixture("iso-unambiguous.pcap");
    DecoderHarness harness;
    std::string why;
    // Fills why when the comparison can't be made on this machine, and that text becomes the
    // reason for skipping.
    if (!decode_for_tshark(path, harness, why))
        GTEST_SKIP() << why;
    const std::vector<Table> tables = tables_of(harness);
    int interfaceChanges = 0;
    const std::vector<std::string> expected = tshark_class_requests(path, &interfaceChanges);
    // Keeps the equality below from being met by two empty lists.
    ASSERT_GT(expected.size(), 20u);
    EXPECT_EQ(audio_requests(tables), expected);
    // Uses the same rule as the simulated run: each interface change tshark sees is one start or
    // one stop of ours.
    EXPECT_EQ(count_titled(tables, "Audio Stream Start") + count_titled(tables, "Audio Stream Stop"), interfaceChanges);
}

} // namespace

namespace
{

// Random requests, data stages, endpoint packets and class descriptors of every length up to
// 70 bytes, handed straight to each decoder: a decoder that says it filled a table gave it a
// title and named every field, and none reads outside what it was given (the sanitizer build
// runs this too).
TEST(SerialAudioHubDfu, RandomTrafficGivesTitledTablesOnly)
{
    // One entry for each decoder and variant: CDC control and data, audio control and streaming in
    // versions 1.0 and 2.0 (protocol 0x20), hub, and DFU mode.
    const ClassCodes codes[]
        = { { 1, 0x02, 0x02, 0x01 }, { 1, 0x0A, 0x00, 0x00 }, { 1, 0x01, 0x01, 0x00 }, { 1, 0x01, 0x02, 0x00 },
              { 1, 0x01, 0x01, 0x20 }, { 1, 0x01, 0x02, 0x20 }, { 1, 0x09, 0x00, 0x00 }, { 1, 0xFE, 0x01, 0x02 } };
    // A fixed start value makes each run produce the same bytes, so a failure can be repeated from
    // its round number. It must not be zero, because shifts and XORs would then give zero for
    // ever.
    uint64_t state = 0x9E3779B97F4A7C15u;
    // A xorshift generator, which needs no library and doesn't depend on the platform's random
    // functions. It is shared by all decoders, so adding one to the list changes the data seen by
    // those after it.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state);
    };
    int tables = 0;
    for (const ClassCodes& c : codes) {
        SCOPED_TRACE(std::to_string(c.classCode) + "/" + std::to_string(c.subClass) + "/" + std::to_string(c.protocol));
        // Holds only the class codes; the decoder starts without any descriptor.
        ClassContext context;
        context.codes = c;
        // One decoder lives through all 3000 rounds, so what it learned from earlier random
        // descriptors is still in force when later traffic arrives.
        std::unique_ptr<ClassDecoder> decoder = make_class_decoder(context);
        // An ASSERT, since the pointer is used in the loop below.
        ASSERT_NE(decoder, nullptr);
        for (int round = 0; round < 3000; ++round) {
            // Exactly n bytes on the heap, so that a read past them is the sanitizer's to see.
            const int n = 1 + static_cast<int>(next() % 70);
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<size_t>(n)]);
            for (int i = 0; i < n; ++i)
                bytes[i] = static_cast<unsigned char>(next());
            // Descriptors look like class-specific interface descriptors half the time.
            if (round % 2 == 0 && n >= 3) {
                // The length byte equals the size of the buffer, so the descriptor passes a length
                // check and the decoder goes on to read its fields. 0x24 is the class-specific
                // interface type. In the other rounds both bytes stay random.
                bytes[0] = static_cast<unsigned char>(n);
                bytes[1] = 0x24;
            }
            // Comes before the requests so that they may meet entities and formats this descriptor
            // has just introduced.
            decoder->classDescriptor(static_cast<uint8_t>(next() % 20), bytes.get(), n);
            SetupDataPackage r {};
            // The type bits are fixed to class, while the mask 0x83 lets the direction and the
            // recipient, from 0 to 3, vary.
            r.bmRequestType = static_cast<uint8_t>(0x20 | (next() & 0x83));
            // Three times out of four the code is kept below 0x24, which covers the requests of
            // these classes, so that enough of them are recognised; otherwise it may be any byte.
            r.bRequest = static_cast<uint8_t>(next() % 4 == 0 ? next() : next() % 0x24);
            r.wValue = static_cast<uint16_t>(next());
            r.wIndex = static_cast<uint16_t>(next());
            // Agrees with the bytes handed to controlData, so the request and its data stage have
            // the same length.
            r.wLength = static_cast<uint16_t>(n);
            // New tables each round, so that a title left from an earlier one can't hide a missing
            // one.
            ClassTable a, b, e, s;
            // The calls in a braced list run from left to right, so the order is fixed: the
            // request, its data, an endpoint packet, then an interface selection. The mask 0x8F
            // makes an endpoint address out of the random byte, with the direction in bit 7 and
            // the number in bits 0-3.
            const bool filled[4] = { decoder->request(r, a), decoder->controlData(r, bytes.get(), n, b),
                decoder->endpointData(static_cast<uint8_t>(next() & 0x8F), bytes.get(), n, e),
                decoder->interfaceSelected(r, s) };
            // In the same order as the calls above, since k indexes both arrays.
            const ClassTable* made[4] = { &a, &b, &e, &s };
            for (int k = 0; k < 4; ++k) {
                // A decoder may refuse random input; a table it didn't claim to have filled isn't
                // checked.
                if (!filled[k])
                    continue;
                ++tables;
                EXPECT_FALSE(made[k]->title.empty()) << "call " << k << " round " << round;
                for (const ClassField& field : made[k]->fields)
                    EXPECT_FALSE(field.key.empty()) << made[k]->title;
            }
        }
    }
    // Of 8 decoders, 3000 rounds and 4 calls, 96000 in all, more than 10000 must fill a table.
    // Without this the test would pass if the decoders refused nearly everything.
    EXPECT_GT(tables, 10000);
}

} // namespace
