// SPDX-License-Identifier: BSD-3-Clause
// Capture files of the three formats: reading forward through a window, writing through stdio.
#include "storage/capture_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "build_config.h"
#include "storage/dataio.h"

namespace
{

constexpr uint32_t kPcapMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kPcapMagicNano = 0xA1B23C4D;
// Alexey Kuznetsov's "modified" pcap (libpcap's patched Linux tcpdump): microseconds, and 8 more
// bytes in each record header (interface index u32, protocol u16, packet type u8, padding u8).
constexpr uint32_t kPcapMagicModified = 0xA1B2CD34;
constexpr size_t kPcapModifiedRecordExtra = 8;
constexpr uint32_t kPcapngSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kPcapngByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kPcapngInterfaceDescription = 0x00000001;
constexpr uint32_t kPcapngObsoletePacket = 0x00000002;
constexpr uint32_t kPcapngSimplePacket = 0x00000003;
constexpr uint32_t kPcapngEnhancedPacket = 0x00000006;
// Blocks that carry no USB packet but that Wireshark shows as frames of their own, so they count
// in the packets' frame numbers: systemd journal entries and custom blocks (copyable or not).
constexpr uint32_t kPcapngJournalExport = 0x00000009;
constexpr uint32_t kPcapngCustomCopyable = 0x00000BAD;
constexpr uint32_t kPcapngCustomNotCopyable = 0x40000BAD;
constexpr uint16_t kPcapngOptEnd = 0;
constexpr uint16_t kPcapngOptTsresol = 9;
constexpr uint16_t kPcapngOptTsoffset = 14; // if_tsoffset: signed 64-bit seconds added to every time
constexpr uint16_t kPcapngOptComment = 1;
constexpr size_t kPcapFileHeader = 24;
constexpr size_t kPcapRecordHeader = 16;

uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

uint16_t swap16(uint16_t v)
{
    return __builtin_bswap16(v);
}

// The bytes of a capture file, addressed by file offset, read forward on demand into a window
// that keeps only what the parser still needs, so a file or a stream of any length is read in
// bounded memory (a sparse file's holes, too, cost nothing). A regular file's length is known
// from the start; one cut short while it is read ends where its bytes end, and says so.
// Pointers from at() are valid until the next have().
class Source
{
public:
    ~Source()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Opens path ("-": standard input); on failure r carries the error line naming the file.
    // A stream's read that a signal interrupts ends the input once stop is set.
    bool open(const std::string& path, CaptureReadResult& r, const std::atomic<bool>* stop = nullptr)
    {
        m_stop = stop;
        auto refuse = [&](const char* what) {
            r.ok = false;
            r.error = path + ": " + what + ": " + std::strerror(errno);
            return false;
        };
        const int inherited = inheritedDescriptor(path);
        m_fd = inherited >= 0 ? ::dup(inherited) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return refuse("cannot open");
        struct stat st {
        };
        if (fstat(m_fd, &st) != 0)
            return refuse("cannot read its state");
        if (!S_ISREG(st.st_mode)) {
            m_stream = true;
            return true;
        }
        m_size = static_cast<uint64_t>(st.st_size);
        m_file = CaptureFileBytes::adopt(m_fd, path, m_size);
        if (m_file == nullptr)
            return refuse("cannot keep it open");
        m_chunk = kFileChunk;
        return true;
    }

    bool isStream() const { return m_stream; }
    // The regular file being read, kept open for reading its packets back; null for a stream.
    const std::shared_ptr<const CaptureFileBytes>& file() const { return m_file; }

    // "-", /dev/stdin and /dev/fd/N name a descriptor the program already has. Opening them
    // anew would open a FIFO a second time, which waits for a writer that may be gone already.
    static int inheritedDescriptor(const std::string& path)
    {
        if (path == "-" || path == "/dev/stdin")
            return 0;
        for (const char* prefix : { "/dev/fd/", "/proc/self/fd/" }) {
            const size_t n = std::strlen(prefix);
            if (path.compare(0, n, prefix) == 0 && path.size() > n
                && path.find_first_not_of("0123456789", n) == std::string::npos)
                return std::atoi(path.c_str() + n);
        }
        return -1;
    }
    // The file's length; for a stream 0 until its end has been seen.
    uint64_t knownSize() const { return m_stream && !m_eof ? 0 : end(); }

    // True when the n bytes at offset at can be read; reads on until they are there or the
    // input has ended. A failed read counts as the end; readError() says why.
    bool have(uint64_t at, size_t n)
    {
        if (!m_stream && (at > m_size || n > m_size - at))
            return false;
        while (m_origin + m_window.size() < at + n && !m_eof)
            readMore(at);
        return m_origin + m_window.size() >= at + n && at >= m_origin;
    }
    // Bytes there are from at to the end (after have() has failed, the end is known).
    uint64_t left(uint64_t at) const { return at < end() ? end() - at : 0; }
    const unsigned char* at(uint64_t offset) const { return m_window.data() + (offset - m_origin); }
    int readError() const { return m_readErrno; }
    // The length a regular file had when its end came early (it was cut short while it was
    // read), else 0.
    uint64_t cutTo() const { return m_cutTo; }

private:
    uint64_t end() const { return m_stream ? m_origin + m_window.size() : m_size; }

