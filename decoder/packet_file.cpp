// SPDX-License-Identifier: BSD-3-Clause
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
#include "storage/page_prefault.h"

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
    bool refusalLogged = false; // a refusal was logged since the file last grew or started over
    int growthRefused = 0; // errno of the first refused growth (file_map.h); writer only
    uint64_t limit = 0; // bytes the file may use at most (0: as many as it can get); writer only
    PrefaultCursor prefault; // writer only
};

PacketFile g_file;
// Rows of any model that refer to the file.
std::atomic<uint64_t> g_heldRows { 0 };
// Bytes of the records of kind Row since the file started over; writer only, read by anyone.
std::atomic<uint64_t> g_rowBytes { 0 };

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

// Room for a record of len bytes at the end of the file; its offset, or 0 (logged once).
uint64_t reserve_record(size_t len)
{
    if (g_file.base == nullptr) {
        if (g_file.unusable)
            return 0;
        packet_file_open();
        if (g_file.base == nullptr)
            return 0;
    }
    const uint64_t at = g_file.used.load(std::memory_order_relaxed);
    const size_t need = static_cast<size_t>(at) + kFiledPacketHeaderSize + len;
    if (g_file.limit != 0 && need > g_file.limit) {
        log_refusal("it has reached the size it was limited to");
        return 0;
    }
    if (need > g_file.mappedSize) {
        size_t grown = file_growth_size(g_file.mappedSize, need);
        if (grown > g_file.reserve)
            grown = g_file.reserve;
        if (need > grown
            || grow_reserved_mapping(g_file.fd, g_file.base, g_file.reserve, grown, &g_file.mappedSize,
                   &g_file.fileSize, &g_file.growthRefused)
                != 0) {
            log_refusal(need > grown ? "it is as large as it can be" : strerror(errno));
            return 0;
        }
        // Room again: a later refusal is a new one. (Short records that still fit the room
        // left after a refusal do not count: the next long one is the same refusal.)
        g_file.refusalLogged = false;
    }
    prefault_ahead(g_file.prefault, g_file.base, g_file.mappedSize, at);
    return at;
}

// Offsets in a record header (packet_file.h), and the packed byte 2: kind in bits 0-2, the
// flags in bits 3-7.
constexpr size_t kTokenPidOffset = 3;
constexpr size_t kTokenEndpointOffset = 4;
constexpr size_t kNumberOffset = 5;
constexpr size_t kTimeOffset = 9;
constexpr size_t kDeltaOffset = 17;
constexpr size_t kAttrOffset = 21;
constexpr size_t kFrameOffset = 25;
constexpr unsigned char kKindMask = 0x07;
constexpr int kFlagsShift = 3;
constexpr unsigned char kFlagsMask = kFiledDataAfterToken | kFiledStartSplit;
static_assert(static_cast<int>(FiledPacketKind::Row) <= kKindMask, "every kind fits bits 0-2");
static_assert((kFlagsMask << kFlagsShift) <= 0xFF, "the flags fit bits 3-7");
static_assert(kFrameOffset + 4 == kFiledPacketHeaderSize, "the frame number ends the header");

// Writes the record header at p.
void store_header(unsigned char* p, const FiledPacketInfo& packet, uint16_t len)
{
    le_store_u16(p, len);
    p[2] = static_cast<unsigned char>(
        static_cast<unsigned char>(packet.kind) | ((packet.flags & kFlagsMask) << kFlagsShift));
    p[kTokenPidOffset] = packet.tokenPid;
    p[kTokenEndpointOffset] = packet.tokenEndpoint;
    le_store_u32(p + kNumberOffset, packet.number);
    le_store_u64(p + kTimeOffset, packet.timestamp);
    le_store_u32(p + kDeltaOffset, packet.delta);
    le_store_u32(p + kAttrOffset, packet.attr);
    le_store_u32(p + kFrameOffset, packet.frame);
}

// Publishes the record of len bytes written at at.
uint64_t publish(uint64_t at, size_t len)
{
    // A refusal stays logged until the file starts over: once it cannot grow, a small record
    // may still fit now and then, and each would otherwise start a new run of log lines.
    g_file.used.store(at + kFiledPacketHeaderSize + len, std::memory_order_release);
    return at;
}

// True for the kinds of record a packet is filed as (not a transaction).
bool is_packet_kind(uint8_t kind)
{
    return kind >= static_cast<uint8_t>(FiledPacketKind::Token)
        && kind <= static_cast<uint8_t>(FiledPacketKind::Damaged);
}

// The header of the whole record at ref of the file as it is now (its length in *len), or null.
const unsigned char* record_at(uint64_t ref, uint16_t* len)
{
    const uint64_t used = g_file.used.load(std::memory_order_acquire);
    if (g_file.base == nullptr || ref < kPacketFileHeaderSize || ref + kFiledPacketHeaderSize > used)
        return nullptr;
    const unsigned char* p = g_file.base + ref;
    *len = le_load_u16(p);
    if (ref + kFiledPacketHeaderSize + *len > used)
        return nullptr;
    return p;
}

} // namespace

uint64_t packet_file_append(const FiledPacketInfo& packet, const unsigned char* bytes)
{
    if (packet.len > kFiledPacketMaxLen || (packet.len > 0 && bytes == nullptr) || packet.kind == FiledPacketKind::Row)
        return 0;
    const uint64_t at = reserve_record(packet.len);
    if (at == 0)
        return 0;
    unsigned char* p = g_file.base + at;
    store_header(p, packet, packet.len);
    if (packet.len > 0)
        std::memcpy(p + kFiledPacketHeaderSize, bytes, packet.len);
    return publish(at, packet.len);
}

