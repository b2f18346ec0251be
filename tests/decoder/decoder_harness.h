// SPDX-License-Identifier: BSD-3-Clause
// Test harness for the decoder: builds USB packets with valid CRCs, feeds them through
// dataParse::PackageParse exactly as the dispatcher does (again while 0x80 is set), takes
// every filled row slot and the Enumeration View chain after each call, and renders them through
// the real record path (compose_row_record, for_each_record_line, conv_kv_data) to text.
//
// Rules of use:
// - A DecoderHarness owns a TempCwd and the decoder it constructs inside it, so the
//   decoder's data/capusbdata.tavlo lands in a directory of its own.
// - One harness per test, on the test's thread; LogCapture replaces the process's Qt message
//   handler while it lives, so only one may exist at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/dataparse.h"
#include "tests/support/temp_cwd.h"

using Bytes = std::vector<unsigned char>;

struct TimedPacket {
    Bytes bytes;
    uint64_t timestamp;
};

// ---- packet builders (valid CRCs) ----
namespace usbpkt
{
// SETUP, IN, OUT or PING to addr/ep with its CRC5.
Bytes token(unsigned char pid, unsigned addr, unsigned ep);
// An SOF of an 11-bit frame number.
Bytes sof(unsigned frame);
// A SPLIT token: hub address, SC, port, S, E/U, ET and a CRC5 field (not checked).
Bytes split(unsigned hub, bool complete, unsigned port, unsigned s, unsigned eu, unsigned et, unsigned crc5 = 0);
// A data packet: PID, payload, CRC16 of the payload.
Bytes data(unsigned char pid, const Bytes& payload);
Bytes handshake(unsigned char pid);
// n bytes counting up from first (wrapping at 256).
Bytes counting(int n, unsigned char first = 0);
} // namespace usbpkt

// An endpoint as a descriptor walk registers it: transfer type (0 control .. 3 interrupt),
// address, endpoint number, direction (8 IN, 0 OUT) and wMaxPacketSize.
inline PointInfo endpoint_info(uint8_t type, uint8_t addr, uint8_t ep, uint8_t dir, uint32_t maxPacket)
{
    PointInfo info;
    info.transferType = type;
    info.addr = addr;
    info.ep = ep;
    info.dir = dir;
    info.maxPacket = maxPacket;
    return info;
}

// ---- rendered rows ----
struct RenderedField {
    std::string text;
    std::string bgdColor; // "#rrggbb" or empty
    std::string color;
    uint8_t type = 0;
    uint8_t colorIndex = 0; // text colour index as stored
    uint8_t bgdColorIndex = 0; // background colour index as stored
};

struct RenderedLine {
    std::vector<RenderedField> fields; // key, value (and desc in the Enumeration View)
    const RenderedField& key() const { return fields.at(0); }
    const RenderedField& value() const { return fields.at(1); }
    const RenderedField& desc() const { return fields.at(2); }
    // "key=value", or "key=value=desc" for a triple.
    std::string text() const;
};

struct RenderedList {
    bool present = false; // the slot held a list
    bool isRecord = false; // the record builder produced a valid record
    std::vector<RenderedLine> lines;
    // Lines' texts joined with "; "; "(none)" when absent, "(not a record)" when it did not fit.
    std::string text() const;
    // The first line whose key text is key, or null.
    const RenderedLine* find(const std::string& key) const;
    // Value text of the first line keyed key, or "(missing key)".
    std::string value(const std::string& key) const;
};

// One Enumeration View table: its title line(s) and its table lines (triples).
struct RenderedTable {
    RenderedList title;
    RenderedList table;
};

struct DecodeCall {
    int result = 0;
    uint32_t rowAttr = 0;
    std::vector<std::pair<std::string, RenderedList>> lists; // the slots that were set
    std::vector<RenderedTable> tables;
    // The rendered slot, or an absent list.
    const RenderedList& slot(const std::string& name) const;
    bool has(const std::string& name) const { return slot(name).present; }
};

// Renders a list (consumed) through the record path as the info section of a row whose
// value section is empty; fieldsPerLine 2 for pairs, 3 for the Enumeration View's triples.
RenderedList render_list(kvLinkedList* list, int fieldsPerLine = 2);

class DecoderHarness
{
public:
    DecoderHarness();
    ~DecoderHarness();
    DecoderHarness(const DecoderHarness&) = delete;
    DecoderHarness& operator=(const DecoderHarness&) = delete;

    dataParse& parser() { return *m_parser; }
    const std::string& dir() const { return m_cwd.path(); }

    // Feeds one packet as the dispatcher does and returns every call it took.
    std::vector<DecodeCall> feed(const Bytes& packet, uint64_t timestamp);
    std::vector<DecodeCall> feed(const TimedPacket& packet) { return feed(packet.bytes, packet.timestamp); }
    // Feeds packets with timestamps 1000, 2000, ... (continuing after the last one fed).
    std::vector<DecodeCall> feedAll(const std::vector<Bytes>& packets);
    // Drains the held-back packets with PackageParseEnd, as the end of a replay does.
    std::vector<DecodeCall> finish();

    // Every call so far, and their result codes.
    const std::vector<DecodeCall>& calls() const { return m_calls; }
    std::vector<int> results() const;
    // Every call so far whose slot name was set, in order.
    std::vector<const DecodeCall*> callsWith(const std::string& slot) const;
    // When false, the slots are taken and released without rendering (long streams).
    void setRendering(bool on) { m_render = on; }

private:
    DecodeCall collect(int result);

    TempCwd m_cwd;
    std::unique_ptr<dataParse> m_parser;
    std::vector<DecodeCall> m_calls;
    uint64_t m_nextTimestamp = 1000;
    bool m_render = true;
};

// Captures the Qt debug and warning lines while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<std::string>& lines() const;
    // Number of lines beginning with prefix.
    int count(const std::string& prefix) const;
};

// Reads the packets of a pcap or pcapng capture of link type 288 (USB 2.0 packets) with
// their timestamps in nanoseconds. False with *error set when the file cannot be read.
bool read_usb_capture(const std::string& path, std::vector<TimedPacket>* packets, std::string* error);