    // Drops what lies before keepFrom (the parser has moved past it) and appends the next chunk.
    void readMore(uint64_t keepFrom)
    {
        if (keepFrom > m_origin) {
            const size_t drop = static_cast<size_t>(std::min<uint64_t>(keepFrom - m_origin, m_window.size()));
            m_window.erase(m_window.begin(), m_window.begin() + static_cast<std::ptrdiff_t>(drop));
            m_origin += drop;
        }
        const size_t old = m_window.size();
        size_t want = m_chunk;
        if (!m_stream)
            want = static_cast<size_t>(std::min<uint64_t>(want, m_size - (m_origin + old)));
        m_window.resize(old + want);
        ssize_t got;
        // A file is read at its offsets, from its start, whatever the offset of the descriptor
        // (an inherited one, which shares it with its owner) says.
        do {
            got = m_stream ? ::read(m_fd, m_window.data() + old, want)
                           : ::pread(m_fd, m_window.data() + old, want, static_cast<off_t>(m_origin + old));
        } while (got < 0 && errno == EINTR && !stopped());
        if (got < 0 && errno == EINTR)
            got = 0;
        if (got <= 0) {
            m_eof = true;
            m_readErrno = got < 0 ? errno : 0;
            got = 0;
        }
        m_window.resize(old + static_cast<size_t>(got));
        if (!m_stream && m_eof && m_origin + m_window.size() < m_size) {
            // Cut short under us: its bytes end here, and the parser reports what is missing.
            m_cutTo = m_origin + m_window.size();
            m_size = m_cutTo;
        }
        if (!m_stream && m_origin + m_window.size() == m_size)
            m_eof = true;
    }

    // 64 KiB per read of a stream: a pipe's default capacity, so one read usually empties it;
    // 1 MiB per read of a file, which the page cache serves at once.
    static constexpr size_t kStreamChunk = 65536;
    static constexpr size_t kFileChunk = size_t(1) << 20;

    bool stopped() const { return m_stop != nullptr && m_stop->load(); }

    const std::atomic<bool>* m_stop = nullptr;
    int m_fd = -1;
    bool m_stream = false;
    size_t m_chunk = kStreamChunk;
    uint64_t m_size = 0; // a regular file's length (at open, or where its bytes ended early)
    uint64_t m_cutTo = 0;
    std::shared_ptr<const CaptureFileBytes> m_file;
    std::vector<unsigned char> m_window; // bytes from m_origin on
    uint64_t m_origin = 0;
    bool m_eof = false;
    int m_readErrno = 0;
};

// Host is little-endian on every target; the capture's byte order decides the swap.
struct Reader {
    Source& src;
    bool swapped = false;

    uint32_t u32(uint64_t at) const
    {
        uint32_t v;
        std::memcpy(&v, src.at(at), 4);
        return swapped ? swap32(v) : v;
    }
    uint16_t u16(uint64_t at) const
    {
        uint16_t v;
        std::memcpy(&v, src.at(at), 2);
        return swapped ? swap16(v) : v;
    }
};

// A stream's pcapng block is held whole before it is parsed: a length above this is damage, not
// a block (a packet block of the largest packet is a few kB).
constexpr uint32_t kStreamBlockLimit = 16u << 20;

bool isUsb20LinkType(uint32_t linkType)
{
    return linkType == kLinkTypeUsb20 || linkType == kLinkTypeUsb20LowSpeed || linkType == kLinkTypeUsb20FullSpeed
        || linkType == kLinkTypeUsb20HighSpeed;
}

void fail(CaptureReadResult& r, const std::string& path, const std::string& what)
{
    r.ok = false;
    r.error = path + ": " + what;
}

void summariseSkips(CaptureReadResult& r, const std::string& path)
{
    if (r.skippedLinkType == 0 && r.skippedOversize == 0)
        return;
    r.warning = path + ": skipped " + std::to_string(r.skippedLinkType + r.skippedOversize) + " packets ("
        + std::to_string(r.skippedLinkType) + " of other link types, " + std::to_string(r.skippedOversize)
        + " longer than " + std::to_string(kCaptureMaxPacket) + " bytes)";
}

// Hands one packet to the sink unless it is too long; false when the sink asked to stop.
bool deliver(CaptureReadResult& r, const CapturePacketDetailSink& sink, const CapturePacket& packet)
{
    if (packet.len > kCaptureMaxPacket) {
        ++r.skippedOversize;
        return true;
    }
    ++r.packets;
    return sink(packet);
}

// The end of a stream that failed to read, or of a file cut short while it was read, is
// damage, not the file's end.
void noteReadError(CaptureReadResult& r, const std::string& path, const Source& src)
{
    if (src.readError() != 0 && r.ok)
        fail(r, path, std::string("read failed: ") + std::strerror(src.readError()));
    else if (src.cutTo() != 0 && r.ok)
        fail(r, path, "cut short to " + std::to_string(src.cutTo()) + " bytes while it was read");
}

CaptureReadResult readQuillon(const std::string& path, Source& src, const CapturePacketDetailSink& sink);
CaptureReadResult readPcap(const std::string& path, Source& src, const CapturePacketDetailSink& sink);
CaptureReadResult readPcapng(const std::string& path, Source& src, const CapturePacketDetailSink& sink);

CapturePacketDetailSink plainSink(const CapturePacketSink& sink)
{
    return [&sink](const CapturePacket& p) { return sink(p.bytes, p.len, p.timestampNs); };
}

template <typename Parse>
CaptureReadResult readWith(const std::string& path, const CapturePacketDetailSink& sink, Parse parse)
{
    CaptureReadResult r;
    Source src;
    if (!src.open(path, r))
        return r;
    return parse(path, src, sink);
}

// Units per second of a pcapng interface, from its if_tsresol byte.
struct TimeResolution {
    bool binary = false; // 2^-exponent seconds, else 10^-exponent
    unsigned exponent = 6;

