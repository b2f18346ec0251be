// SPDX-License-Identifier: BSD-3-Clause
// Handle operations of the capture data file: creating the live file, reopening it with its
// records, opening saved captures read-only, appending, reading back, clearing and closing.
#include "storage/dataio.h"

#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/file_map.h"
#include "storage/little_endian.h"

namespace
{

// Header fields. Invariant of a writable handle: write offset = 24 + total <= mapped size.
constexpr size_t kHdMagic = 0;
constexpr size_t kHdReserved = 4;
constexpr size_t kHdTotal = 8;
constexpr size_t kHdWriteOffset = 16;
static_assert(kHdWriteOffset + 8 == kHdHeaderSize, "capture data header is 24 bytes");

// Shared teardown for the openers' failure paths and for close. Each resource is tested first, so
// a handle that got only part of the way through opening can be passed in: a null mapping or a
// negative descriptor is skipped.
void release_handle(HierarchyData* hd)
{
    if (hd->mapped != nullptr && munmap(hd->mapped, hd->mapped_size) != 0)
        perror("cannot unmap the row file");
    if (hd->hFile >= 0)
        close(hd->hFile);
    // The name came from strdup, so it goes back through free, while the handle itself came from
    // new.
    std::free(hd->filename);
    delete hd;
}

HierarchyData* new_handle(const char* name)
{
    // Allocation failure is reported as a null handle rather than an exception, matching how the
    // openers report their other failures.
    auto* hd = new (std::nothrow) HierarchyData();
    if (hd == nullptr)
        return nullptr;
    hd->filename = strdup(name);
    if (hd->filename == nullptr) {
        delete hd;
        return nullptr;
    }
    return hd;
}

// Makes room for n more bytes at the write offset, doubling the file until they fit. Caller
// holds the lock.
bool reserve_write_locked(HierarchyData* hd, uint64_t write_offset, size_t n)
{
    size_t size = hd->mapped_size;
    while (size < write_offset + n)
        size *= 2;
    if (size == hd->mapped_size)
        return true;
    if (grow_mapped_file(hd->hFile, size, &hd->mapped, &hd->mapped_size, &hd->file_size, &hd->growth_refused) != 0)
        return false;
    hd->header = hd->mapped;
    return true;
}

void advance_locked(HierarchyData* hd, uint64_t write_offset, size_t n)
{
    // Both fields rise by the same n, which keeps write offset = 24 + total. For example, total
    // 100 and offset 124 become 120 and 144 after 20 bytes. Callers copy the bytes in first, so
    // the header does not count data that is not there yet.
    le_store_u64(hd->header + kHdWriteOffset, write_offset + n);
    le_store_u64(hd->header + kHdTotal, le_load_u64(hd->header + kHdTotal) + n);
}

bool accepts_write(const HierarchyData* hd, const void* bytes, int n)
{
    // A null buffer is accepted only together with a zero length; the writers then skip the
    // memcpy.
    return hd != nullptr && hd->writable && n >= 0 && n <= kHdMaxWrite && (bytes != nullptr || n == 0);
}

} // namespace

HierarchyData* open_data_file(const char* name)
{
    if (name == nullptr)
        return nullptr;
    qDebug("filename = %s", name);
    HierarchyData* hd = new_handle(name);
    if (hd == nullptr)
        return nullptr;
    qDebug("hd->filename = %s", hd->filename);
    qDebug("creat hd->hFile!!!");
    size_t size = 0;
    hd->hFile = open_or_create_file(name, kHsInitialFileSize, &size);
    if (hd->hFile < 0) {
        release_handle(hd);
        return nullptr;
    }
    hd->file_size = size;
    qDebug("-1 hd->filename = %s", hd->filename);
    hd->mapped = map_file(hd->hFile, size);
    if (hd->mapped == nullptr) {
        release_handle(hd);
        return nullptr;
    }
    hd->mapped_size = size;
    hd->header = hd->mapped;
    qDebug("0 hd->filename = %s", hd->filename);
    // The handle's mutex is constructed with it; this line marks where the lock is ready.
    qDebug("1 hd->filename = %s", hd->filename);
    // The header is stamped afresh whatever the file held before, so earlier records are no longer
    // counted. Use reopen_data_file to keep them.
    le_store_u32(hd->header + kHdMagic, kHsMagic);
    le_store_u32(hd->header + kHdReserved, 0);
    le_store_u64(hd->header + kHdTotal, 0);
    le_store_u64(hd->header + kHdWriteOffset, kHdHeaderSize);
    hd->writable = true;
    qDebug("2 hd->filename = %s", hd->filename);
    return hd;
}

HierarchyData* reopen_data_file(const char* name)
{
    char path[kHsMaxPath + 1];
    if (!data_file_path(name, path))
        return nullptr;
    const int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        perror("cannot open the row file");
        return nullptr;
    }
    HierarchyData* hd = reopen_data_file_fd(fd, name);
    close(fd);
    return hd;
}

