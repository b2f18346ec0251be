// SPDX-License-Identifier: BSD-3-Clause
// Raw packets leaving the decoder: the recorder that appends every live packet to the capture
// data file (or keeps it in memory while a save has the file detached), the decoder's wrappers
// around that file's live handle, and the in-memory store of a loaded capture that the replay
// reads. The file format is the storage layer's.
#include <QDebug>
#include <cerrno>
#include <cstring>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "decoder/dataparse.h"
#include "storage/dataio.h"
#include "storage/file_map.h"
#include "storage/little_endian.h"

PacketVector g_sData = { nullptr, 0, 0, 0 };

namespace
{

constexpr int kMaxStoredPacket = 4096; // the replay's reader copies into 4096 bytes
constexpr int kFirstCapacity = 4;
// The stored packets' bytes lie in chunks of 1 MiB, one after the other, instead of an
// allocation each: a 3-byte token costs 3 bytes, not a heap block of 32.
constexpr size_t kChunkBytes = size_t(1) << 20;

char file_path[256];

// The chunks of the loaded capture's bytes (with the store: filled by the GUI thread before a
// replay, read by the replay thread, freed by PackageClear).
struct StoreChunks {
    std::vector<std::unique_ptr<unsigned char[]>> chunks;
    size_t used = kChunkBytes; // bytes of the last chunk in use (full: none yet)
};
StoreChunks g_chunks;

// Room for n bytes (at most kMaxStoredPacket) in the last chunk, a new one when they do not fit;
// null when no memory is left.
unsigned char* chunk_room(size_t n)
{
    if (g_chunks.used + n > kChunkBytes) {
        std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kChunkBytes]);
        if (!chunk)
            return nullptr;
        g_chunks.chunks.push_back(std::move(chunk));
        g_chunks.used = 0;
    }
    unsigned char* at = g_chunks.chunks.back().get() + g_chunks.used;
    g_chunks.used += n;
    return at;
}

} // namespace

// ---- recorder and live capture data file ----

int dataParse::PackageSave(const unsigned char* packet, int len, unsigned long timestamp)
{
    if (len < 0 || len > kHdMaxWrite || (len > 0 && !packet))
        return 0;
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile) {
        errno = 0;
        if (write_capture_record(captureFile, timestamp, packet, len) > 0) {
            notSavedLogged = false;
            ++recordedPackets;
            return 0;
        }
        ++notSaved;
        ++notSavedSinceSave;
        if (!notSavedLogged) {
            // Every later record fails for the same reason until room comes back: one line.
            notSavedLogged = true;
            const char* cause = errno != 0 ? strerror(errno) : "the file refused the record";
            qWarning("capture data file: packet not recorded: %s (later ones are counted, not logged)", cause);
            recorderFailedLocked(std::string("packets cannot be recorded in the capture data file: ") + cause);
        }
        return 0;
    }
    // No live file: being moved by a save (the record is kept for the next live file), or never
    // created (the packet is not recorded).
    if (!saveDetached) {
        ++notSaved;
        ++notSavedSinceSave;
        return 0;
    }
    const size_t recordSize = kHdRecordHeaderSize + static_cast<size_t>(len);
    if (saveKeptBytes + recordSize > kSaveKeepLimit) {
        ++notSaved;
        ++notSavedSinceSave;
        if (saveKeptDropped++ == 0)
            qWarning("PackageSave: %zu bytes kept while the capture file is being saved; later records are dropped",
                saveKeptBytes);
        return 0;
    }
    if (saveKept.empty() || saveKept.back().size() + recordSize > kSaveKeepPiece) {
        saveKept.emplace_back();
        saveKept.back().reserve(kSaveKeepPiece);
    }
    std::vector<unsigned char>& piece = saveKept.back();
    unsigned char header[kHdRecordHeaderSize];
    le_store_u32(header, static_cast<uint32_t>(len));
    le_store_u64(header + 4, timestamp);
    piece.insert(piece.end(), header, header + kHdRecordHeaderSize);
    if (len > 0)
        piece.insert(piece.end(), packet, packet + len);
    saveKeptBytes += recordSize;
    ++recordedPackets;
    return 0;
}

uint64_t dataParse::recordsNotSaved()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    return notSaved;
}

uint64_t dataParse::unsavedRecords()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    return recordedPackets;
}

RecorderState dataParse::recorderState()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    RecorderState state;
    state.recording = captureFile != nullptr || saveDetached;
    state.packets = recordedPackets;
    state.notRecorded = notSavedSinceSave;
    state.problems = recorderProblems;
    state.problem = recorderProblem;
    state.sinceSave = liveSinceSave;
    return state;
}