    uint64_t toNanoseconds(uint64_t units) const
    {
        if (binary) {
            const unsigned __int128 ns = static_cast<unsigned __int128>(units) * 1000000000u;
            return exponent >= 64 ? 0 : static_cast<uint64_t>(ns >> exponent);
        }
        if (exponent <= 9) {
            uint64_t scale = 1;
            for (unsigned i = exponent; i < 9; ++i)
                scale *= 10;
            return units * scale;
        }
        uint64_t divisor = 1;
        for (unsigned i = 9; i < exponent && i < 28; ++i)
            divisor *= 10;
        return units / divisor;
    }
};

struct Interface {
    uint32_t linkType = 0;
    TimeResolution resolution;
    int64_t offsetSeconds = 0; // if_tsoffset

    // A packet block's timestamp in nanoseconds since 1970: its units, then the offset. A time
    // the offset would take before 1970 or beyond 2554 is held at the end it passes.
    uint64_t toNanoseconds(uint64_t units) const
    {
        const unsigned __int128 base = resolution.toNanoseconds(units);
        const __int128 shifted = static_cast<__int128>(base) + static_cast<__int128>(offsetSeconds) * 1000000000;
        if (shifted < 0)
            return 0;
        return shifted > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(shifted);
    }
};

// Reads the options of an interface description block: if_tsresol and if_tsoffset.
void readInterfaceOptions(const Reader& in, uint64_t at, uint64_t end, Interface& itf)
{
    while (at + 4 <= end) {
        const uint16_t code = in.u16(at);
        const uint16_t length = in.u16(at + 2);
        at += 4;
        if (code == kPcapngOptEnd || at + length > end)
            break;
        if (code == kPcapngOptTsresol && length >= 1) {
            const unsigned char v = *in.src.at(at);
            itf.resolution.binary = (v & 0x80) != 0;
            itf.resolution.exponent = v & 0x7F;
        } else if (code == kPcapngOptTsoffset && length == 8) {
            const uint64_t lo = in.u32(at);
            const uint64_t hi = in.u32(at + 4);
            // The option is one 64-bit number in the section's byte order.
            const uint64_t v = in.swapped ? (lo << 32) | hi : (hi << 32) | lo;
            itf.offsetSeconds = static_cast<int64_t>(v);
        }
        at += (length + 3u) & ~3u;
    }
}

} // namespace

CaptureFileFormat capture_format_by_extension(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return CaptureFileFormat::Unknown;
    std::string ext = path.substr(dot + 1);
    std::transform(
        ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "tavlo")
        return CaptureFileFormat::Quillon;
    if (ext == "pcap")
        return CaptureFileFormat::Pcap;
    if (ext == "pcapng")
        return CaptureFileFormat::Pcapng;
    return CaptureFileFormat::Unknown;
}

CaptureFileFormat capture_format_by_magic(const unsigned char* head, size_t n)
{
    if (head == nullptr || n < 4)
        return CaptureFileFormat::Unknown;
    if (std::memcmp(head, "WRDH", 4) == 0)
        return CaptureFileFormat::Quillon;
    uint32_t v;
    std::memcpy(&v, head, 4);
    for (const uint32_t magic : { kPcapMagicMicro, kPcapMagicNano, kPcapMagicModified }) {
        if (v == magic || swap32(v) == magic)
            return CaptureFileFormat::Pcap;
    }
    if (v == kPcapngSectionHeader)
        return CaptureFileFormat::Pcapng;
    return CaptureFileFormat::Unknown;
}

const char* capture_format_name(CaptureFileFormat format)
{
    switch (format) {
    case CaptureFileFormat::Quillon:
        return "Quillon capture";
    case CaptureFileFormat::Pcap:
        return "pcap";
    case CaptureFileFormat::Pcapng:
        return "pcapng";
    case CaptureFileFormat::Unknown:
        break;
    }
    return "unknown";
}

