// SPDX-License-Identifier: BSD-3-Clause
// The simulated devices: the exact descriptor bytes they return, their addresses, endpoints and
// hub ports, and the order in which the simulated host enumerates them. Decoder tests work out
// their expected values from these bytes.
//
// Rules of use: constants only; every array is the byte string as it travels in a data stage.
//
// Devices on the cable, per scenario and speed (addresses are assigned in enumeration order):
//   enum     ls, fs: the mouse at address 1 (attached directly)   hs: the storage device at 1
//   mouse    ls, fs: the mouse at 1            hs: the hub at 1, the mouse behind port 1 at 2
//   storage  fs, hs: the storage device at 1   (ls: none; bulk endpoints do not exist there)
//   keyboard ls, fs: the keyboard at 1 (attached directly; hs: none)
//   mixed, noise, stress
//            ls: the mouse at 1
//            fs: the hub at 1, the mouse (port 1) at 2, the storage device (port 2) at 3
//            hs: the same; the full-speed mouse is reached through SPLIT transactions of the
//                hub's transaction translator, the high-speed storage device directly
//
// Enumeration of one device, every step a control transfer on endpoint 0 (SETUP, DATA0 with
// the 8 request bytes, ACK; data stage in bMaxPacketSize0 pieces starting with DATA1 and
// alternating, a short piece ending it; status stage a zero-length DATA1 in the opposite
// direction, ACK), the host leaving at least one frame between requests:
//   1. at address 0: GET_DESCRIPTOR(device) asking 64 bytes; the device sends its 18
//   2. at address 0: SET_ADDRESS(n); the host then waits 2 ms (SET_ADDRESS recovery)
//   3. GET_DESCRIPTOR(device), 18 bytes
//   4. GET_DESCRIPTOR(device qualifier), 10 bytes: full/low-speed devices answer STALL in the
//      data stage, the high-speed ones send their qualifier
//   5. GET_DESCRIPTOR(configuration), 9 bytes, then again asking wTotalLength bytes
//   6. GET_DESCRIPTOR(string 0) then strings 1, 2 and 3 (wIndex 0x0409 for 1 to 3), each read
//      twice: first 2 bytes to learn bLength, then exactly bLength bytes
//   7. SET_CONFIGURATION(1)
// Only the hub then has class requests before its ports come up: GET_DESCRIPTOR(hub), and
// SET_FEATURE(PORT_POWER) for ports 1 to 4; a port change on its interrupt endpoint,
// GET_STATUS(port), CLEAR_FEATURE(C_PORT_CONNECTION), SET_FEATURE(PORT_RESET), a second port
// change, GET_STATUS(port), CLEAR_FEATURE(C_PORT_RESET) bring each used port up before the
// device behind it is enumerated. The mouse driver then sends SET_IDLE (the mouse answers
// STALL) and GET_DESCRIPTOR(HID report) and starts polling endpoint 1; the storage driver
// sends GET_MAX_LUN, then INQUIRY, TEST UNIT READY, READ CAPACITY(10) and READ(10) of block
// 0 as bulk-only commands (CBW on endpoint 2, data, CSW on endpoint 1).
//
// The keyboard driver sends SET_IDLE (indefinite; the keyboard takes it), GET_DESCRIPTOR(HID
// report), and SET_PROTOCOL(report), then polls endpoint 1: a key pressed (now and then with
// left shift) on about one poll in six, its release on the next poll.
// Steady traffic afterwards: reads and writes of 1 to 64 blocks every 1 to 20 ms, now and
// then an ATA PASS-THROUGH command the device refuses with STALL (the host then clears the
// halt, reads the failed CSW and asks REQUEST SENSE); the mouse reports on about one poll in
// eight and is asked GET_STATUS, or a string it does not have (STALL), every few seconds.
//
// The audio scenario is mixed (full and high speed) with one more device behind hub port 3 at
// address 4: an audio device at the bus's speed, reached directly, with a microphone on
// isochronous IN endpoint 1 and a speaker on isochronous OUT endpoint 2 (192 bytes a
// millisecond each: 48 kHz, 16-bit stereo). Its driver selects alternate setting 1 of both
// streaming interfaces (SET_INTERFACE) after the enumeration; then the host moves one packet
// each way every millisecond, and isochronous packets get no handshake.
//
// Every scenario starts with 3 ms of idle frames, a 10 ms bus reset (no SOFs) and 2 ms of
// recovery before the first request. The enum scenario is exactly that, steps 1 to 7 above
// for its one device, then SOFs only (at low speed: nothing, and the run ends).
// It uses no randomness: no NAKs except the first IN of every string read's data stage, which
// is NAKed once, and the SET_ADDRESS status stage, NAKed once; no damage, fixed gaps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim
{

// A string descriptor holding text (UTF-16 code units), built at compile time.
template <size_t N> constexpr std::array<uint8_t, 2 * (N - 1) + 2> string_descriptor(const char16_t (&text)[N])
{
    std::array<uint8_t, 2 * (N - 1) + 2> out {};
    out[0] = static_cast<uint8_t>(2 * (N - 1) + 2);
    out[1] = 0x03;
    for (size_t i = 0; i + 1 < N; ++i) {
        out[2 + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        out[3 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
    }
    return out;
}

// The byte tables are laid out by hand, a descriptor field group per line.
// clang-format off

// Language-ID table shared by all devices: English (United States) only.
inline constexpr uint8_t kLanguageIds[] = {0x04, 0x03, 0x09, 0x04};
constexpr uint16_t kLangIdEnglishUs = 0x0409;

// ---- The mouse: a boot-protocol HID mouse with a wheel, full or low speed ----------------

inline constexpr uint8_t kMouseDevice[18] = {
    0x12, 0x01, 0x00, 0x02, // bLength, DEVICE, bcdUSB 2.00
    0x00, 0x00, 0x00, 0x08, // class per interface, bMaxPacketSize0 8
    0x09, 0x12, 0x71, 0x51, // idVendor 0x1209, idProduct 0x5171
    0x00, 0x01, 0x01, 0x02, // bcdDevice 1.00, iManufacturer 1, iProduct 2
    0x03, 0x01, // iSerialNumber 3, one configuration
};

// Configuration, interface (HID boot mouse), HID class descriptor, interrupt IN endpoint 1.
inline constexpr uint8_t kMouseConfiguration[34] = {
    0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32, // 34 bytes, bus powered, remote wake-up, 100 mA
    0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x02, 0x00, // interface 0: HID, boot, mouse, one endpoint
    0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x34, 0x00, // HID 1.11, one report descriptor of 52 bytes
    0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0A, // EP1 IN, interrupt, 4 bytes, every 10 ms
};

// Three buttons, X, Y and wheel as signed bytes: the 4-byte reports of endpoint 1.
inline constexpr uint8_t kMouseReportDescriptor[52] = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00,
    0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30,
    0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0,
};

inline constexpr auto kMouseManufacturer = string_descriptor(u"Quillon Gerätebau"); // U+00E4
inline constexpr auto kMouseProduct = string_descriptor(u"Maus 鼠标"); // U+9F20 U+6807
inline constexpr auto kMouseSerial = string_descriptor(u"QM-000217");

constexpr uint8_t kMouseEndpoint = 0x81;
constexpr int kMouseReportBytes = 4;
constexpr int kMouseIntervalFrames = 10;

// ---- The keyboard: a boot-protocol HID keyboard with LEDs, full or low speed ---------------

inline constexpr uint8_t kKeyboardDevice[18] = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, // bcdUSB 2.00, class per interface, bMaxPacketSize0 8
    0x09, 0x12, 0x75, 0x51, 0x00, 0x01, 0x01, 0x02, // idVendor 0x1209, idProduct 0x5175, bcdDevice 1.00
    0x03, 0x01,
};

// Configuration, interface (HID boot keyboard), HID class descriptor, interrupt IN endpoint 1.
inline constexpr uint8_t kKeyboardConfiguration[34] = {
    0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32, // 34 bytes, bus powered, remote wake-up, 100 mA
    0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x00, // interface 0: HID, boot, keyboard, one endpoint
    0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F, 0x00, // HID 1.11, one report descriptor of 63 bytes
    0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A, // EP1 IN, interrupt, 8 bytes, every 10 ms
};

// The boot keyboard's report (HID 1.11 appendix B.1): eight modifier bits, a reserved byte,
// six key codes; five LED bits and three of padding as its output report.
inline constexpr uint8_t kKeyboardReportDescriptor[63] = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
};

