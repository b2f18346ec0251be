// SPDX-License-Identifier: BSD-3-Clause
// Reading and writing capture files in the three formats Quillon handles: its own capture data
// file (storage/dataio.h), and the pcap and pcapng files that Wireshark and other USB 2.0
// analysers use, with link type 288 (LINKTYPE_USB_2_0): each record one packet from its PID
// byte through its CRC. The per-speed link types 293, 294 and 295 carry the same records and
// are read too. Timestamps are handed over and taken as nanoseconds, unchanged.
//
// Every file is read forward through a window of its bytes, keeping only the records in hand,
// never through a mapping (a file cut short while it is read ends as damaged, not with SIGBUS).
// A regular file is kept open for reading its packets back later (CapturePacket::file); anything
// else (a pipe, a FIFO, a terminal, "-" for standard input) is read as a stream, once.
//
// Rules of use: plain functions and writer objects, no shared state; a reader calls its sink
// on the calling thread, in file order, and never keeps the bytes it passes beyond the call.
#pragma once

#include "storage/capture_bytes.h"
#include "storage/bus_speed.h"
#include "storage/file_replace.h"
#include <atomic>
#include <memory>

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
// True when a file of the format stamps its packets with wall-clock times (pcap, pcapng): its rows
// then count from its first packet, whose time the file's views show as the capture's start.
// Quillon's own files count from the capture's start already.
constexpr bool capture_times_are_wall_clock(CaptureFileFormat format)
{
    return format == CaptureFileFormat::Pcap || format == CaptureFileFormat::Pcapng;
}

// Receives one packet; returning false stops the reading (not an error).
using CapturePacketSink = std::function<bool(const unsigned char* bytes, uint32_t len, uint64_t timestamp_ns)>;

// One packet with what the file says around it, for readers that want more than the bytes.
struct CapturePacket {
    const unsigned char* bytes = nullptr;
    uint32_t len = 0;
    uint64_t timestampNs = 0;
    uint32_t linkType = 0; // of its interface; 0 for a Quillon capture, which carries none
    // pcapng only: the enhanced packet block's options (comments, flags, ...) as stored, in
    // little-endian order, up to and without the end-of-options; empty when there are none or
    // the section is big-endian and they could not be carried over as they are.
    const unsigned char* options = nullptr;
    size_t optionsLen = 0;
    // 0-based number of the packet's record among the file's records that Wireshark numbers as
    // frames, counted whether or not they are delivered (a packet of another link type, one too
    // long, a pcapng custom block are skipped but counted): its frame number minus 1.
    uint64_t index = 0;
    uint64_t bytesRead = 0; // of the file, up to the end of this packet's record
    uint64_t fileSize = 0; // the file's length, 0 when it cannot be known (a stream)
    // A regular file's packet: the file, kept open, and where in it the packet's bytes are, so
    // that a reader may keep the offset instead of the bytes. Null for a stream.
    std::shared_ptr<const CaptureFileBytes> file;
    uint64_t fileOffset = 0;
};
using CapturePacketDetailSink = std::function<bool(const CapturePacket& packet)>;

struct CaptureReadResult {
    CaptureFileFormat format = CaptureFileFormat::Unknown; // by the file's first bytes
    bool ok = true; // false when the file could not be read whole; error says why
    std::string error; // one line: "FILE: record N: what is wrong"
    std::string warning; // one line when packets were skipped, else empty
    uint64_t packets = 0; // packets handed to the sink
    uint64_t skippedLinkType = 0; // packets of interfaces with another link type
    uint64_t skippedOversize = 0; // packets longer than kCaptureMaxPacket
};

// Reads every packet of a capture file of any of the three formats, chosen by its first bytes;
// path "-" reads standard input.
CaptureReadResult read_capture_file(const std::string& path, const CapturePacketSink& sink);
// A stream that waits for input is read on until stop (may be null) is set: then the reading
// ends as at the end of the file, no error.
CaptureReadResult read_capture_file_detailed(
    const std::string& path, const CapturePacketDetailSink& sink, const std::atomic<bool>* stop = nullptr);

// Read every packet of a Quillon capture data file, stopping at the first record that is damaged.
// A header total of kQuillonTotalUnknown (a file written to a pipe, which cannot go back to
// complete its header) means: records up to the end of the file.
CaptureReadResult read_quillon_capture_file(const std::string& path, const CapturePacketSink& sink);

// Read every packet of a pcap (microsecond or nanosecond timestamps, either byte order, and the
// "modified" pcap of magic 0xa1b2cd34 with its longer record headers) or pcapng file (section
// headers, interface descriptions with if_tsresol and if_tsoffset, both applied to the times
// handed over; enhanced, simple and obsolete packet blocks; other blocks skipped). Every whole
// record before damage is delivered.
CaptureReadResult read_pcap_file(const std::string& path, const CapturePacketSink& sink);
CaptureReadResult read_pcapng_file(const std::string& path, const CapturePacketSink& sink);

