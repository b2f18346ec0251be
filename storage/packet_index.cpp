// SPDX-License-Identifier: BSD-3-Clause
// The packet index of a loaded capture (see packet_index.h).
#include "storage/packet_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace
{

// 65,536 entries (1 MiB) a block: blocks are never moved or copied as the index grows, and the
// last one's unused entries are never touched, so they cost address space, not memory.
constexpr int kBlockShift = 16;
// Being a power of two lets an index split by shift and mask: packet 65,537 lies in block 65,537
// >> 16 = 1, at entry 65,537 & 65,535 = 1.
constexpr uint64_t kBlockEntries = uint64_t(1) << kBlockShift;
// Copies lie in chunks of 1 MiB, one after the other: a 3-byte token costs 3 bytes, not a
// heap block of its own. A packet never straddles two chunks.
constexpr int kChunkShift = 20;
constexpr size_t kChunkBytes = size_t(1) << kChunkShift;

// Spooled bytes are written 1 MiB at a time.
constexpr size_t kSpoolBuffer = size_t(1) << 20;

// The parts of Entry::where: bit 63 tells a chunk copy from a file offset, 13 length bits start at
// bit 50, and the offset has the 50 bits below. push() and the readers at() and copyBytes() must
// agree on this layout.
constexpr uint64_t kInChunk = uint64_t(1) << 63;
constexpr int kLenShift = 50;
constexpr uint64_t kLenMask = (uint64_t(1) << 13) - 1;
constexpr uint64_t kOffsetMask = (uint64_t(1) << kLenShift) - 1;
static_assert(kPacketIndexMaxLen <= kLenMask, "a length fits its 13 bits");
static_assert(kChunkBytes >= kPacketIndexMaxLen, "the longest packet fits a chunk");

} // namespace

PacketIndex::PacketIndex() = default;
PacketIndex::~PacketIndex()
{
    if (m_spoolFd >= 0)
        ::close(m_spoolFd);
}
// The assignment works on members already set by their defaults; m_spoolFd is then -1, so it
// closes no descriptor here.
PacketIndex::PacketIndex(PacketIndex&& other) noexcept
{
    *this = std::move(other);
}

PacketIndex& PacketIndex::operator=(PacketIndex&& other) noexcept
{
    m_blocks = std::move(other.m_blocks);
    m_size = std::exchange(other.m_size, 0);
    m_skips = std::move(other.m_skips);
    m_chunks = std::move(other.m_chunks);
    m_chunkUsed = std::exchange(other.m_chunkUsed, 0);
    m_file = std::move(other.m_file);
    // The target's own spool descriptor is closed before the other's replaces it; setting the
    // other's to -1 keeps its destructor from closing the one moved here.
    if (m_spoolFd >= 0)
        ::close(m_spoolFd);
    m_spoolFd = std::exchange(other.m_spoolFd, -1);
    m_spoolFlushed = std::exchange(other.m_spoolFlushed, 0);
    m_spoolBuffer = std::move(other.m_spoolBuffer);
    m_spoolErrno = std::exchange(other.m_spoolErrno, 0);
    m_spoolFolder = std::move(other.m_spoolFolder);
    // A moved-from string has an unspecified value, so the source is emptied explicitly. Its
    // blocks and skips must be gone along with its zero m_size, because push() derives block
    // numbers and record numbers from them.
    other.m_spoolFolder.clear();
    other.m_spoolBuffer.clear();
    other.m_blocks.clear();
    other.m_skips.clear();
    other.m_chunks.clear();
    return *this;
}

uint64_t PacketIndex::nextCaptureIndex() const
{
    // The last pair's skipped count holds for every place from there to the end, so it also holds
    // for the place about to be filled.
    return m_size + (m_skips.empty() ? 0 : m_skips.back().second);
}

