// The packet file's writer and reader (see packet_file.h).
#include "decoder/packet_file.h"

#include <QDebug>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "storage/file_map.h"
#include "storage/hierarchy_storage.h"
#include "storage/little_endian.h"

namespace
{

constexpr const char* kPacketFileName = "packets.tavlo";
// 1 TiB of address space at most: hours of a busy bus at some 20 bytes a packet.
constexpr size_t kPacketFileReserve = size_t(1) << 40;
constexpr size_t kPacketFileInitialSize = size_t(4) << 20;
// "QPKT" read as a little-endian u32.
constexpr uint32_t kPacketFileMagic = 0x544B5051;

struct PacketFile {
    int fd = -1;
    unsigned char* base = nullptr; // reserved address space; never moves
    size_t reserve = 0;
    size_t mappedSize = 0; // writer only
    size_t fileSize = 0; // writer only
    std::atomic<uint64_t> used { 0 }; // published length (header and whole records)
    bool unusable = false; // could not be made: not tried again
    bool refusalLogged = false; // the present run of refused appends was logged
};

PacketFile g_file;
// Rows of any model that refer to the file.
std::atomic<uint64_t> g_heldRows { 0 };

bool open_packet_file()
{
    size_t size = 0;
    const int fd = open_or_create_file(kPacketFileName, kPacketFileInitialSize, &size);
    if (fd < 0)
        return false;
    // Nobody opens it by name: gone from the folder at once, it is freed when Quillon ends.
    char path[kHsMaxPath + 1];
    if (data_file_path(kPacketFileName, path) && unlink(path) != 0)
        qWarning("cannot unlink the packet file %s: %s", path, strerror(errno));
    size_t reserve = kPacketFileReserve;
    unsigned char* base = map_file_reserved(fd, size, &reserve);
    if (base == nullptr) {
        close(fd);
        return false;
    }
    le_store_u32(base, kPacketFileMagic);
    g_file.fd = fd;
    g_file.base = base;
    g_file.reserve = reserve;
    g_file.mappedSize = size;
    g_file.fileSize = size;
    g_file.used.store(kPacketFileHeaderSize, std::memory_order_release);
    return true;
}

void log_refusal(const char* cause)
{
    if (!g_file.refusalLogged)
        qWarning("the packet file cannot take more packets: %s; their rows keep their records instead", cause);
    g_file.refusalLogged = true;
}

} // namespace

uint64_t packet_file_append(const FiledPacketInfo& packet, const unsigned char* bytes)
{
    if (packet.len > kFiledPacketMaxLen || (packet.len > 0 && bytes == nullptr))
        return 0;
    if (g_file.base == nullptr) {
        if (g_file.unusable)
            return 0;
        packet_file_open();
        if (g_file.base == nullptr)
            return 0;
    }
    const uint64_t at = g_file.used.load(std::memory_order_relaxed);
    const size_t need = static_cast<size_t>(at) + kFiledPacketHeaderSize + packet.len;
    if (need > g_file.mappedSize) {
        size_t grown = g_file.mappedSize;
        while (grown < need)
            grown *= 2;
        if (grown > g_file.reserve)
            grown = g_file.reserve;
        if (need > grown
            || grow_reserved_mapping(g_file.fd, g_file.base, g_file.reserve, grown, &g_file.mappedSize,
                   &g_file.fileSize)
                != 0) {
            log_refusal(need > grown ? "it is as large as it can be" : strerror(errno));
            return 0;
        }
    }
    unsigned char* p = g_file.base + at;
    le_store_u16(p, packet.len);
    p[2] = static_cast<unsigned char>(packet.kind);
    p[3] = packet.tokenPid;
    p[4] = packet.flags;
    p[5] = packet.tokenEndpoint;
    le_store_u32(p + 6, packet.number);
    le_store_u64(p + 10, packet.timestamp);
    if (packet.len > 0)
        std::memcpy(p + kFiledPacketHeaderSize, bytes, packet.len);
    g_file.used.store(need, std::memory_order_release);
    g_file.refusalLogged = false;
    return at;
}

bool packet_file_read(uint64_t ref, FiledPacket* out)
{
    const uint64_t used = g_file.used.load(std::memory_order_acquire);
    if (out == nullptr || g_file.base == nullptr || ref < kPacketFileHeaderSize
        || ref + kFiledPacketHeaderSize > used)
        return false;
    const unsigned char* p = g_file.base + ref;
    const uint16_t len = le_load_u16(p);
    const uint8_t kind = p[2];
    if (len > kFiledPacketMaxLen || ref + kFiledPacketHeaderSize + len > used
        || kind < static_cast<uint8_t>(FiledPacketKind::Token) || kind > static_cast<uint8_t>(FiledPacketKind::Damaged))
        return false;
    out->info.kind = static_cast<FiledPacketKind>(kind);
    out->info.tokenPid = p[3];
    out->info.flags = p[4];
    out->info.tokenEndpoint = p[5];
    out->info.number = le_load_u32(p + 6);
    out->info.timestamp = le_load_u64(p + 10);
    out->info.len = len;
    std::memcpy(out->bytes, p + kFiledPacketHeaderSize, len);
    return true;
}

void packet_file_open()
{
    if (g_file.base != nullptr)
        return;
    g_file.unusable = !open_packet_file();
    if (g_file.unusable)
        log_refusal("it cannot be made");
}

bool packet_file_start_over()
{
    if (g_heldRows.load(std::memory_order_acquire) != 0)
        return false;
    if (g_file.base != nullptr)
        g_file.used.store(kPacketFileHeaderSize, std::memory_order_release);
    g_file.refusalLogged = false;
    return true;
}

void packet_file_hold_rows(uint64_t rows)
{
    g_heldRows.fetch_add(rows, std::memory_order_acq_rel);
}

void packet_file_release_rows(uint64_t rows)
{
    g_heldRows.fetch_sub(rows, std::memory_order_acq_rel);
}

uint64_t packet_file_used_bytes()
{
    return g_file.base == nullptr ? 0 : g_file.used.load(std::memory_order_acquire);
}