HierarchyData* reopen_data_file_fd(int fd, const char* name)
{
    HierarchyData* hd = new_handle(name);
    if (hd == nullptr)
        return nullptr;
    hd->hFile = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hd->hFile < 0) {
        perror("cannot open the row file");
        release_handle(hd);
        return nullptr;
    }
    struct stat st;
    if (fstat(hd->hFile, &st) != 0) {
        perror("cannot examine the row file");
        release_handle(hd);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || size < kHdHeaderSize) {
        qDebug("reopen %s: %zu bytes, not a capture data file with its 24-byte header", name, size);
        release_handle(hd);
        return nullptr;
    }
    // Map read-only first: nothing is written until the header has been checked.
    unsigned char* view = map_file_readonly(hd->hFile, size);
    if (view == nullptr) {
        release_handle(hd);
        return nullptr;
    }
    const uint32_t magic = le_load_u32(view + kHdMagic);
    const uint64_t total = le_load_u64(view + kHdTotal);
    const uint64_t writeOffset = le_load_u64(view + kHdWriteOffset);
    munmap(view, size);
    if (magic != kHsMagic || total > size || writeOffset != kHdHeaderSize + total || writeOffset > size) {
        qDebug("reopen %s: magic %08x, total %llu, write offset %llu do not fit a file of %zu bytes", name, magic,
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(writeOffset), size);
        release_handle(hd);
        return nullptr;
    }
    // A saved-size file (header plus records) gets the live file's headroom back. On a full
    // disk it is reopened as it is: its records are kept, and the next record that does not
    // fit is refused and counted like any other.
    size_t mapSize = size < kHsInitialFileSize ? kHsInitialFileSize : size;
    if (reserve_file_space(hd->hFile, mapSize) != 0) {
        perror("cannot reserve room for the row file");
        if (ftruncate(hd->hFile, static_cast<off_t>(size)) != 0)
            perror("cannot truncate the row file");
        mapSize = size;
    }
    hd->file_size = mapSize;
    hd->mapped = map_file(hd->hFile, mapSize);
    if (hd->mapped == nullptr) {
        // Leave the file as it was found.
        if (ftruncate(hd->hFile, static_cast<off_t>(size)) != 0)
            perror("cannot truncate the row file");
        release_handle(hd);
        return nullptr;
    }
    hd->mapped_size = mapSize;
    hd->header = hd->mapped;
    hd->writable = true;
    return hd;
}

// Returns a read-only descriptor that the caller must close, or -1. The size is stored only on
// success, and out_size may be null.
int open_capture_file(const char* path, size_t* out_size)
{
    if (path == nullptr)
        return -1;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror("cannot open the row file");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        perror("cannot examine the row file");
        close(fd);
        return -1;
    }
    // An empty file is turned away here because mmap rejects a zero length.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        qDebug("capture file %s: empty or not a regular file; refused", path);
        close(fd);
        return -1;
    }
    if (out_size != nullptr)
        *out_size = static_cast<size_t>(st.st_size);
    return fd;
}

// Unlike reopen_data_file, this does not check the write offset and tolerates a total that is too
// large, so a capture cut short can still be read up to its end.
HierarchyData* open_capture_data_file(const char* path)
{
    if (path == nullptr)
        return nullptr;
    HierarchyData* hd = new_handle(path);
    if (hd == nullptr)
        return nullptr;
    size_t size = 0;
    hd->hFile = open_capture_file(path, &size);
    if (hd->hFile < 0) {
        release_handle(hd);
        return nullptr;
    }
    hd->file_size = size;
    hd->mapped = map_file_readonly(hd->hFile, size);
    if (hd->mapped == nullptr) {
        release_handle(hd);
        return nullptr;
    }
    hd->mapped_size = size;
    hd->header = hd->mapped;
    qDebug(" DataHeader size : %ld", static_cast<long>(kHdHeaderSize));
    if (size < kHdHeaderSize) {
        qDebug("capture file %s: %zu bytes, shorter than the %zu-byte header; refused", path, size, kHdHeaderSize);
        release_handle(hd);
        return nullptr;
    }
    const uint32_t magic = le_load_u32(hd->header + kHdMagic);
    qDebug(">>>%08x", magic);
    if (magic != kHsMagic) {
        release_handle(hd);
        return nullptr;
    }
    const uint64_t total = le_load_u64(hd->header + kHdTotal);
    // The subtraction cannot wrap because shorter files were refused above. A 124-byte file
    // claiming total 500 is only logged, and read_data_file then stops after 100 bytes.
    if (total > size - kHdHeaderSize)
        qDebug("capture file %s: total %llu exceeds the %zu bytes behind the header; reading stops at the end of "
               "the file",
            path, static_cast<unsigned long long>(total), size - kHdHeaderSize);
    return hd;
}