bool PacketIndex::append(const CapturePacket& p)
{
    if (p.len > kPacketIndexMaxLen || (p.len > 0 && p.bytes == nullptr))
        return false;
    // A stream's packet goes to the spool when one was asked for and no file's packets came
    // first (an index reads its packets back from one file).
    if (p.file == nullptr && !m_spoolFolder.empty() && (m_spoolFd >= 0 || m_file == nullptr)) {
        // A stale record number is refused before spool() runs, so it takes no space in the spool.
        // After a spool error each later stream packet ends here.
        if (m_spoolErrno != 0 || p.index < nextCaptureIndex())
            return false;
        if (m_spoolFd < 0 && !openSpool()) {
            m_spoolErrno = errno;
            return false;
        }
        const uint64_t at = spool(p.bytes, p.len);
        if (at == ~uint64_t(0))
            return false;
        return push(at, p.len, p.timestampNs, p.index);
    }
    // Taking the length from the limit, rather than adding it to the offset, keeps the comparison
    // from wrapping. A packet of another file, or one beyond the 50-bit offset range, is copied
    // instead.
    const bool inFile
        = p.file != nullptr && p.fileOffset <= kOffsetMask - p.len && (m_file == p.file || m_file == nullptr);
    if (!inFile)
        return appendCopy(p.bytes, p.len, p.timestampNs, p.index);
    if (!push(p.fileOffset, p.len, p.timestampNs, p.index))
        return false;
    // Set only after push() succeeds, so a refused packet does not tie the index to its file.
    if (m_file == nullptr)
        m_file = p.file;
    return true;
}

bool PacketIndex::appendCopy(const unsigned char* bytes, uint32_t len, uint64_t timestamp, uint64_t captureIndex)
{
    if (len > kPacketIndexMaxLen || (len > 0 && bytes == nullptr) || captureIndex < nextCaptureIndex())
        return false;
    // An empty packet takes no room and is stored as a copy at offset 0; copyBytes() then leaves
    // the chunks alone, as there may be none.
    uint64_t where = 0;
    if (len > 0) {
        where = copyRoom(len);
        if (where == ~uint64_t(0))
            return false;
    }
    if (!push(kInChunk | where, len, timestamp, captureIndex)) {
        m_chunkUsed -= len; // the room is given back: the chunk's tail is reused by the next copy
        return false;
    }
    if (len > 0)
        std::memcpy(m_chunks[where >> kChunkShift].get() + (where & (kChunkBytes - 1)), bytes, len);
    return true;
}

void PacketIndex::spoolStreamsIn(const std::string& folder)
{
    m_spoolFolder = folder;
}

bool PacketIndex::openSpool()
{
    int fd = ::open(m_spoolFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, removed at once.
        std::string name = m_spoolFolder + "/.quillon-spool-XXXXXX";
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd < 0)
            return false;
        ::unlink(name.c_str());
    }
    m_file = CaptureFileBytes::adopt(fd, m_spoolFolder + "/(spooled stream)", 0);
    if (m_file == nullptr) {
        ::close(fd);
        return false;
    }
    m_spoolFd = fd;
    return true;
}

uint64_t PacketIndex::spool(const unsigned char* bytes, uint32_t len)
{
    // Offsets count the buffered bytes as if already written, so a flush does not change them:
    // with 1,000 bytes flushed and 200 buffered, the packet gets 1,200 either way.
    const uint64_t at = m_spoolFlushed + m_spoolBuffer.size();
    if (at > kOffsetMask - len) {
        m_spoolErrno = EFBIG;
        return ~uint64_t(0);
    }
    try {
        // Reserving the full buffer once means the insert below does not reallocate: a flush
        // empties the buffer first whenever the packet would not fit.
        if (m_spoolBuffer.capacity() < kSpoolBuffer)
            m_spoolBuffer.reserve(kSpoolBuffer);
    } catch (const std::bad_alloc&) {
        m_spoolErrno = ENOMEM;
        return ~uint64_t(0);
    }
    if (m_spoolBuffer.size() + len > kSpoolBuffer && !flushSpool())
        return ~uint64_t(0);
    m_spoolBuffer.insert(m_spoolBuffer.end(), bytes, bytes + len);
    return at;
}