void dataParse::recorderFailedLocked(const std::string& what)
{
    ++recorderProblems;
    recorderProblem = what;
}

void dataParse::flushKeptRecordsLocked()
{
    if (!saveDetached)
        return;
    size_t written = 0;
    size_t lost = 0;
    // The kept bytes are our own, written whole by PackageSave, so every length is in range.
    for (const std::vector<unsigned char>& piece : saveKept) {
        for (size_t pos = 0; pos + kHdRecordHeaderSize <= piece.size();) {
            const uint32_t len = le_load_u32(&piece[pos]);
            const uint64_t timestamp = le_load_u64(&piece[pos + 4]);
            const unsigned char* bytes = &piece[pos + kHdRecordHeaderSize];
            if (captureFile && write_capture_record(captureFile, timestamp, bytes, static_cast<int>(len)) > 0)
                ++written;
            else
                ++lost;
            pos += kHdRecordHeaderSize + len;
        }
    }
    // Kept records were counted as recorded when they arrived.
    recordedPackets -= lost;
    notSaved += lost;
    notSavedSinceSave += lost;
    if (lost > 0 || saveKeptDropped > 0)
        qWarning("capture file save: %zu records kept during the save written, %zu could not be written, %llu "
                 "dropped beyond the memory limit",
            written, lost, static_cast<unsigned long long>(saveKeptDropped));
    if (lost > 0)
        recorderFailedLocked(std::to_string(lost) + " packets that arrived during the save cannot be recorded"
            + (captureFile ? std::string(": the capture data file refused them") : std::string()));
    std::vector<std::vector<unsigned char>>().swap(saveKept);
    saveKeptBytes = 0;
    saveKeptDropped = 0;
    saveDetached = false;
    if (saveDetachedFd >= 0)
        close(saveDetachedFd);
    saveDetachedFd = -1;
}

void dataParse::open_trace_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile)
        close_capture_file(captureFile);
    errno = 0;
    captureFile = open_data_file(kHdLiveFileName);
    if (!captureFile)
        recorderFailedLocked(std::string("the capture data file ") + hs_data_dir() + "/" + kHdLiveFileName
            + " cannot be created" + (errno != 0 ? std::string(": ") + strerror(errno) : std::string())
            + "; packets are not recorded");
    liveSinceSave = saveDetached;
    // What was kept during a save is all the fresh file will hold.
    recordedPackets = saveDetached ? recordedPackets - savePackets : 0;
    savePackets = 0;
    notSavedSinceSave = 0;
    notSavedLogged = false;
    flushKeptRecordsLocked();
}

void dataParse::reopen_trace_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile)
        close_capture_file(captureFile);
    errno = 0;
    if (saveDetachedFd < 0) {
        // No descriptor kept: by name, and afresh when there is nothing of that name to keep
        // (making it had failed before).
        captureFile = reopen_data_file(kHdLiveFileName);
        char path[256];
        std::snprintf(path, sizeof path, "%s/%s", hs_data_dir(), kHdLiveFileName);
        if (!captureFile && access(path, F_OK) != 0)
            captureFile = open_data_file(kHdLiveFileName);
        if (!captureFile)
            recorderFailedLocked(std::string("the capture data file ") + path + " cannot be opened"
                + (errno != 0 ? std::string(": ") + strerror(errno) : std::string()) + "; packets are not recorded");
    } else {
        // Through the descriptor kept since beginSave: the name may be gone.
        captureFile = reopen_data_file_fd(saveDetachedFd, kHdLiveFileName);
        if (!captureFile) {
            const char* cause = errno != 0 ? strerror(errno) : "it is no longer a capture data file";
            recorderFailedLocked(std::string("the capture data file ") + hs_data_dir() + "/" + kHdLiveFileName
                + " cannot be opened again (" + cause + "): its " + std::to_string(savePackets)
                + " packets are lost, and packets are not recorded");
            notSaved += savePackets;
            notSavedSinceSave += savePackets;
            recordedPackets -= savePackets;
        }
    }
    savePackets = 0;
    flushKeptRecordsLocked();
}

void dataParse::init_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile)
        clear_data_file(captureFile);
    // Records kept during a save belong to the capture being cleared.
    std::vector<std::vector<unsigned char>>().swap(saveKept);
    saveKeptBytes = 0;
    saveKeptDropped = 0;
    recordedPackets = saveDetached ? savePackets : 0;
    liveSinceSave = false;
    notSavedSinceSave = 0;
    notSavedLogged = false;
}