// Appends raw bytes without a record header. A return of 0 means refusal or failure, but also a
// successful write of zero bytes.
int write_data_file(HierarchyData* hd, const void* bytes, int n)
{
    if (!accepts_write(hd, bytes, n))
        return 0;
    std::lock_guard<std::mutex> guard(hd->lock);
    // The offset is read under the lock, so two threads appending at once get separate ranges.
    const uint64_t writeOffset = le_load_u64(hd->header + kHdWriteOffset);
    if (!reserve_write_locked(hd, writeOffset, static_cast<size_t>(n)))
        return 0;
    if (n > 0)
        std::memcpy(hd->mapped + writeOffset, bytes, static_cast<size_t>(n));
    advance_locked(hd, writeOffset, static_cast<size_t>(n));
    return n;
}

// Returns the whole record's length, header included, so even an empty payload gives a positive
// result and 0 always means nothing was written.
int write_capture_record(HierarchyData* hd, uint64_t timestamp, const void* bytes, int n)
{
    if (!accepts_write(hd, bytes, n))
        return 0;
    const size_t recordLen = kHdRecordHeaderSize + static_cast<size_t>(n);
    std::lock_guard<std::mutex> guard(hd->lock);
    const uint64_t writeOffset = le_load_u64(hd->header + kHdWriteOffset);
    // Room for the header and payload is reserved in one step, so a failure leaves no partial
    // record and the counters unchanged.
    if (!reserve_write_locked(hd, writeOffset, recordLen))
        return 0;
    unsigned char* p = hd->mapped + writeOffset;
    // Record layout: payload length in the first 4 bytes, timestamp in the next 8, payload from
    // kHdRecordHeaderSize on.
    le_store_u32(p, static_cast<uint32_t>(n));
    le_store_u64(p + 4, timestamp);
    if (n > 0)
        std::memcpy(p + kHdRecordHeaderSize, bytes, static_cast<size_t>(n));
    advance_locked(hd, writeOffset, recordLen);
    return static_cast<int>(recordLen);
}

// Reads all n bytes or none. With total 100 and read_pos 90, asking for 20 returns 0 and leaves
// the position alone, while asking for 10 succeeds.
int read_data_file(HierarchyData* hd, void* dst, int n)
{
    if (hd == nullptr || dst == nullptr || n <= 0)
        return 0;
    std::lock_guard<std::mutex> guard(hd->lock);
    // A saved file's total may claim more than the file holds; the mapping is the hard limit.
    const uint64_t total = le_load_u64(hd->header + kHdTotal);
    const uint64_t inFile = hd->mapped_size - kHdHeaderSize;
    const uint64_t limit = total < inFile ? total : inFile;
    // The first test keeps limit - read_pos from wrapping, and comparing n with the remainder
    // avoids an overflowing read_pos + n.
    if (hd->read_pos > limit || static_cast<uint64_t>(n) > limit - hd->read_pos)
        return 0;
    std::memcpy(dst, hd->mapped + kHdHeaderSize + hd->read_pos, static_cast<size_t>(n));
    hd->read_pos += static_cast<uint64_t>(n);
    return n;
}

int clear_data_file(HierarchyData* hd)
{
    if (hd == nullptr || !hd->writable)
        return -1;
    std::lock_guard<std::mutex> guard(hd->lock);
    le_store_u64(hd->header + kHdTotal, 0);
    le_store_u64(hd->header + kHdWriteOffset, kHdHeaderSize);
    hd->read_pos = 0;
    // The room freed by others since may take the new capture.
    hd->growth_refused = 0;
    return 0;
}

int extend_hd_file(HierarchyData* hd, size_t size)
{
    if (hd == nullptr || !hd->writable)
        return -1;
    std::lock_guard<std::mutex> guard(hd->lock);
    if (grow_mapped_file(hd->hFile, size, &hd->mapped, &hd->mapped_size, &hd->file_size, &hd->growth_refused) != 0)
        return -1;
    hd->header = hd->mapped;
    return 0;
}

int close_capture_file(HierarchyData* hd)
{
    if (hd == nullptr)
        return 0;
    int rc = 0;
    {
        std::lock_guard<std::mutex> guard(hd->lock);
        // The total lives inside the mapping, so it must be fetched before munmap. With total 976
        // a live file is cut to 1000 bytes, a length reopen_data_file accepts.
        const uint64_t total = le_load_u64(hd->header + kHdTotal);
        if (munmap(hd->mapped, hd->mapped_size) != 0) {
            perror("cannot unmap the row file");
            rc = -1;
        }
        // Clearing the pointer stops release_handle from unmapping the same region a second time.
        hd->mapped = nullptr;
        hd->header = nullptr;
        // Only our own live file is cut to header plus records; a saved capture is never written.
        if (hd->writable && ftruncate(hd->hFile, static_cast<off_t>(kHdHeaderSize + total)) != 0) {
            perror("cannot truncate the row file");
            rc = -1;
        }
    }
    // This runs after the guard's scope has ended, because deleting the handle destroys the mutex,
    // which must not be held then.
    release_handle(hd);
    return rc;
}

// Reports the header's own figure, which for a saved capture can be more than read_data_file will
// deliver. A null handle and an empty file both give 0.
uint64_t hd_get_total(HierarchyData* hd)
{
    if (hd == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(hd->lock);
    return le_load_u64(hd->header + kHdTotal);
}
