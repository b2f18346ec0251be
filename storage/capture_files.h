// Reading and writing capture files in the three formats Quillon handles: its own capture data
// file (storage/dataio.h), and the pcap and pcapng files that Wireshark and other USB 2.0
// analysers use, with link type 288 (LINKTYPE_USB_2_0): each record one packet from its PID
// byte through its CRC. The per-speed link types 293, 294 and 295 carry the same records and
// are read too. Timestamps are handed over and taken as nanoseconds, unchanged.
//
// Rules of use: plain functions and writer objects, no shared state; a reader calls its sink
// on the calling thread, in file order, and never keeps the bytes it passes beyond the call.
#pragma once

#include "storage/file_replace.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

constexpr uint32_t kLinkTypeUsb20 = 288;
constexpr uint32_t kLinkTypeUsb20LowSpeed = 293;
constexpr uint32_t kLinkTypeUsb20FullSpeed = 294;
constexpr uint32_t kLinkTypeUsb20HighSpeed = 295;
// Packets longer than this are not USB 2.0 packets Quillon can decode; readers skip them.
constexpr uint32_t kCaptureMaxPacket = 4096;

enum class CaptureFileFormat { Unknown, Quillon, Pcap, Pcapng };

// By the file name's extension: .tavlo, .pcap, .pcapng (any letter case).
CaptureFileFormat capture_format_by_extension(const std::string& path);
// By the first four bytes of a file (Quillon's "WRDH", the pcap magics in either byte order,
// the pcapng section header block type); Unknown for anything else or fewer than four bytes.
CaptureFileFormat capture_format_by_magic(const unsigned char* head, size_t n);
// A short name of the format for messages.
const char* capture_format_name(CaptureFileFormat format);

// Receives one packet; returning false stops the reading (not an error).
using CapturePacketSink = std::function<bool(const unsigned char* bytes, uint32_t len, uint64_t timestamp_ns)>;

struct CaptureReadResult {
    CaptureFileFormat format = CaptureFileFormat::Unknown; // by the file's first bytes
    bool ok = true; // false when the file could not be read whole; error says why
    std::string error; // one line: "FILE: record N: what is wrong"
    std::string warning; // one line when packets were skipped, else empty
    uint64_t packets = 0; // packets handed to the sink
    uint64_t skippedLinkType = 0; // packets of interfaces with another link type
    uint64_t skippedOversize = 0; // packets longer than kCaptureMaxPacket
};

// Reads every packet of a capture file of any of the three formats, chosen by its first bytes.
CaptureReadResult read_capture_file(const std::string& path, const CapturePacketSink& sink);

// Read every packet of a Quillon capture data file, stopping at the first record that is damaged.
CaptureReadResult read_quillon_capture_file(const std::string& path, const CapturePacketSink& sink);

// Read every packet of a pcap (microsecond or nanosecond timestamps, either byte order) or
// pcapng file (section headers, interface descriptions with if_tsresol, enhanced, simple and
// obsolete packet blocks; other blocks skipped). Every whole record before damage is delivered.
CaptureReadResult read_pcap_file(const std::string& path, const CapturePacketSink& sink);
CaptureReadResult read_pcapng_file(const std::string& path, const CapturePacketSink& sink);

// Writes a Quillon capture data file (header completed by close()), pcap with nanosecond
// timestamps (magic 0xa1b23c4d) and link type 288, or pcapng with one interface of link type
// 288 and if_tsresol 9. open() and write() return false with a message naming the file and
// the system's error; close() completes the file and reports the same way. The file is written
// beside its destination and put in place by close() only when complete (storage/file_replace.h):
// a writer destroyed without a successful close() leaves the earlier file as it was.
class CaptureFileWriter
{
public:
    CaptureFileWriter() = default;
    ~CaptureFileWriter();
    CaptureFileWriter(const CaptureFileWriter&) = delete;
    CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

    bool open(const std::string& path, CaptureFileFormat format, std::string& error);
    bool write(const unsigned char* bytes, uint32_t len, uint64_t timestamp_ns, std::string& error);
    bool close(std::string& error);
    // Gives the file up unfinished: the temporary file is removed and the destination is left
    // as it was (what the destructor does without a successful close()).
    void abandon();

private:
    bool put(const void* bytes, size_t n, std::string& error);

    FILE* m_file = nullptr;
    FileReplacement m_replacement; // the temporary file behind m_file
    CaptureFileFormat m_format = CaptureFileFormat::Unknown;
    std::string m_path;
    uint64_t m_quillonTotal = 0; // record bytes written so far (Quillon format)
};
