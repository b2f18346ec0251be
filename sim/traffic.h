// SPDX-License-Identifier: BSD-3-Clause
// Simulated USB 2.0 bus traffic: a generator that produces, packet by packet and in bus order,
// what a capture device in front of a real cable would see at low, full or high speed, for
// usb_sniffer to frame into the capture pipe and for tests and benchmarks to use directly.
//
// Rules of use:
// - A TrafficGenerator is a plain single-threaded object; use one per thread.
// - Output depends only on (scenario, speed, seed): the same triple always yields the same
//   packets with the same timestamps. The enum scenario ignores the seed altogether.
// - Timestamps are nanoseconds from the start of the run, taken at the start of each packet's
//   SYNC field; they never decrease.
// - No Qt, no I/O: the generator only fills the SimEvent it is handed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class Speed { Low, Full, High };

// Which devices are on the cable and what they do; see sim/devices.h for the devices.
enum class Scenario {
    Mixed, // everything below at once (a hub, a mouse and a storage device; the mouse alone at low speed)
    Enum, // one device attaches and is enumerated, then only SOFs; fixed, seed-independent
    Mouse, // a HID mouse: enumeration, then interrupt polling, mostly NAKed
    Storage, // a bulk-only mass storage device: enumeration, then SCSI reads and writes
    Noise, // mixed traffic plus damaged CRCs, unknown PIDs, wrong lengths, stray handshakes, framing damage
    Stress, // the devices enumerate, then the bus is filled with short transactions and few SOFs
    Flood, // hostile: IN, DATA0 of the largest size (4,096 bytes), ACK, over and over
    Babble, // hostile: one IN token, then DATA0 packets for ever, never a handshake
    Audio, // mixed (full and high speed) plus an audio device streaming isochronous IN and OUT
    // One class device alone on the cable (sim/class_devices.h); full and high speed.
    Cdc, // a CDC ACM serial port: line coding, control lines, break, serial state, text both ways
    Uac, // an audio device, class 1.0 at full speed and 2.0 at high speed, streaming both ways
    Hub, // a hub whose ports come and go, with its own status and, at high speed, TT requests
    Dfu, // a firmware upgrade: detach, DFU mode, download, a failed block, upload, abort
    Keyboard, // a HID boot keyboard (low and full speed): enumeration, then key presses and releases
};

// Largest byte string one event carries (equal to the consumer's packet limit).
constexpr int kSimMaxBytes = 4096;

enum class SimEventKind : uint8_t {
    Packet, // a USB packet, to be framed as one whole record
    Garbage, // raw bytes that belong to no record, written between records as they are
    CutRecord, // a packet whose record is written only up to cut_bytes, as if the writer died mid-record
};

// Deliberate faults, so that a check can tell the damage it was promised from a generator bug.
enum class SimDamage : uint8_t {
    None,
    Crc, // one bit of a token's or data packet's CRC-protected bytes flipped
    UnknownPid, // a PID byte whose nibbles do not complement each other
    WrongLength, // a known PID with a length its kind cannot have
    StrayHandshake, // a well-formed handshake that answers nothing
};

struct SimEvent {
    uint64_t timestamp_ns; // start of the packet on the bus, from the start of the run
    SimEventKind kind;
    SimDamage damage;
    uint16_t len; // bytes used in bytes[]
    uint16_t cut_bytes; // CutRecord only: how many bytes of the framed record (20 + len) to write
    unsigned char bytes[kSimMaxBytes]; // the packet, PID first, CRC included; or the garbage bytes
};

// Command-line names: "ls", "fs", "hs". Returns false for any other name.
bool parse_speed(const std::string& name, Speed& out);
// Command-line names: "mixed", "enum", "mouse", "storage", "noise", "stress", "flood", "babble",
// "audio", "cdc", "uac", "hub", "dfu", "keyboard".
// False otherwise.
bool parse_scenario(const std::string& name, Scenario& out);
const char* speed_name(Speed speed);
const char* scenario_name(Scenario scenario);
// False for combinations a real bus cannot carry: bulk endpoints do not exist at low speed, so
// the storage scenario needs full or high speed.
bool scenario_supports_speed(Scenario scenario, Speed speed);

namespace sim
{
class TrafficEngine;
}

class TrafficGenerator
{
public:
    // The scenario must be supported at the speed (scenario_supports_speed); an unsupported
    // pair yields no events at all.
    TrafficGenerator(Scenario scenario, Speed speed, uint64_t seed);
    ~TrafficGenerator();
    TrafficGenerator(const TrafficGenerator&) = delete;
    TrafficGenerator& operator=(const TrafficGenerator&) = delete;

    // Fills out with the next event on the bus. Returns false once the bus has nothing more to
    // carry (only the enum scenario at low speed ends: without SOFs an idle low-speed bus is
    // silent); every other scenario runs for ever.
    bool next(SimEvent& out);

    // Number of events handed out so far.
    uint64_t events() const { return m_events; }

private:
    // The hostile scenarios follow no host plan: next() makes their packets itself.
    bool hostileNext(SimEvent& out);

    std::unique_ptr<sim::TrafficEngine> m_engine;
    Scenario m_scenario;
    uint64_t m_events = 0;
    uint64_t m_hostileNs = 0; // timestamp of the next hostile packet
};

// CRC-5/USB over the low nbits of value, least significant bit first (the token CRC for
// nbits = 11, the SPLIT token CRC for nbits = 19); 0 when nbits is not 1 to 32.
unsigned int sim_crc5(uint32_t value, int nbits);