uint64_t packet_file_append_transaction(const FiledTransaction& transaction, const uint64_t* packets, int count)
{
    if (packets == nullptr || count < 1 || count > kFiledRowMaxPackets)
        return 0;
    const size_t len = kFiledTransactionSize + 8 * static_cast<size_t>(count);
    const uint64_t at = reserve_record(len);
    if (at == 0)
        return 0;
    unsigned char* p = g_file.base + at;
    FiledPacketInfo info {};
    info.kind = FiledPacketKind::Row;
    store_header(p, info, static_cast<uint16_t>(len));
    unsigned char* body = p + kFiledPacketHeaderSize;
    le_store_u32(body, transaction.startIndex);
    le_store_u32(body + 4, transaction.endIndex);
    le_store_u64(body + 8, transaction.timestamp);
    le_store_u32(body + 16, transaction.tokenNumber);
    body[20] = transaction.state;
    body[21] = body[22] = body[23] = 0;
    for (int i = 0; i < count; ++i)
        le_store_u64(body + kFiledTransactionSize + 8 * i, packets[i]);
    g_rowBytes.store(
        g_rowBytes.load(std::memory_order_relaxed) + kFiledPacketHeaderSize + len, std::memory_order_relaxed);
    return publish(at, len);
}

uint64_t FiledRow::packet(int i) const
{
    return i >= 0 && i < count ? le_load_u64(packets + 8 * i) : 0;
}

bool packet_file_row(uint64_t ref, FiledRow* out)
{
    uint16_t len = 0;
    const unsigned char* p = record_at(ref, &len);
    if (p == nullptr || out == nullptr || (p[2] & kKindMask) != static_cast<unsigned char>(FiledPacketKind::Row)
        || len < kFiledTransactionSize + 8 || (len - kFiledTransactionSize) % 8 != 0)
        return false;
    const unsigned char* body = p + kFiledPacketHeaderSize;
    out->transaction.startIndex = le_load_u32(body);
    out->transaction.endIndex = le_load_u32(body + 4);
    out->transaction.timestamp = le_load_u64(body + 8);
    out->transaction.tokenNumber = le_load_u32(body + 16);
    out->transaction.state = body[20];
    out->packets = body + kFiledTransactionSize;
    out->count = static_cast<int>((len - kFiledTransactionSize) / 8);
    return true;
}

bool packet_file_attr(uint64_t ref, uint32_t* attr)
{
    uint16_t len = 0;
    const unsigned char* p = record_at(ref, &len);
    if (p == nullptr || attr == nullptr || !is_packet_kind(p[2] & kKindMask))
        return false;
    *attr = le_load_u32(p + kAttrOffset);
    return true;
}

bool packet_file_read(uint64_t ref, FiledPacket* out)
{
    uint16_t len = 0;
    const unsigned char* p = record_at(ref, &len);
    if (p == nullptr || out == nullptr)
        return false;
    const uint8_t kind = p[2] & kKindMask;
    if (len > kFiledPacketMaxLen || !is_packet_kind(kind))
        return false;
    out->info.kind = static_cast<FiledPacketKind>(kind);
    out->info.tokenPid = p[kTokenPidOffset];
    out->info.flags = static_cast<uint8_t>((p[2] >> kFlagsShift) & kFlagsMask);
    out->info.tokenEndpoint = p[kTokenEndpointOffset];
    out->info.number = le_load_u32(p + kNumberOffset);
    out->info.timestamp = le_load_u64(p + kTimeOffset);
    out->info.delta = le_load_u32(p + kDeltaOffset);
    out->info.attr = le_load_u32(p + kAttrOffset);
    out->info.frame = le_load_u32(p + kFrameOffset);
    out->info.len = len;
    std::memcpy(out->bytes, p + kFiledPacketHeaderSize, len);
    return true;
}

bool packet_file_facts(uint64_t ref, FiledPacketFacts* out)
{
    uint16_t len = 0;
    const unsigned char* p = record_at(ref, &len);
    if (p == nullptr || out == nullptr)
        return false;
    if ((p[2] & kKindMask) == static_cast<unsigned char>(FiledPacketKind::Row)) {
        FiledRow row {};
        if (!packet_file_row(ref, &row))
            return false;
        // The packets queued before the transaction began come first; its range starts later.
        for (int i = 0; i < row.count; ++i) {
            FiledPacketFacts facts {};
            if (packet_file_facts(row.packet(i), &facts) && facts.number == row.transaction.startIndex) {
                *out = facts;
                return true;
            }
        }
        return false;
    }
    if (!is_packet_kind(p[2] & kKindMask))
        return false;
    out->number = le_load_u32(p + kNumberOffset);
    out->timestamp = le_load_u64(p + kTimeOffset);
    out->frame = le_load_u32(p + kFrameOffset);
    out->pid = len > 0 ? p[kFiledPacketHeaderSize] : 0;
    out->delta = le_load_u32(p + kDeltaOffset);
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
    g_file.prefault = PrefaultCursor {};
    g_rowBytes.store(0, std::memory_order_relaxed);
    g_file.refusalLogged = false;
    g_file.growthRefused = 0;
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

uint64_t packet_file_row_bytes()
{
    return g_rowBytes.load(std::memory_order_relaxed);
}

uint64_t packet_file_size_bytes()
{
    return g_file.base == nullptr ? 0 : g_file.fileSize;
}

void packet_file_set_limit(uint64_t bytes)
{
    g_file.limit = bytes;
}