namespace
{

CaptureReadResult readQuillon(const std::string& path, Source& src, const CapturePacketDetailSink& sink)
{
    CaptureReadResult r;
    r.format = CaptureFileFormat::Quillon;
    if (!src.have(0, kHdHeaderSize) || std::memcmp(src.at(0), "WRDH", 4) != 0) {
        noteReadError(r, path, src);
        fail(r, path, "not a Quillon capture file (no WRDH header)");
        return r;
    }
    uint64_t total;
    std::memcpy(&total, src.at(8), 8);
    const bool toTheEnd = total == kQuillonTotalUnknown;
    // A regular file's records end where the header says or the file does, whichever is first.
    uint64_t end = kHdHeaderSize + total;
    if (!src.isStream())
        end = kHdHeaderSize + (toTheEnd ? src.left(kHdHeaderSize) : std::min<uint64_t>(total, src.left(kHdHeaderSize)));
    else if (toTheEnd)
        end = ~0ull;
    uint64_t at = kHdHeaderSize;
    uint64_t record = 0;
    CapturePacket packet;
    packet.fileSize = src.knownSize();
    packet.file = src.file();
    while (at < end && src.have(at, 1)) {
        ++record;
        if (end - at < kHdRecordHeaderSize || !src.have(at, kHdRecordHeaderSize)) {
            noteReadError(r, path, src);
            fail(r, path,
                "record " + std::to_string(record) + ": truncated header ("
                    + std::to_string(std::min(end - at, src.left(at))) + " of 12 bytes)");
            return r;
        }
        uint32_t n;
        uint64_t ts;
        std::memcpy(&n, src.at(at), 4);
        std::memcpy(&ts, src.at(at + 4), 8);
        if (n > kCaptureMaxPacket) {
            fail(r, path,
                "record " + std::to_string(record) + ": length " + std::to_string(n) + " exceeds "
                    + std::to_string(kCaptureMaxPacket));
            return r;
        }
        if (n > end - (at + kHdRecordHeaderSize) || !src.have(at, kHdRecordHeaderSize + n)) {
            noteReadError(r, path, src);
            const uint64_t left = std::min(end - (at + kHdRecordHeaderSize), src.left(at + kHdRecordHeaderSize));
            fail(r, path,
                "record " + std::to_string(record) + ": truncated: " + std::to_string(n) + " bytes announced, "
                    + std::to_string(left) + " left");
            return r;
        }
        at += kHdRecordHeaderSize;
        packet.bytes = src.at(at);
        packet.fileOffset = at;
        packet.len = n;
        packet.timestampNs = ts;
        packet.index = record - 1;
        at += n;
        packet.bytesRead = at;
        if (!deliver(r, sink, packet))
            return r;
    }
    noteReadError(r, path, src);
    if (r.ok && !toTheEnd && at < kHdHeaderSize + total)
        fail(r, path,
            "truncated: the header announces " + std::to_string(total) + " record bytes, the file holds "
                + std::to_string(at - kHdHeaderSize));
    return r;
}

CaptureReadResult readPcap(const std::string& path, Source& src, const CapturePacketDetailSink& sink)
{
    CaptureReadResult r;
    r.format = CaptureFileFormat::Pcap;
    Reader in { src, false };
    if (!src.have(0, kPcapFileHeader)) {
        noteReadError(r, path, src);
        fail(r, path, "not a pcap file: " + std::to_string(src.left(0)) + " bytes, shorter than the 24-byte header");
        return r;
    }
    uint32_t magic = in.u32(0);
    if (swap32(magic) == kPcapMagicMicro || swap32(magic) == kPcapMagicNano || swap32(magic) == kPcapMagicModified) {
        in.swapped = true;
        magic = swap32(magic);
    }
    const bool nano = magic == kPcapMagicNano;
    const size_t recordHeader = kPcapRecordHeader + (magic == kPcapMagicModified ? kPcapModifiedRecordExtra : 0);
    if (magic != kPcapMagicMicro && magic != kPcapMagicNano && magic != kPcapMagicModified) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", magic);
        fail(r, path, std::string("not a pcap file: magic ") + hex);
        return r;
    }
    // The upper bits of the link-type word carry FCS information, not the type.
    const uint32_t linkType = in.u32(20) & 0x0FFFFFFF;
    const bool usable = isUsb20LinkType(linkType);

    uint64_t at = kPcapFileHeader;
    uint64_t record = 0;
    CapturePacket packet;
    packet.linkType = linkType;
    packet.fileSize = src.knownSize();
    packet.file = src.file();
    while (src.have(at, 1)) {
        ++record;
        if (!src.have(at, recordHeader)) {
            noteReadError(r, path, src);
            fail(r, path,
                "record " + std::to_string(record) + ": truncated header (" + std::to_string(src.left(at)) + " of "
                    + std::to_string(recordHeader) + " bytes)");
            break;
        }
        const uint64_t sec = in.u32(at);
        const uint64_t frac = in.u32(at + 4);
        const uint32_t inclLen = in.u32(at + 8);
        if (!nano && frac >= 1000000u) {
            fail(r, path,
                "record " + std::to_string(record) + ": microseconds " + std::to_string(frac) + " out of range");
            break;
        }
        // A stream is not buffered for a record no USB 2.0 packet can fill; its bytes are
        // still stepped over when it is whole.
        if (src.isStream() && inclLen > kStreamBlockLimit) {
            fail(r, path,
                "record " + std::to_string(record) + ": length " + std::to_string(inclLen) + " exceeds "
                    + std::to_string(kStreamBlockLimit));
            break;
        }
        if (!src.have(at + recordHeader, inclLen)) {
            noteReadError(r, path, src);
            fail(r, path,
                "record " + std::to_string(record) + ": truncated: " + std::to_string(inclLen) + " bytes announced, "
                    + std::to_string(src.left(at + recordHeader)) + " left");
            break;
        }
        at += recordHeader;
        packet.bytes = src.at(at);
        packet.fileOffset = at;
        packet.len = inclLen;
        packet.index = record - 1;
        packet.timestampNs = sec * 1000000000u + (nano ? frac : frac * 1000u);
        at += inclLen;
        packet.bytesRead = at;
        if (!usable) {
            ++r.skippedLinkType;
            continue;
        }
        if (!deliver(r, sink, packet))
            break;
    }
    noteReadError(r, path, src);
    if (usable)
        summariseSkips(r, path);
    else
        r.warning = path + ": skipped " + std::to_string(r.skippedLinkType) + " packets of link type "
            + std::to_string(linkType) + ", which is not USB 2.0";
    return r;
}

