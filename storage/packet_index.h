// SPDX-License-Identifier: BSD-3-Clause
// The packets of a loaded capture, in file order: each one's time, length and record number in
// its file, and where its bytes are. A packet read from a regular file keeps only its offset in
// that file, whose bytes are read back on demand (storage/capture_bytes.h); a packet handed over
// without a file to read it back from (a stream) is written to a spool file of the index's own
// when one was asked for (spoolStreamsIn), so a stream of any length costs no more memory than
// a file; otherwise, and for appendCopy, it is copied into chunks of the index's own. An entry
// costs 16 bytes; the record numbers cost nothing while none is skipped.
//
// Rules of use: one thread fills an index (append, appendCopy), then any number of threads read
// it at once (the const functions); filling and reading never overlap, so there is no lock. An
// index is moved whole into the decoder's store once it is filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/capture_bytes.h"
#include "storage/capture_files.h"

// The longest packet an index takes: what the readers deliver (kCaptureMaxPacket).
constexpr uint32_t kPacketIndexMaxLen = kCaptureMaxPacket;

class PacketIndex
{
public:
    PacketIndex();
    ~PacketIndex();
    PacketIndex(PacketIndex&& other) noexcept;
    PacketIndex& operator=(PacketIndex&& other) noexcept;
    PacketIndex(const PacketIndex&) = delete;
    PacketIndex& operator=(const PacketIndex&) = delete;

    // Appends p. Its bytes stay in its file when the reader could keep that file for reading
    // back (p.file) and every packet of the index so far came from the same file; otherwise
    // they are copied. False, nothing added, when p.len exceeds kPacketIndexMaxLen, p.index is
    // below nextCaptureIndex(), or memory runs out.
    bool append(const CapturePacket& p);
    // From now on, packets append() gets without a file (a stream's) are written to a spool
    // file made in folder at the first of them (unnamed, gone with the index) instead of
    // memory; a spool that cannot be made or written refuses them (spoolError()).
    void spoolStreamsIn(const std::string& folder);
    // Appends a copy of len bytes (bytes may be null when len is 0), as append does.
    bool appendCopy(const unsigned char* bytes, uint32_t len, uint64_t timestamp, uint64_t captureIndex);

    uint64_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The record number a packet after the last one would have when nothing is skipped.
    uint64_t nextCaptureIndex() const;

    struct Packet {
        uint64_t timestamp = 0;
        uint32_t len = 0;
        uint64_t captureIndex = 0; // storage/capture_index.h
    };
    // Packet i (below size()).
    Packet at(uint64_t i) const;
    // Copies packet i's bytes (at(i).len of them) into out; false when its file no longer holds
    // them (cut short since it was read: errno 0) or cannot be read (errno set).
    bool copyBytes(uint64_t i, unsigned char* out) const;
    // The file the packets' bytes are read back from; null when every packet has a copy.
    const CaptureFileBytes* file() const { return m_file.get(); }

    // Heap bytes the index holds (entries, record numbers, copies), for figures and tests.
    size_t heapBytes() const;
    // The errno of the spool file's first failed write (a full disk), 0 while none failed:
    // append() refuses every stream packet from then on.
    int spoolError() const { return m_spoolErrno; }

private:
    // Where a packet's bytes are, its length, and its time.
    struct Entry {
        uint64_t where; // bit 63: in a chunk of copies; bits 50-62: length; bits 0-49: offset
        uint64_t timestamp;
    };
    static_assert(sizeof(Entry) == 16, "an entry is two words");

    bool push(uint64_t where, uint32_t len, uint64_t timestamp, uint64_t captureIndex);
    const Entry& entry(uint64_t i) const;
    // Room for n bytes in the last chunk of copies (a new chunk when they do not fit); the
    // offset among the chunks, or ~0 when no memory is left.
    uint64_t copyRoom(size_t n);

    std::vector<std::unique_ptr<Entry[]>> m_blocks; // kBlockEntries entries each
    uint64_t m_size = 0;
    // The record numbers: from store place first on, each packet's number is its place plus
    // skipped; one pair per place where the skipped count grew.
    std::vector<std::pair<uint64_t, uint64_t>> m_skips;
    std::vector<std::unique_ptr<unsigned char[]>> m_chunks; // copies, kChunkBytes each
    size_t m_chunkUsed = 0; // bytes of the last chunk in use
    // Writes len bytes to the spool: their offset in it, or ~0 (m_spoolErrno set).
    uint64_t spool(const unsigned char* bytes, uint32_t len);
    bool flushSpool();
    bool openSpool();

    std::shared_ptr<const CaptureFileBytes> m_file;
    // The spool file (m_file once a packet went there): bytes before m_spoolFlushed are in the
    // file, the rest in m_spoolBuffer.
    int m_spoolFd = -1;
    uint64_t m_spoolFlushed = 0;
    std::vector<unsigned char> m_spoolBuffer;
    int m_spoolErrno = 0;
    std::string m_spoolFolder; // empty: streams are copied into memory
};
