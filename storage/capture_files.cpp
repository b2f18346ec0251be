// Capture files of the three formats: reading through a read-only mapping, writing through stdio.
#include "storage/capture_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "storage/dataio.h"

namespace
{

constexpr uint32_t kPcapMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kPcapMagicNano = 0xA1B23C4D;
constexpr uint32_t kPcapngSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kPcapngByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kPcapngInterfaceDescription = 0x00000001;
constexpr uint32_t kPcapngObsoletePacket = 0x00000002;
constexpr uint32_t kPcapngSimplePacket = 0x00000003;
constexpr uint32_t kPcapngEnhancedPacket = 0x00000006;
constexpr uint16_t kPcapngOptEnd = 0;
constexpr uint16_t kPcapngOptTsresol = 9;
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

// Host is little-endian on every target; the capture's byte order decides the swap.
struct Reader {
    const unsigned char* base = nullptr;
    size_t size = 0;
    bool swapped = false;

    uint32_t u32(size_t at) const
    {
        uint32_t v;
        std::memcpy(&v, base + at, 4);
        return swapped ? swap32(v) : v;
    }
    uint16_t u16(size_t at) const
    {
        uint16_t v;
        std::memcpy(&v, base + at, 2);
        return swapped ? swap16(v) : v;
    }
};

// A read-only mapping of a whole file; released by the destructor.
class MappedFile
{
public:
    // Maps the file read-only; on failure r carries the error line naming the file.
    bool open(const std::string& path, CaptureReadResult& r)
    {
        auto refuse = [&](const char* what) {
            r.ok = false;
            r.error = path + ": " + what + ": " + std::strerror(errno);
            return false;
        };
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return refuse("cannot open");
        struct stat st {
        };
        if (fstat(m_fd, &st) != 0)
            return refuse("cannot read its state");
        m_size = static_cast<size_t>(st.st_size);
        if (m_size == 0)
            return true;
        void* p = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (p == MAP_FAILED)
            return refuse("cannot map");
        m_data = static_cast<const unsigned char*>(p);
        return true;
    }
    ~MappedFile()
    {
        if (m_data != nullptr)
            munmap(const_cast<unsigned char*>(m_data), m_size);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const unsigned char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    int m_fd = -1;
    const unsigned char* m_data = nullptr;
    size_t m_size = 0;
};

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
bool deliver(CaptureReadResult& r, const CapturePacketSink& sink, const unsigned char* bytes, uint32_t len, uint64_t ts)
{
    if (len > kCaptureMaxPacket) {
        ++r.skippedOversize;
        return true;
    }
    ++r.packets;
    return sink(bytes, len, ts);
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
};

// Reads the options of an interface description block for if_tsresol.
TimeResolution readTsresol(const Reader& in, size_t at, size_t end)
{
    TimeResolution res;
    while (at + 4 <= end) {
        const uint16_t code = in.u16(at);
        const uint16_t length = in.u16(at + 2);
        at += 4;
        if (code == kPcapngOptEnd || at + length > end)
            break;
        if (code == kPcapngOptTsresol && length >= 1) {
            const unsigned char v = in.base[at];
            res.binary = (v & 0x80) != 0;
            res.exponent = v & 0x7F;
        }
        at += (length + 3u) & ~3u;
    }
    return res;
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
    if (v == kPcapMagicMicro || v == kPcapMagicNano || swap32(v) == kPcapMagicMicro || swap32(v) == kPcapMagicNano)
        return CaptureFileFormat::Pcap;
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

CaptureReadResult read_quillon_capture_file(const std::string& path, const CapturePacketSink& sink)
{
    CaptureReadResult r;
    r.format = CaptureFileFormat::Quillon;
    MappedFile file;
    if (!file.open(path, r))
        return r;
    const unsigned char* base = file.data();
    const size_t size = file.size();
    if (size < kHdHeaderSize || std::memcmp(base, "WRDH", 4) != 0) {
        fail(r, path, "not a Quillon capture file (no WRDH header)");
        return r;
    }
    uint64_t total;
    std::memcpy(&total, base + 8, 8);
    const uint64_t present = size - kHdHeaderSize;
    const uint64_t end = kHdHeaderSize + std::min(total, present);
    size_t at = kHdHeaderSize;
    uint64_t record = 0;
    while (at < end) {
        ++record;
        if (end - at < kHdRecordHeaderSize) {
            fail(r, path,
                "record " + std::to_string(record) + ": truncated header (" + std::to_string(end - at)
                    + " of 12 bytes)");
            return r;
        }
        uint32_t n;
        uint64_t ts;
        std::memcpy(&n, base + at, 4);
        std::memcpy(&ts, base + at + 4, 8);
        if (n > kCaptureMaxPacket) {
            fail(r, path,
                "record " + std::to_string(record) + ": length " + std::to_string(n) + " exceeds "
                    + std::to_string(kCaptureMaxPacket));
            return r;
        }
        at += kHdRecordHeaderSize;
        if (n > end - at) {
            fail(r, path,
                "record " + std::to_string(record) + ": truncated: " + std::to_string(n) + " bytes announced, "
                    + std::to_string(end - at) + " left");
            return r;
        }
        const bool go = deliver(r, sink, base + at, n, ts);
        at += n;
        if (!go)
            return r;
    }
    if (total > present)
        fail(r, path,
            "truncated: the header announces " + std::to_string(total) + " record bytes, the file holds "
                + std::to_string(present));
    return r;
}

CaptureReadResult read_capture_file(const std::string& path, const CapturePacketSink& sink)
{
    unsigned char head[4] = {};
    size_t got = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    } else {
        CaptureReadResult r;
        fail(r, path, std::string("cannot open: ") + std::strerror(errno));
        return r;
    }
    switch (capture_format_by_magic(head, got)) {
    case CaptureFileFormat::Quillon:
        return read_quillon_capture_file(path, sink);
    case CaptureFileFormat::Pcap:
        return read_pcap_file(path, sink);
    case CaptureFileFormat::Pcapng:
        return read_pcapng_file(path, sink);
    case CaptureFileFormat::Unknown:
        break;
    }
    CaptureReadResult r;
    fail(r, path, got < 4 ? "not a capture file: shorter than 4 bytes" : "not a capture file: unknown format");
    return r;
}

CaptureReadResult read_pcap_file(const std::string& path, const CapturePacketSink& sink)
{
    CaptureReadResult r;
    r.format = CaptureFileFormat::Pcap;
    MappedFile file;
    if (!file.open(path, r))
        return r;
    Reader in { file.data(), file.size(), false };
    if (in.size < kPcapFileHeader) {
        fail(r, path, "not a pcap file: " + std::to_string(in.size) + " bytes, shorter than the 24-byte header");
        return r;
    }
    const uint32_t magic = in.u32(0);
    bool nano = false;
    if (magic == kPcapMagicMicro || magic == kPcapMagicNano) {
        nano = magic == kPcapMagicNano;
    } else if (swap32(magic) == kPcapMagicMicro || swap32(magic) == kPcapMagicNano) {
        in.swapped = true;
        nano = swap32(magic) == kPcapMagicNano;
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", magic);
        fail(r, path, std::string("not a pcap file: magic ") + hex);
        return r;
    }
    // The upper bits of the link-type word carry FCS information, not the type.
    const uint32_t linkType = in.u32(20) & 0x0FFFFFFF;
    const bool usable = isUsb20LinkType(linkType);

    size_t at = kPcapFileHeader;
    uint64_t record = 0;
    while (at < in.size) {
        ++record;
        if (in.size - at < kPcapRecordHeader) {
            fail(r, path,
                "record " + std::to_string(record) + ": truncated header (" + std::to_string(in.size - at)
                    + " of 16 bytes)");
            break;
        }
        const uint64_t sec = in.u32(at);
        const uint64_t frac = in.u32(at + 4);
        const uint32_t inclLen = in.u32(at + 8);
        at += kPcapRecordHeader;
        if (inclLen > in.size - at) {
            fail(r, path,
                "record " + std::to_string(record) + ": truncated: " + std::to_string(inclLen) + " bytes announced, "
                    + std::to_string(in.size - at) + " left");
            break;
        }
        if (!nano && frac >= 1000000u) {
            fail(r, path,
                "record " + std::to_string(record) + ": microseconds " + std::to_string(frac) + " out of range");
            break;
        }
        const uint64_t ts = sec * 1000000000u + (nano ? frac : frac * 1000u);
        const unsigned char* bytes = in.base + at;
        at += inclLen;
        if (!usable) {
            ++r.skippedLinkType;
            continue;
        }
        if (!deliver(r, sink, bytes, inclLen, ts))
            break;
    }
    if (usable)
        summariseSkips(r, path);
    else
        r.warning = path + ": skipped " + std::to_string(r.skippedLinkType) + " packets of link type "
            + std::to_string(linkType) + ", which is not USB 2.0";
    return r;
}

CaptureReadResult read_pcapng_file(const std::string& path, const CapturePacketSink& sink)
{
    CaptureReadResult r;
    r.format = CaptureFileFormat::Pcapng;
    MappedFile file;
    if (!file.open(path, r))
        return r;
    Reader in { file.data(), file.size(), false };
    std::vector<Interface> interfaces;
    size_t at = 0;
    uint64_t block = 0;
    bool sawSection = false;
    while (at < in.size) {
        ++block;
        const std::string where = "block " + std::to_string(block) + " at offset " + std::to_string(at);
        if (in.size - at < 12) {
            fail(r, path, where + ": truncated (" + std::to_string(in.size - at) + " bytes left)");
            break;
        }
        uint32_t type;
        std::memcpy(&type, in.base + at, 4);
        if (type == kPcapngSectionHeader) {
            uint32_t bom;
            std::memcpy(&bom, in.base + at + 8, 4);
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
        if (length < 12 || length % 4 != 0 || length > in.size - at) {
            fail(r, path,
                where + ": bad block length " + std::to_string(length) + " (" + std::to_string(in.size - at)
                    + " bytes left)");
            break;
        }
        if (in.u32(at + length - 4) != length) {
            fail(r, path, where + ": trailing length differs from " + std::to_string(length));
            break;
        }
        const size_t body = at + 8;
        const size_t end = at + length - 4;
        if (type == kPcapngInterfaceDescription) {
            if (end - body < 8) {
                fail(r, path, where + ": interface description too short");
                break;
            }
            Interface itf;
            itf.linkType = in.u16(body);
            itf.resolution = readTsresol(in, body + 8, end);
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
            if (!isUsb20LinkType(itf.linkType))
                ++r.skippedLinkType;
            else if (!deliver(r, sink, in.base + body + 20, captured, itf.resolution.toNanoseconds(ts)))
                break;
        } else if (type == kPcapngSimplePacket) {
            if (end - body < 4 || interfaces.empty()) {
                fail(r, path, where + ": simple packet block without an interface");
                break;
            }
            const uint32_t original = in.u32(body);
            const uint32_t captured = std::min<uint32_t>(original, static_cast<uint32_t>(end - (body + 4)));
            // Simple packet blocks carry no timestamp.
            if (!isUsb20LinkType(interfaces[0].linkType))
                ++r.skippedLinkType;
            else if (!deliver(r, sink, in.base + body + 4, captured, 0))
                break;
        }
        at += length;
    }
    summariseSkips(r, path);
    return r;
}

CaptureFileWriter::~CaptureFileWriter()
{
    abandon();
}

void CaptureFileWriter::abandon()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
        // fclose closed the descriptor the replacement holds.
        m_replacement.fr_fd = -1;
    }
    file_replace_abandon(m_replacement);
}

bool CaptureFileWriter::put(const void* bytes, size_t n, std::string& error)
{
    if (std::fwrite(bytes, 1, n, m_file) != n) {
        error = m_path + ": write failed: " + std::strerror(errno);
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

} // namespace

bool CaptureFileWriter::open(const std::string& path, CaptureFileFormat format, std::string& error)
{
    if (format == CaptureFileFormat::Unknown) {
        error = path + ": unknown capture format (use .tavlo, .pcap or .pcapng)";
        return false;
    }
    m_path = path;
    m_format = format;
    if (!file_replace_begin(m_replacement, path, error))
        return false;
    m_file = fdopen(m_replacement.fr_fd, "wb");
    if (m_file == nullptr) {
        error = path + ": cannot create: " + std::strerror(errno);
        file_replace_abandon(m_replacement);
        return false;
    }
    if (format == CaptureFileFormat::Quillon) {
        // The totals are written by close(), once they are known.
        unsigned char h[kHdHeaderSize] = {};
        std::memcpy(h, "WRDH", 4);
        m_quillonTotal = 0;
        return put(h, sizeof h, error);
    }
    if (format == CaptureFileFormat::Pcap) {
        unsigned char h[kPcapFileHeader] = {};
        le32(h, kPcapMagicNano);
        le16(h + 4, 2);
        le16(h + 6, 4);
        le32(h + 16, 65535);
        le32(h + 20, kLinkTypeUsb20);
        return put(h, sizeof h, error);
    }
    // Section header: type, length, byte-order magic, version 1.0, section length unknown.
    unsigned char shb[28] = {};
    le32(shb, kPcapngSectionHeader);
    le32(shb + 4, sizeof shb);
    le32(shb + 8, kPcapngByteOrderMagic);
    le16(shb + 12, 1);
    le16(shb + 14, 0);
    std::memset(shb + 16, 0xFF, 8);
    le32(shb + 24, sizeof shb);
    // Interface description: link type 288, snap length 65535, if_tsresol 9 (nanoseconds).
    unsigned char idb[32] = {};
    le32(idb, kPcapngInterfaceDescription);
    le32(idb + 4, sizeof idb);
    le16(idb + 8, static_cast<uint16_t>(kLinkTypeUsb20));
    le32(idb + 12, 65535);
    le16(idb + 16, kPcapngOptTsresol);
    le16(idb + 18, 1);
    idb[20] = 9;
    le16(idb + 24, kPcapngOptEnd);
    le16(idb + 26, 0);
    le32(idb + 28, sizeof idb);
    return put(shb, sizeof shb, error) && put(idb, sizeof idb, error);
}

bool CaptureFileWriter::write(const unsigned char* bytes, uint32_t len, uint64_t timestamp_ns, std::string& error)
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
        return put(h, sizeof h, error) && (len == 0 || put(bytes, len, error));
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
        return put(h, sizeof h, error) && (len == 0 || put(bytes, len, error));
    }
    const uint32_t padded = (len + 3u) & ~3u;
    const uint32_t total = 32 + padded;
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
    return put(h, sizeof h, error) && (len == 0 || put(bytes, len, error)) && put(zeros, padded - len, error)
        && put(trailer, sizeof trailer, error);
}

bool CaptureFileWriter::close(std::string& error)
{
    if (m_file == nullptr)
        return true;
    bool completed = true;
    if (m_format == CaptureFileFormat::Quillon) {
        uint64_t totals[2] = { m_quillonTotal, kHdHeaderSize + m_quillonTotal };
        completed
            = std::fseek(m_file, 8, SEEK_SET) == 0 && std::fwrite(totals, 1, sizeof totals, m_file) == sizeof totals;
    }
    const bool flushed = completed && std::fflush(m_file) == 0;
    if (!flushed) {
        error = m_path + ": write failed: " + std::strerror(errno);
        std::fclose(m_file);
        m_file = nullptr;
        m_replacement.fr_fd = -1;
        file_replace_abandon(m_replacement);
        return false;
    }
    // The descriptor stays open for the replacement, which syncs, closes and renames it.
    m_replacement.fr_fd = dup(fileno(m_file));
    std::fclose(m_file);
    m_file = nullptr;
    if (m_replacement.fr_fd < 0) {
        error = m_path + ": write failed: " + std::strerror(errno);
        file_replace_abandon(m_replacement);
        return false;
    }
    return file_replace_commit(m_replacement, error);
}