// The options of a packet block of a big-endian section, re-encoded little-endian: only the
// comments (opt_comment, UTF-8 text) can be carried over without knowing every option's layout.
void littleEndianComments(const Reader& in, uint64_t at, uint64_t end, std::vector<unsigned char>& out)
{
    out.clear();
    while (at + 4 <= end) {
        const uint16_t code = in.u16(at);
        const uint16_t length = in.u16(at + 2);
        at += 4;
        if (code == kPcapngOptEnd || at + length > end)
            break;
        if (code == kPcapngOptComment) {
            const size_t padded = (length + 3u) & ~3u;
            const size_t from = out.size();
            out.resize(from + 4 + padded, 0);
            std::memcpy(out.data() + from, &code, 2);
            std::memcpy(out.data() + from + 2, &length, 2);
            std::memcpy(out.data() + from + 4, in.src.at(at), length);
        }
        at += (length + 3u) & ~3u;
    }
}

// The length of a little-endian options list up to (without) its end marker, or of all of it.
size_t optionsBeforeEnd(const unsigned char* p, size_t n)
{
    size_t at = 0;
    while (at + 4 <= n) {
        uint16_t code, length;
        std::memcpy(&code, p + at, 2);
        std::memcpy(&length, p + at + 2, 2);
        if (code == kPcapngOptEnd)
            return at;
        const size_t next = at + 4 + ((length + 3u) & ~3u);
        if (next > n)
            return at;
        at = next;
    }
    return at;
}

CaptureReadResult readPcapng(const std::string& path, Source& src, const CapturePacketDetailSink& sink)
{
    CaptureReadResult r;
    r.format = CaptureFileFormat::Pcapng;
    Reader in { src, false };
    std::vector<Interface> interfaces;
    std::vector<unsigned char> swappedOptions;
    uint64_t at = 0;
    uint64_t block = 0;
    uint64_t frames = 0; // blocks Wireshark numbers as frames before this one, of every interface
    bool sawSection = false;
    CapturePacket packet;
    packet.fileSize = src.knownSize();
    packet.file = src.file();
    while (src.have(at, 1)) {
        ++block;
        const std::string where = "block " + std::to_string(block) + " at offset " + std::to_string(at);
        if (!src.have(at, 12)) {
            noteReadError(r, path, src);
            fail(r, path, where + ": truncated (" + std::to_string(src.left(at)) + " bytes left)");
            break;
        }
        uint32_t type;
        std::memcpy(&type, src.at(at), 4);
        if (type == kPcapngSectionHeader) {
            uint32_t bom;
            std::memcpy(&bom, src.at(at + 8), 4);
            if (bom == kPcapngByteOrderMagic)
                in.swapped = false;
            else if (swap32(bom) == kPcapngByteOrderMagic)
                in.swapped = true;
            else {
                fail(r, path, where + ": section header with a bad byte-order magic");
                break;
            }
            interfaces.clear();
            sawSection = true;
        } else {
            if (!sawSection) {
                fail(r, path, "not a pcapng file: it does not begin with a section header block");
                break;
            }
            type = in.u32(at);
        }
        const uint32_t length = in.u32(at + 4);
        const bool tooLong = src.isStream() && length > kStreamBlockLimit;
        if (length < 12 || length % 4 != 0 || tooLong || !src.have(at, length)) {
            noteReadError(r, path, src);
            fail(r, path,
                where + ": bad block length " + std::to_string(length) + " ("
                    + (tooLong ? std::string("more than a stream's block may hold")
                               : std::to_string(src.left(at)) + " bytes left")
                    + ")");
            break;
        }
        if (in.u32(at + length - 4) != length) {
            fail(r, path, where + ": trailing length differs from " + std::to_string(length));
            break;
        }
        const uint64_t body = at + 8;
        const uint64_t end = at + length - 4;
        if (type == kPcapngInterfaceDescription) {
            if (end - body < 8) {
                fail(r, path, where + ": interface description too short");
                break;
            }
            Interface itf;
            itf.linkType = in.u16(body);
            readInterfaceOptions(in, body + 8, end, itf);
            interfaces.push_back(itf);
        } else if (type == kPcapngEnhancedPacket || type == kPcapngObsoletePacket) {
            if (end - body < 20) {
                fail(r, path, where + ": packet block too short");
                break;
            }
            const uint32_t itfId = type == kPcapngEnhancedPacket ? in.u32(body) : in.u16(body);
            const uint64_t ts = (static_cast<uint64_t>(in.u32(body + 4)) << 32) | in.u32(body + 8);
            const uint32_t captured = in.u32(body + 12);
            if (captured > end - (body + 20)) {
                fail(r, path, where + ": captured length " + std::to_string(captured) + " runs past the block");
                break;
            }
            if (itfId >= interfaces.size()) {
                fail(r, path, where + ": packet of interface " + std::to_string(itfId) + ", which is not described");
                break;
            }
            const Interface& itf = interfaces[itfId];
            packet.bytes = src.at(body + 20);
            packet.fileOffset = body + 20;
            packet.len = captured;
            packet.index = frames++;
            packet.timestampNs = itf.toNanoseconds(ts);
            packet.linkType = itf.linkType;
            packet.bytesRead = at + length;
            packet.options = nullptr;
            packet.optionsLen = 0;
            const uint64_t options = body + 20 + ((captured + 3u) & ~3u);
            if (type == kPcapngEnhancedPacket && options < end) {
                if (in.swapped) {
                    littleEndianComments(in, options, end, swappedOptions);
                    packet.options = swappedOptions.data();
                    packet.optionsLen = swappedOptions.size();
                } else {
                    packet.options = src.at(options);
                    packet.optionsLen = optionsBeforeEnd(packet.options, static_cast<size_t>(end - options));
                }
            }
            if (!isUsb20LinkType(itf.linkType))
                ++r.skippedLinkType;
            else if (!deliver(r, sink, packet))
                break;
        } else if (type == kPcapngSimplePacket) {
            if (end - body < 4 || interfaces.empty()) {
                fail(r, path, where + ": simple packet block without an interface");
                break;
            }
            const uint32_t original = in.u32(body);
            packet.bytes = src.at(body + 4);
            packet.fileOffset = body + 4;
            packet.len = std::min<uint32_t>(original, static_cast<uint32_t>(end - (body + 4)));
            packet.index = frames++;
            // Simple packet blocks carry no timestamp: the interface's offset alone.
            packet.timestampNs = interfaces[0].toNanoseconds(0);
            packet.linkType = interfaces[0].linkType;
            packet.options = nullptr;
            packet.optionsLen = 0;
            packet.bytesRead = at + length;
            if (!isUsb20LinkType(interfaces[0].linkType))
                ++r.skippedLinkType;
            else if (!deliver(r, sink, packet))
                break;
        } else if (type == kPcapngJournalExport || type == kPcapngCustomCopyable || type == kPcapngCustomNotCopyable) {
            ++frames;
        }
        at += length;
    }
    noteReadError(r, path, src);
    summariseSkips(r, path);
    return r;
}

} // namespace