inline constexpr auto kKeyboardManufacturer = string_descriptor(u"Quillon Tastaturen");
inline constexpr auto kKeyboardProduct = string_descriptor(u"Tastatur");
inline constexpr auto kKeyboardSerial = string_descriptor(u"QK-000042");

constexpr uint8_t kKeyboardEndpoint = 0x81;
constexpr int kKeyboardReportBytes = 8;
constexpr int kKeyboardIntervalFrames = 10;

// ---- The storage device: bulk-only mass storage (SCSI), full or high speed ----------------

inline constexpr uint8_t kStorageDevice[18] = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, // bcdUSB 2.00, class per interface, bMaxPacketSize0 64
    0x09, 0x12, 0x72, 0x51, 0x00, 0x01, 0x01, 0x02, // idVendor 0x1209, idProduct 0x5172, bcdDevice 1.00
    0x03, 0x01,
};

// Configuration, interface (mass storage, SCSI transparent, bulk-only), bulk IN 1, bulk OUT 2:
// 64-byte packets at full speed.
inline constexpr uint8_t kStorageConfigurationFs[32] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA, // 32 bytes, bus powered, 500 mA
    0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00, // interface 0: mass storage, two endpoints
    0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, // EP1 IN, bulk, 64 bytes
    0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00, // EP2 OUT, bulk, 64 bytes
};

