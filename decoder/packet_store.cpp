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
#include <mutex>
#include <string>

#include "decoder/dataparse.h"
#include "storage/dataio.h"
#include "storage/little_endian.h"

PacketVector g_sData = { nullptr, 0, 0, 0 };

namespace
{

constexpr int kMaxStoredPacket = 4096; // the replay's reader copies into 4096 bytes
constexpr int kFirstCapacity = 4;
constexpr const char* kDataDir = "data";

char file_path[256];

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
            ++liveRecords;
            return 0;
        }
        ++notSaved;
        if (!notSavedLogged) {
            // Every later record fails for the same reason until room comes back: one line.
            notSavedLogged = true;
            qWarning("capture data file: packet not recorded: %s (later ones are counted, not logged)",
                errno != 0 ? strerror(errno) : "the file refused the record");
        }
        return 0;
    }
    // No live file: being moved by a save (the record is kept for the next live file), or never
    // created (the packet is not recorded).
    if (!saveDetached)
        return 0;
    const size_t recordSize = kHdRecordHeaderSize + static_cast<size_t>(len);
    if (saveKeptBytes + recordSize > kSaveKeepLimit) {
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
    ++liveRecords;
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
    return liveRecords;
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
    if (lost > 0 || saveKeptDropped > 0)
        qWarning("capture file save: %zu records kept during the save written, %zu could not be written, %llu "
                 "dropped beyond the memory limit",
            written, lost, static_cast<unsigned long long>(saveKeptDropped));
    std::vector<std::vector<unsigned char>>().swap(saveKept);
    saveKeptBytes = 0;
    saveKeptDropped = 0;
    saveDetached = false;
}

void dataParse::open_trace_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile)
        close_capture_file(captureFile);
    captureFile = open_data_file(kHdLiveFileName);
    // A fresh file holds only what a save kept meanwhile, already counted.
    if (!saveDetached)
        liveRecords = 0;
    flushKeptRecordsLocked();
}

void dataParse::reopen_trace_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile)
        close_capture_file(captureFile);
    captureFile = reopen_data_file(kHdLiveFileName);
    // The records of the detached file are the live file's again, before those kept meanwhile.
    if (saveDetached)
        liveRecords += detachedRecords;
    detachedRecords = 0;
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
    liveRecords = 0;
    detachedRecords = 0;
}

std::string dataParse::beginSave()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    const char* name = captureFile && captureFile->filename ? captureFile->filename : kHdLiveFileName;
    const std::string path = std::string(kDataDir) + "/" + name;
    close_capture_file(captureFile);
    captureFile = nullptr;
    saveDetached = true;
    detachedRecords = liveRecords;
    liveRecords = 0;
    return path;
}

void dataParse::endSave(bool moved)
{
    {
        std::lock_guard<std::mutex> guard(captureFileMutex);
        if (!saveDetached)
            return;
    }
    if (moved)
        open_trace_data_file();
    else
        reopen_trace_data_file();
}

const char* dataParse::get_data_file_name()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    const char* name = captureFile && captureFile->filename ? captureFile->filename : kHdLiveFileName;
    std::snprintf(file_path, sizeof(file_path), "%s/%s", kDataDir, name);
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

int dataParse::FilePackageSave(const unsigned char* packet, int len, unsigned long timestamp)
{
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
    entry.reserved = 0;
    entry.data = nullptr;
    if (len > 0) {
        entry.data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len)));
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

int dataParse::PackageGetData(int index, unsigned char* buf, int* len, unsigned long* timestamp)
{
    if (index < 0 || index >= g_sData.size)
        return -1;
    const UsbPacket& entry = g_sData.items[index];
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
    for (int i = 0; i < g_sData.size; ++i)
        std::free(g_sData.items[i].data);
    std::free(g_sData.items);
    g_sData = { nullptr, 0, 0, 0 };
}