CaptureReadResult read_quillon_capture_file(const std::string& path, const CapturePacketSink& sink)
{
    return readWith(path, plainSink(sink), readQuillon);
}

CaptureReadResult read_pcap_file(const std::string& path, const CapturePacketSink& sink)
{
    return readWith(path, plainSink(sink), readPcap);
}

CaptureReadResult read_pcapng_file(const std::string& path, const CapturePacketSink& sink)
{
    return readWith(path, plainSink(sink), readPcapng);
}

CaptureReadResult read_capture_file(const std::string& path, const CapturePacketSink& sink)
{
    return read_capture_file_detailed(path, plainSink(sink));
}

CaptureReadResult read_capture_file_detailed(
    const std::string& path, const CapturePacketDetailSink& sink, const std::atomic<bool>* stop)
{
    CaptureReadResult r;
    Source src;
    if (!src.open(path, r, stop))
        return r;
    const bool got = src.have(0, 4);
    switch (got ? capture_format_by_magic(src.at(0), 4) : CaptureFileFormat::Unknown) {
    case CaptureFileFormat::Quillon:
        return readQuillon(path, src, sink);
    case CaptureFileFormat::Pcap:
        return readPcap(path, src, sink);
    case CaptureFileFormat::Pcapng:
        return readPcapng(path, src, sink);
    case CaptureFileFormat::Unknown:
        break;
    }
    noteReadError(r, path, src);
    if (r.ok)
        fail(r, path, !got ? "not a capture file: shorter than 4 bytes" : "not a capture file: unknown format");
    return r;
}

uint32_t capture_link_type_for_speed(BusSpeed speed)
{
    switch (speed) {
    case BusSpeed::Low:
        return kLinkTypeUsb20LowSpeed;
    case BusSpeed::Full:
        return kLinkTypeUsb20FullSpeed;
    case BusSpeed::High:
        return kLinkTypeUsb20HighSpeed;
    default:
        return kLinkTypeUsb20;
    }
}