// The same at high speed: 512-byte packets.
inline constexpr uint8_t kStorageConfigurationHs[32] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA, //
    0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00, //
    0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00, // EP1 IN, bulk, 512 bytes
    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00, // EP2 OUT, bulk, 512 bytes
};

// What the high-speed storage device would be at full speed.
inline constexpr uint8_t kStorageQualifier[10] = {0x0A, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00};

inline constexpr auto kStorageManufacturer = string_descriptor(u"Quillon Speicher");
inline constexpr auto kStorageProduct = string_descriptor(u"Flash Disk «Sim»"); // U+00AB U+00BB
inline constexpr auto kStorageSerial = string_descriptor(u"0123456789AB");

constexpr uint8_t kStorageInEndpoint = 0x81;
constexpr uint8_t kStorageOutEndpoint = 0x02;
// GET_MAX_LUN answer: one logical unit.
constexpr uint8_t kStorageMaxLun = 0x00;
// The medium: 4 GiB of 512-byte blocks.
constexpr uint32_t kStorageBlockSize = 512;
constexpr uint32_t kStorageBlockCount = 8388608;

// ---- The hub: four ports; single transaction translator at high speed -------------------

inline constexpr uint8_t kHubDeviceHs[18] = {
    0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, // class Hub, protocol 1 (single TT), bMaxPacketSize0 64
    0x09, 0x12, 0x73, 0x51, 0x00, 0x01, 0x01, 0x02, // idProduct 0x5173
    0x03, 0x01,
};

inline constexpr uint8_t kHubDeviceFs[18] = {
    0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x00, 0x40, // protocol 0: full speed, no TT
    0x09, 0x12, 0x73, 0x51, 0x00, 0x01, 0x01, 0x02, //
    0x03, 0x01,
};

// Configuration, interface (Hub), status-change interrupt IN endpoint 1 (one byte).
inline constexpr uint8_t kHubConfigurationHs[25] = {
    0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x32, // self powered, remote wake-up
    0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, //
    0x07, 0x05, 0x81, 0x03, 0x01, 0x00, 0x0C, // every 2^11 microframes (256 ms)
};

inline constexpr uint8_t kHubConfigurationFs[25] = {
    0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x32, //
    0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, //
    0x07, 0x05, 0x81, 0x03, 0x01, 0x00, 0xFF, // every 255 ms
};

inline constexpr uint8_t kHubQualifier[10] = {0x0A, 0x06, 0x00, 0x02, 0x09, 0x00, 0x00, 0x40, 0x01, 0x00};