bool PacketIndex::flushSpool()
{
    size_t done = 0;
    while (done < m_spoolBuffer.size()) {
        // A write may take only part of the bytes, so the loop goes on from done. The explicit
        // position keeps the result independent of the descriptor's file position.
        const ssize_t n = ::pwrite(m_spoolFd, m_spoolBuffer.data() + done, m_spoolBuffer.size() - done,
            static_cast<off_t>(m_spoolFlushed + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands for it. m_spoolFlushed and the
            // buffer stay as they were, which keeps the packets accepted earlier readable from
            // memory.
            m_spoolErrno = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_spoolFlushed += done;
    m_spoolBuffer.clear();
    return true;
}

uint64_t PacketIndex::copyRoom(size_t n)
{
    // When the packet does not fit, the rest of the last chunk is left unused, so each copy stays
    // contiguous and one memcpy reads it.
    if (m_chunks.empty() || m_chunkUsed + n > kChunkBytes) {
        std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kChunkBytes]);
        if (!chunk)
            return ~uint64_t(0);
        try {
            m_chunks.push_back(std::move(chunk));
        } catch (const std::bad_alloc&) {
            return ~uint64_t(0);
        }
        m_chunkUsed = 0;
    }
    // The chunk number goes above the low 20 bits: chunk 2 with 100 bytes used gives 2 * 1,048,576
    // + 100 = 2,097,252, which the readers split back into 2 and 100.
    const uint64_t at = (uint64_t(m_chunks.size() - 1) << kChunkShift) | m_chunkUsed;
    m_chunkUsed += n;
    return at;
}

bool PacketIndex::push(uint64_t where, uint32_t len, uint64_t timestamp, uint64_t captureIndex)
{
    const uint64_t next = nextCaptureIndex();
    if (captureIndex < next)
        return false;
    // The second test matters after a failure: a block added by a call that then failed to record
    // its skip is still there, and the next call uses it instead of adding another.
    if ((m_size & (kBlockEntries - 1)) == 0 && (m_size >> kBlockShift) == m_blocks.size()) {
        // No parentheses after the array: the entries stay uninitialized, so allocating a block
        // does not touch its pages.
        std::unique_ptr<Entry[]> block(new (std::nothrow) Entry[kBlockEntries]);
        if (!block)
            return false;
        try {
            m_blocks.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // A pair is added only where numbers jump. Records 0, 1, 2, 5 give one pair (3, 2), and the
    // next expected number becomes 4 + 2 = 6.
    if (captureIndex > next) {
        try {
            m_skips.emplace_back(m_size, captureIndex - m_size);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    Entry& e = m_blocks[m_size >> kBlockShift][m_size & (kBlockEntries - 1)];
    e.where = where | (uint64_t(len) << kLenShift);
    e.timestamp = timestamp;
    // Raised last, so a failure above leaves the packets and their numbers unchanged.
    ++m_size;
    return true;
}

const PacketIndex::Entry& PacketIndex::entry(uint64_t i) const
{
    return m_blocks[i >> kBlockShift][i & (kBlockEntries - 1)];
}

PacketIndex::Packet PacketIndex::at(uint64_t i) const
{
    const Entry& e = entry(i);
    Packet p;
    p.timestamp = e.timestamp;
    p.len = static_cast<uint32_t>((e.where >> kLenShift) & kLenMask);
    // The last place at or before i where the skipped count grew gives its count.
    auto after = std::upper_bound(m_skips.begin(), m_skips.end(), i,
        [](uint64_t place, const std::pair<uint64_t, uint64_t>& skip) { return place < skip.first; });
    // With the pair (3, 2), packet 2 finds no pair at or before it and keeps number 2, while
    // packet 3 gets 3 + 2 = 5.
    p.captureIndex = i + (after == m_skips.begin() ? 0 : std::prev(after)->second);
    return p;
}

bool PacketIndex::copyBytes(uint64_t i, unsigned char* out) const
{
    const Entry& e = entry(i);
    const size_t len = static_cast<size_t>((e.where >> kLenShift) & kLenMask);
    const uint64_t offset = e.where & kOffsetMask;
    if (e.where & kInChunk) {
        if (len > 0)
            std::memcpy(out, m_chunks[offset >> kChunkShift].get() + (offset & (kChunkBytes - 1)), len);
        return true;
    }
    // The spool is flushed only to make room for another packet, so its last bytes stay in the
    // buffer even after filling ends. Flushes write the whole buffer, so a packet is entirely in
    // the file or entirely in the buffer.
    if (m_spoolFd >= 0 && offset >= m_spoolFlushed) {
        // Spooled and not yet written out: still in the buffer.
        std::memcpy(out, m_spoolBuffer.data() + (offset - m_spoolFlushed), len);
        return true;
    }
    return m_file->read(offset, out, len);
}

size_t PacketIndex::heapBytes() const
{
    // Blocks and chunks count at full size, used or not; bytes already written to the spool file
    // do not count.
    return m_blocks.size() * kBlockEntries * sizeof(Entry) + m_blocks.capacity() * sizeof(m_blocks[0])
        + m_skips.capacity() * sizeof(m_skips[0]) + m_chunks.size() * kChunkBytes
        + m_chunks.capacity() * sizeof(m_chunks[0]) + m_spoolBuffer.capacity();
}