constexpr uint64_t kQuillonTotalUnknown = ~0ull;

// What a writer puts into the headers it writes. pcapng keeps all four texts (shb_userappl,
// shb_os, if_name, if_description; empty ones left out); pcap only the link type.
struct CaptureWriterInfo {
    uint32_t linkType = kLinkTypeUsb20; // 288, or the per-speed 293/294/295
    std::string application; // "Quillon 0.1.0"
    std::string os; // "Linux 6.1.0 x86_64"
    std::string interfaceName;
    std::string interfaceDescription;
};

// The link type of a bus speed; 288 (any speed) for Unknown.
uint32_t capture_link_type_for_speed(BusSpeed speed);
// Quillon's own header texts for a file of that link type: application "Quillon VERSION", this
// system for shb_os, interface "quillon" described with its speed.
CaptureWriterInfo capture_writer_info(uint32_t linkType);
// The system's name, release and machine ("Linux 6.1.0-18-amd64 x86_64"), for shb_os.
std::string capture_os_description();

// Writes a Quillon capture data file (header completed by flush() and close()), pcap with
// nanosecond timestamps (magic 0xa1b23c4d), or pcapng with one interface and if_tsresol 9,
// their link type and texts from CaptureWriterInfo. open() and write() return false with a
// message naming the file and the system's error; close() completes the file and reports the
// same way. open() writes a file beside its destination and close() puts it in place only
// when complete (storage/file_replace.h): a writer destroyed without a successful close()
// leaves the earlier file as it was; a FIFO or a device it writes in place. openInPlace()
// writes the destination itself whatever it is (the FIFO an extcap is given), made whole up
// to its last packet by every flush().
class CaptureFileWriter
{
public:
    CaptureFileWriter() = default;
    ~CaptureFileWriter();
    CaptureFileWriter(const CaptureFileWriter&) = delete;
    CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

    // Writes path where it points (storage/file_replace.h): a file is put in place at close(),
    // a FIFO or a device is written in place; wait says what a FIFO nobody reads does.
    bool open(const std::string& path, CaptureFileFormat format, std::string& error,
        const CaptureWriterInfo& info = CaptureWriterInfo(), FifoWait wait = FifoWait::ForReader);
    // Writes what path points to itself rather than a file put in place at close() (links
    // followed, folders and block devices refused): for a FIFO, or a file that readers follow
    // while it grows.
    bool openInPlace(const std::string& path, CaptureFileFormat format, std::string& error,
        const CaptureWriterInfo& info = CaptureWriterInfo(), FifoWait wait = FifoWait::ForReader);
    // Writes into an open stream (standard output), named name in messages; the stream stays
    // open after close(). A Quillon capture that cannot seek back gets kQuillonTotalUnknown.
    bool openStream(FILE* stream, const std::string& name, CaptureFileFormat format, std::string& error,
        const CaptureWriterInfo& info = CaptureWriterInfo());
    // options: pcapng enhanced packet block options in little-endian order without their end
    // marker (as CapturePacket carries them); other formats ignore them.
    bool write(const unsigned char* bytes, uint32_t len, uint64_t timestamp_ns, std::string& error,
        const unsigned char* options = nullptr, size_t optionsLen = 0);
    // Hands everything written so far to the system; a seekable Quillon capture gets its header
    // totals brought up to date first, so that a reader sees every packet written.
    bool flush(std::string& error);
    bool close(std::string& error);
    // Gives the file up unfinished: the temporary file is removed and the destination is left
    // as it was (what the destructor does without a successful close()).
    void abandon();
    // The system's error number of the last failed write (EPIPE: the reader of a stream went
    // away), 0 while none failed.
    int failedErrno() const { return m_errno; }

private:
    // Checks the format and names the file for messages; formats lists the accepted ones.
    bool begin(const std::string& name, CaptureFileFormat format, const char* formats, std::string& error);
    // Takes file (closed by close() when owned) and writes the format's header.
    bool adopt(FILE* file, bool owns, const CaptureWriterInfo& info, std::string& error);
    bool start(const CaptureWriterInfo& info, std::string& error);
    bool put(const void* bytes, size_t n, std::string& error);
    bool writeQuillonTotals(std::string& error);

    FILE* m_file = nullptr;
    bool m_ownsFile = true;
    bool m_seekable = true;
    FileReplacement m_replacement; // the temporary file behind m_file (open() only)
    CaptureFileFormat m_format = CaptureFileFormat::Unknown;
    std::string m_path;
    uint64_t m_quillonTotal = 0; // record bytes written so far (Quillon format)
    int m_errno = 0; // of the last failed write
};