// Class descriptor (type 0x29): 4 ports, per-port power switching and over-current, 100 ms
// power-on to power-good, 100 mA for the hub controller, all ports removable.
inline constexpr uint8_t kHubClassDescriptor[9] = {0x09, 0x29, 0x04, 0x09, 0x00, 0x32, 0x64, 0x00, 0xFF};

inline constexpr auto kHubManufacturer = string_descriptor(u"Quillon");
inline constexpr auto kHubProduct = string_descriptor(u"Hub 4 × USB 2.0"); // U+00D7
inline constexpr auto kHubSerial = string_descriptor(u"QH-0004");

constexpr uint8_t kHubEndpoint = 0x81;
constexpr int kHubPortCount = 4;

// ---- The audio device: a microphone and a speaker, isochronous, full or high speed -------

inline constexpr uint8_t kAudioDevice[18] = {
    0x12, 0x01, 0x00, 0x02,             // bLength, DEVICE, bcdUSB 2.00
    0x00, 0x00, 0x00, 0x40,             // class per interface, bMaxPacketSize0 64
    0x09, 0x12, 0x74, 0x51, 0x00, 0x01, // idVendor 0x1209, idProduct 0x5174, bcdDevice 1.00
    0x01, 0x02, 0x03, 0x01,             // iManufacturer, iProduct, iSerialNumber, 1 configuration
};

// Configuration; audio control interface 0; streaming interfaces 1 (microphone) and 2
// (speaker), each with alternate setting 0 (no endpoint) and 1 (one isochronous endpoint of
// 192 bytes, asynchronous). bInterval: one frame at full speed, 2^(4-1) microframes (1 ms) at
// high speed; only that byte differs.
#define QUILLON_AUDIO_CONFIGURATION(interval)                                                       \
    {                                                                                               \
        0x09, 0x02, 0x44, 0x00, 0x03, 0x01, 0x00, 0x80, 0x32, /* 68 bytes, 3 interfaces, 100 mA */ \
        0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, /* interface 0: audio control */     \
        0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, /* interface 1 alt 0: streaming */   \
        0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, /* interface 1 alt 1 */              \
        0x07, 0x05, 0x81, 0x05, 0xC0, 0x00, interval,         /* isochronous IN 1, 192 bytes */    \
        0x09, 0x04, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, /* interface 2 alt 0: streaming */   \
        0x09, 0x04, 0x02, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, /* interface 2 alt 1 */              \
        0x07, 0x05, 0x02, 0x05, 0xC0, 0x00, interval,         /* isochronous OUT 2, 192 bytes */   \
    }
inline constexpr uint8_t kAudioConfigurationFs[68] = QUILLON_AUDIO_CONFIGURATION(0x01);
inline constexpr uint8_t kAudioConfigurationHs[68] = QUILLON_AUDIO_CONFIGURATION(0x04);
#undef QUILLON_AUDIO_CONFIGURATION

inline constexpr uint8_t kAudioQualifier[10] = {0x0A, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00};

inline constexpr auto kAudioManufacturer = string_descriptor(u"Quillon Klang");
inline constexpr auto kAudioProduct = string_descriptor(u"Audio Sim");
inline constexpr auto kAudioSerial = string_descriptor(u"QA-0048");

constexpr uint8_t kAudioInEndpoint = 0x81;
constexpr uint8_t kAudioOutEndpoint = 0x02;
constexpr int kAudioPacketBytes = 192; // 1 ms of 48 kHz 16-bit stereo

// ---- Addresses and ports ----------------------------------------------------------------

// The device attached directly to the cable in the enum, mouse (ls, fs) and storage scenarios.
constexpr uint8_t kDirectAddress = 1;
// With a hub on the cable.
constexpr uint8_t kHubAddress = 1;
constexpr uint8_t kMousePort = 1;
constexpr uint8_t kMouseAddressBehindHub = 2;
constexpr uint8_t kStoragePort = 2;
constexpr uint8_t kStorageAddressBehindHub = 3;
constexpr uint8_t kAudioPort = 3;
constexpr uint8_t kAudioAddressBehindHub = 4;

// clang-format on

} // namespace sim