std::string capture_os_description()
{
    struct utsname u {
    };
    if (uname(&u) != 0)
        return "Linux";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

CaptureWriterInfo capture_writer_info(uint32_t linkType)
{
    CaptureWriterInfo info;
    info.linkType = linkType;
    info.application = std::string("Quillon ") + QUILLON_VERSION;
    info.os = capture_os_description();
    info.interfaceName = "quillon";
    const char* speed = linkType == kLinkTypeUsb20LowSpeed ? "low speed"
        : linkType == kLinkTypeUsb20FullSpeed              ? "full speed"
        : linkType == kLinkTypeUsb20HighSpeed              ? "high speed"
                                                           : "speed not known";
    info.interfaceDescription = std::string("Quillon USB 2.0 capture, ") + speed;
    return info;
}

CaptureFileWriter::~CaptureFileWriter()
{
    abandon();
}

void CaptureFileWriter::abandon()
{
    if (m_file != nullptr) {
        if (m_ownsFile)
            std::fclose(m_file);
        m_file = nullptr;
        // fclose closed the descriptor the replacement holds.
        m_replacement.fr_fd = -1;
    }
    file_replace_abandon(m_replacement);
}

bool CaptureFileWriter::put(const void* bytes, size_t n, std::string& error)
{
    if (n != 0 && std::fwrite(bytes, 1, n, m_file) != n) {
        error = m_path + ": write failed: " + std::strerror(m_errno = errno);
        return false;
    }
    return true;
}

namespace
{

void le32(unsigned char* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

void le16(unsigned char* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// A pcapng block under construction: its body grows, and finish() frames it with type and both
// lengths.
struct Block {
    std::vector<unsigned char> body;

    void u16(uint16_t v) { append(&v, 2); }
    void u32(uint32_t v) { append(&v, 4); }
    void append(const void* p, size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        body.insert(body.end(), b, b + n);
    }
    void pad() { body.resize((body.size() + 3u) & ~size_t(3)); }
    // One option: code, length, value, padding to 32 bits. Texts longer than an option can
    // hold are cut.
    void option(uint16_t code, const void* value, size_t n)
    {
        n = std::min<size_t>(n, 0xFFFC);
        u16(code);
        u16(static_cast<uint16_t>(n));
        append(value, n);
        pad();
    }
    void textOption(uint16_t code, const std::string& text)
    {
        if (!text.empty())
            option(code, text.data(), text.size());
    }
    std::vector<unsigned char> finish(uint32_t type) const
    {
        const uint32_t total = static_cast<uint32_t>(12 + body.size());
        std::vector<unsigned char> out(total);
        le32(out.data(), type);
        le32(out.data() + 4, total);
        if (!body.empty())
            std::memcpy(out.data() + 8, body.data(), body.size());
        le32(out.data() + total - 4, total);
        return out;
    }
};

constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kShbOs = 3;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;

} // namespace

bool CaptureFileWriter::begin(
    const std::string& name, CaptureFileFormat format, const char* formats, std::string& error)
{
    if (format == CaptureFileFormat::Unknown) {
        error = name + ": unknown capture format (use " + formats + ")";
        return false;
    }
    m_path = name;
    m_format = format;
    return true;
}

bool CaptureFileWriter::adopt(FILE* file, bool owns, const CaptureWriterInfo& info, std::string& error)
{
    m_file = file;
    m_ownsFile = owns;
    // Only a regular file written from its start can have its header totals completed later.
    struct stat st {
    };
    m_seekable = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && std::ftell(file) == 0;
    return start(info, error);
}

bool CaptureFileWriter::open(const std::string& path, CaptureFileFormat format, std::string& error,
    const CaptureWriterInfo& info, FifoWait wait)
{
    if (!begin(path, format, ".tavlo, .pcap or .pcapng", error)
        || !file_replace_begin(m_replacement, path, error, wait))
        return false;
    FILE* file = fdopen(m_replacement.fr_fd, "wb");
    if (file == nullptr) {
        error = path + ": cannot create: " + std::strerror(errno);
        file_replace_abandon(m_replacement);
        return false;
    }
    return adopt(file, true, info, error);
}

bool CaptureFileWriter::openStream(
    FILE* stream, const std::string& name, CaptureFileFormat format, std::string& error, const CaptureWriterInfo& info)
{
    return begin(name, format, "pcap, pcapng or tavlo", error) && adopt(stream, false, info, error);
}

bool CaptureFileWriter::openInPlace(const std::string& path, CaptureFileFormat format, std::string& error,
    const CaptureWriterInfo& info, FifoWait wait)
{
    if (!begin(path, format, ".tavlo, .pcap or .pcapng", error)
        || !file_replace_begin_in_place(m_replacement, path, error, wait))
        return false;
    FILE* file = fdopen(m_replacement.fr_fd, "wb");
    if (file == nullptr) {
        error = path + ": cannot create: " + std::strerror(errno);
        file_replace_abandon(m_replacement);
        return false;
    }
    return adopt(file, true, info, error);
}

bool CaptureFileWriter::start(const CaptureWriterInfo& info, std::string& error)
{
    if (m_format == CaptureFileFormat::Quillon) {
        // The totals are written by flush() and close(), once they are known; a stream that
        // cannot seek back says "to the end of the file" instead.
        unsigned char h[kHdHeaderSize] = {};
        std::memcpy(h, "WRDH", 4);
        if (!m_seekable) {
            const uint64_t unknown = kQuillonTotalUnknown;
            std::memcpy(h + 8, &unknown, 8);
            std::memcpy(h + 16, &unknown, 8);
        }
        m_quillonTotal = 0;
        return put(h, sizeof h, error);
    }
    if (m_format == CaptureFileFormat::Pcap) {
        unsigned char h[kPcapFileHeader] = {};
        le32(h, kPcapMagicNano);
        le16(h + 4, 2);
        le16(h + 6, 4);
        le32(h + 16, 65535);
        le32(h + 20, info.linkType);
        return put(h, sizeof h, error);
    }
    // Section header: byte-order magic, version 1.0, section length unknown, then who wrote it.
    Block shb;
    shb.u32(kPcapngByteOrderMagic);
    shb.u16(1);
    shb.u16(0);
    const uint64_t unknownLength = ~0ull;
    shb.append(&unknownLength, 8);
    shb.textOption(kShbOs, info.os);
    shb.textOption(kShbUserAppl, info.application);
    if (shb.body.size() > 16)
        shb.option(kPcapngOptEnd, nullptr, 0);
    // Interface description: link type, snap length 65535, if_tsresol 9 (nanoseconds).
    Block idb;
    idb.u16(static_cast<uint16_t>(info.linkType));
    idb.u16(0);
    idb.u32(65535);
    idb.textOption(kIfName, info.interfaceName);
    idb.textOption(kIfDescription, info.interfaceDescription);
    const unsigned char nanoseconds = 9;
    idb.option(kPcapngOptTsresol, &nanoseconds, 1);
    idb.option(kPcapngOptEnd, nullptr, 0);
    const std::vector<unsigned char> a = shb.finish(kPcapngSectionHeader);
    const std::vector<unsigned char> b = idb.finish(kPcapngInterfaceDescription);
    return put(a.data(), a.size(), error) && put(b.data(), b.size(), error);
}

bool CaptureFileWriter::write(const unsigned char* bytes, uint32_t len, uint64_t timestamp_ns, std::string& error,
    const unsigned char* options, size_t optionsLen)
{
    if (m_file == nullptr) {
        error = m_path + ": not open";
        return false;
    }
    if (m_format == CaptureFileFormat::Quillon) {
        if (len > kCaptureMaxPacket) {
            error = m_path + ": packet of " + std::to_string(len) + " bytes is too long for a Quillon capture";
            return false;
        }
        unsigned char h[kHdRecordHeaderSize];
        le32(h, len);
        std::memcpy(h + 4, &timestamp_ns, 8);
        m_quillonTotal += kHdRecordHeaderSize + len;
        return put(h, sizeof h, error) && put(bytes, len, error);
    }
    if (m_format == CaptureFileFormat::Pcap) {
        // Seconds are 32 bits in pcap: a later timestamp would be written wrong.
        if (timestamp_ns / 1000000000u > UINT32_MAX) {
            error = m_path + ": timestamp " + std::to_string(timestamp_ns)
                + " ns lies beyond what pcap can hold (2^32 seconds); use .pcapng or .tavlo";
            return false;
        }
        unsigned char h[kPcapRecordHeader];
        le32(h, static_cast<uint32_t>(timestamp_ns / 1000000000u));
        le32(h + 4, static_cast<uint32_t>(timestamp_ns % 1000000000u));
        le32(h + 8, len);
        le32(h + 12, len);
        return put(h, sizeof h, error) && put(bytes, len, error);
    }
    // Options are whole 32-bit words; a list that is not cannot be framed and is left out.
    if (optionsLen % 4 != 0 || optionsLen > 0xFFFF)
        optionsLen = 0;
    const uint32_t padded = (len + 3u) & ~3u;
    const uint32_t optionBytes = optionsLen == 0 ? 0 : static_cast<uint32_t>(optionsLen + 4);
    const uint32_t total = 32 + padded + optionBytes;
    unsigned char h[28];
    le32(h, kPcapngEnhancedPacket);
    le32(h + 4, total);
    le32(h + 8, 0);
    le32(h + 12, static_cast<uint32_t>(timestamp_ns >> 32));
    le32(h + 16, static_cast<uint32_t>(timestamp_ns));
    le32(h + 20, len);
    le32(h + 24, len);
    const unsigned char zeros[4] = {};
    unsigned char trailer[4];
    le32(trailer, total);
    return put(h, sizeof h, error) && put(bytes, len, error) && put(zeros, padded - len, error)
        && put(options, optionsLen, error) && put(zeros, optionBytes == 0 ? 0 : 4, error)
        && put(trailer, sizeof trailer, error);
}

bool CaptureFileWriter::writeQuillonTotals(std::string& error)
{
    if (m_format != CaptureFileFormat::Quillon || !m_seekable)
        return true;
    // Records first, then the header that announces them: a reader never sees a total that
    // runs past the bytes in the file.
    if (std::fflush(m_file) != 0) {
        error = m_path + ": write failed: " + std::strerror(m_errno = errno);
        return false;
    }
    unsigned char totals[16];
    const uint64_t offset = kHdHeaderSize + m_quillonTotal;
    std::memcpy(totals, &m_quillonTotal, 8);
    std::memcpy(totals + 8, &offset, 8);
    if (pwrite(fileno(m_file), totals, sizeof totals, 8) != static_cast<ssize_t>(sizeof totals)) {
        error = m_path + ": write failed: " + std::strerror(m_errno = errno);
        return false;
    }
    return true;
}

bool CaptureFileWriter::flush(std::string& error)
{
    if (m_file == nullptr)
        return true;
    if (std::fflush(m_file) != 0) {
        error = m_path + ": write failed: " + std::strerror(m_errno = errno);
        return false;
    }
    return writeQuillonTotals(error);
}

bool CaptureFileWriter::close(std::string& error)
{
    if (m_file == nullptr)
        return true;
    if (!writeQuillonTotals(error)) {
        abandon();
        return false;
    }
    if (std::fflush(m_file) != 0) {
        error = m_path + ": write failed: " + std::strerror(m_errno = errno);
        abandon();
        return false;
    }
    if (!m_ownsFile) {
        m_file = nullptr; // a stream stays open for its owner
        return true;
    }
    // The descriptor stays open for the replacement, which syncs, closes and renames it.
    m_replacement.fr_fd = dup(fileno(m_file));
    std::fclose(m_file);
    m_file = nullptr;
    if (m_replacement.fr_fd < 0) {
        error = m_path + ": write failed: " + std::strerror(m_errno = errno);
        file_replace_abandon(m_replacement);
        return false;
    }
    return file_replace_commit(m_replacement, error);
}
