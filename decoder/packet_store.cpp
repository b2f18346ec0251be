// Raw packets leaving the decoder: the recorder that appends every live packet to the capture
// data file, the decoder's wrappers around that file's live handle, and the in-memory store
// of a loaded capture that the replay reads. The file format is the storage layer's.
#include <QDebug>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "decoder/dataparse.h"
#include "storage/dataio.h"

PacketVector g_sData = { nullptr, 0, 0 };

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
    // No live file (closed by a save in progress, or never created): the packet is not recorded.
    if (captureFile)
        write_capture_record(captureFile, timestamp, packet, len);
    return 0;
}

void dataParse::open_trace_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile)
        close_capture_file(captureFile);
    captureFile = open_data_file(kHdLiveFileName);
}

void dataParse::reopen_trace_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile)
        close_capture_file(captureFile);
    captureFile = reopen_data_file(kHdLiveFileName);
}

void dataParse::init_data_file()
{
    std::lock_guard<std::mutex> guard(captureFileMutex);
    if (captureFile)
        clear_data_file(captureFile);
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
    g_sData = { nullptr, 0, 0 };
}
