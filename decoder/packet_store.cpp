// SPDX-License-Identifier: BSD-3-Clause
// Raw packets leaving the decoder: the recorder that appends every live packet to the capture
// data file (or keeps it in memory while a save has the file detached), the decoder's wrappers
// around that file's live handle, and the store of a loaded capture that the replay reads (its
// packets' places in their file, storage/packet_index.h). The file format is the storage layer's.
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

LoadedCapture g_loaded;

namespace
{

constexpr int kMaxStoredPacket = 4096; // the replay's reader copies into 4096 bytes
static_assert(kMaxStoredPacket <= int(kPacketIndexMaxLen), "the index takes every packet the replay can");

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

namespace
{

// The count after an append, or -1 when the store would pass what an int counts.
int appended(bool ok)
{
    if (!ok)
        return -1;
    return static_cast<int>(g_loaded.packets.size());
}

} // namespace

int dataParse::loadPacketCopy(const unsigned char* packet, int len, unsigned long timestamp, uint64_t captureIndex)
{
    const uint64_t next = g_loaded.packets.nextCaptureIndex();
    if (captureIndex == kNextCaptureIndex)
        captureIndex = next;
    if (captureIndex < next) {
        qWarning("FilePackageSave: record %llu after record %llu not stored",
            static_cast<unsigned long long>(captureIndex), static_cast<unsigned long long>(next - 1));
        return -1;
    }
    // A stored packet must fit the reader's 4096-byte buffer, and a length needs its bytes.
    if (len < 0 || len > kMaxStoredPacket || (len > 0 && !packet)) {
        qWarning("FilePackageSave: packet of %d bytes%s not stored", len, len > 0 && !packet ? " without data" : "");
        return -1;
    }
    if (g_loaded.packets.size() >= uint64_t(INT_MAX))
        return -1;
    return appended(g_loaded.packets.appendCopy(packet, static_cast<uint32_t>(len), timestamp, captureIndex));
}

int dataParse::loadPacket(const CapturePacket& packet)
{
    if (packet.len > uint32_t(kMaxStoredPacket)) {
        qWarning("FilePackageAdd: packet of %u bytes not stored", packet.len);
        return -1;
    }
    if (g_loaded.packets.size() >= uint64_t(INT_MAX))
        return -1;
    return appended(g_loaded.packets.append(packet));
}

int dataParse::PackageGetSize()
{
    return static_cast<int>(g_loaded.packets.size());
}

int dataParse::PackageGetData(int index, unsigned char* buf, int* len, unsigned long* timestamp, uint64_t* captureIndex)
{
    if (index < 0 || uint64_t(index) >= g_loaded.packets.size())
        return -1;
    const PacketIndex::Packet entry = g_loaded.packets.at(uint64_t(index));
    if (captureIndex)
        *captureIndex = entry.captureIndex;
    if (len)
        *len = static_cast<int>(entry.len);
    if (timestamp)
        *timestamp = entry.timestamp;
    if (buf && entry.len > 0 && !g_loaded.packets.copyBytes(uint64_t(index), buf)) {
        const int cause = errno;
        int none = 0;
        g_loaded.unreadableErrno.compare_exchange_strong(none, cause, std::memory_order_relaxed);
        if (g_loaded.unreadable.fetch_add(1, std::memory_order_acq_rel) == 0) {
            const CaptureFileBytes* file = g_loaded.packets.file();
            qWarning("%s: packet %d cannot be read back: %s (later ones are counted, not logged)",
                file != nullptr ? file->name().c_str() : "capture", index, PackageUnreadableCause().c_str());
        }
        return -1;
    }
    return static_cast<int>(entry.len);
}

std::string dataParse::PackageUnreadableCause() const
{
    const int cause = g_loaded.unreadableErrno.load(std::memory_order_relaxed);
    return cause != 0 ? std::string(strerror(cause)) : std::string("the file was cut short since it was opened");
}

void dataParse::PackageReplace(PacketIndex&& packets)
{
    PackageClear();
    g_loaded.packets = std::move(packets);
}

void dataParse::PackageClear()
{
    g_loaded.packets = PacketIndex();
    g_loaded.timeOrigin = 0;
    g_loaded.unreadable.store(0, std::memory_order_relaxed);
    g_loaded.unreadableErrno.store(0, std::memory_order_relaxed);
}