SaveSource dataParse::beginSave()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    SaveSource source;
    const char* name = captureFile && captureFile->filename ? captureFile->filename : kHdLiveFileName;
    source.path = std::string(hs_data_dir()) + "/" + name;
    if (saveDetached)
        flushKeptRecordsLocked(); // a save that was never ended: its kept records are lost
    if (captureFile) {
        // Kept open past the close: the copy reads it by descriptor, whatever became of its name.
        saveDetachedFd = fcntl(captureFile->hFile, F_DUPFD_CLOEXEC, 0);
        if (saveDetachedFd >= 0)
            source.readPath = "/proc/self/fd/" + std::to_string(saveDetachedFd);
        else
            source.readPath = source.path;
    }
    close_capture_file(captureFile);
    captureFile = nullptr;
    saveDetached = true;
    savePackets = recordedPackets;
    source.packets = recordedPackets;
    return source;
}

void dataParse::endSave(bool saved)
{
    {
        std::lock_guard<std::mutex> guard(captureFileMutex);
        if (!saveDetached)
            return;
    }
    if (saved)
        open_trace_data_file();
    else
        reopen_trace_data_file();
}

const char* dataParse::get_data_file_name()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    const char* name = captureFile && captureFile->filename ? captureFile->filename : kHdLiveFileName;
    std::snprintf(file_path, sizeof(file_path), "%s/%s", hs_data_dir(), name);
    return file_path;
}

void dataParse::close_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    close_capture_file(captureFile);
    captureFile = nullptr;
}

// ---- packet store of a loaded capture ----

int ensureCapacity(PacketVector* store)
{
    if (store->size < store->capacity)
        return 0;
    if (store->capacity > INT_MAX / 2)
        return -1;
    const int capacity = store->capacity == 0 ? kFirstCapacity : store->capacity * 2;
    void* grown = std::realloc(store->items, static_cast<size_t>(capacity) * sizeof(UsbPacket));
    if (!grown)
        return -1;
    store->items = static_cast<UsbPacket*>(grown);
    store->capacity = capacity;
    return 0;
}

int dataParse::FilePackageSave(const unsigned char* packet, int len, unsigned long timestamp, uint64_t captureIndex)
{
    const uint64_t next
        = g_sData.size == 0 ? 0 : static_cast<uint64_t>(g_sData.size) + g_sData.items[g_sData.size - 1].skipped;
    if (captureIndex == kNextCaptureIndex)
        captureIndex = next;
    if (captureIndex < next || captureIndex - g_sData.size > UINT32_MAX) {
        qWarning("FilePackageSave: record %llu after record %llu not stored",
            static_cast<unsigned long long>(captureIndex), static_cast<unsigned long long>(next - 1));
        return -1;
    }
    // A stored packet must fit the reader's 4096-byte buffer, and a length needs its bytes.
    if (len < 0 || len > kMaxStoredPacket || (len > 0 && !packet)) {
        qWarning("FilePackageSave: packet of %d bytes%s not stored", len, len > 0 && !packet ? " without data" : "");
        return -1;
    }
    if (ensureCapacity(&g_sData) != 0)
        return -1;
    UsbPacket& entry = g_sData.items[g_sData.size];
    entry.timestamp = timestamp;
    entry.len = len;
    entry.skipped = static_cast<uint32_t>(captureIndex - static_cast<uint64_t>(g_sData.size));
    entry.data = nullptr;
    if (len > 0) {
        entry.data = chunk_room(static_cast<size_t>(len));
        if (!entry.data)
            return -1;
        std::memcpy(entry.data, packet, static_cast<size_t>(len));
    }
    return ++g_sData.size;
}

int dataParse::PackageGetSize()
{
    return g_sData.size;
}

int dataParse::PackageGetData(int index, unsigned char* buf, int* len, unsigned long* timestamp, uint64_t* captureIndex)
{
    if (index < 0 || index >= g_sData.size)
        return -1;
    const UsbPacket& entry = g_sData.items[index];
    if (captureIndex)
        *captureIndex = static_cast<uint64_t>(index) + entry.skipped;
    if (len)
        *len = entry.len;
    if (timestamp)
        *timestamp = entry.timestamp;
    if (buf && entry.len > 0 && entry.data)
        std::memcpy(buf, entry.data, static_cast<size_t>(entry.len));
    return entry.len;
}

void dataParse::PackageClear()
{
    std::free(g_sData.items);
    g_sData = { nullptr, 0, 0, 0 };
    g_chunks = StoreChunks();
}
