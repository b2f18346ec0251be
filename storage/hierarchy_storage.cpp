// SPDX-License-Identifier: BSD-3-Clause
// The two files of a hierarchy store: setting them up, growing them, appending records,
// allocating and filling node entries, and reading entries and records back by id. The
// children table lives in children_table.cpp.
#include "storage/hierarchy_storage.h"

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "storage/file_map.h"
#include "storage/little_endian.h"
#include "storage/page_prefault.h"

namespace
{

// Value file header: magic, version, records written, next free offset, root count, then
// reserved zeros. Invariant: next free = 504 + sum over records of (4 + length).
constexpr size_t kValMagic = 0;
constexpr size_t kValVersion = 4;
constexpr size_t kValRecordCount = 8;
constexpr size_t kValNextFree = 16;
constexpr size_t kValRootCount = 24;
static_assert(kValRootCount + 4 + 476 == kHsValueHeaderSize, "value header is 504 bytes");

// Index file header: magic, version, entries allocated, next free offset, reserved zeros.
// Invariant: next free = 496 + 24 * entries.
constexpr size_t kIdxMagic = 0;
constexpr size_t kIdxVersion = 4;
constexpr size_t kIdxEntryCount = 8;
constexpr size_t kIdxNextFree = 16;
static_assert(kIdxMagic + 4 == kIdxVersion && kIdxVersion + 4 == kIdxEntryCount, "magic and version lead the header");
static_assert(kIdxNextFree + 8 + 472 == kHsIndexHeaderSize, "index header is 496 bytes");
// Ids are 32-bit and an entry's id is its place, so the file ends at entry 2^32 - 1.
constexpr uint64_t kMaxEntries = UINT32_MAX;

// Node entry of node id at 496 + 24 * (id - 1): parentId, attrFlag, row, childCount (u32 each)
// and the record word (u64). The id is not stored, and childFlag and hasChildren are
// childCount > 0: nothing ever clears them, and every child added counts.
constexpr size_t kNodeParentId = 0;
constexpr size_t kNodeAttrFlag = 4;
constexpr size_t kNodeRow = 8;
constexpr size_t kNodeChildCount = 12;
constexpr size_t kNodeRecord = 16;
static_assert(kNodeRecord + 8 == kHsNodeMetaSize, "a node entry is 24 bytes");

// The record word says how a node's record is found. Bits 0-3: the record source. Source
// kHsStoredRecord: bits 4-16 the record's length, bits 17-63 its value-file seek. Any other
// source: bits 4-15 zero, bits 16-63 the reference, and the length reads as 0 (a record built on
// reading has none stored).
constexpr unsigned kRecSourceBits = 4;
constexpr unsigned kRecLenShift = 4;
constexpr unsigned kRecSeekShift = 17;
constexpr unsigned kRecRefShift = 16;
static_assert(kHsMaxRecordSource == (1u << kRecSourceBits) - 1, "the source fills bits 0-3");
static_assert(kHsMaxEntryDataLen == (1u << (kRecSeekShift - kRecLenShift)) - 1, "the length fills bits 4-16");
static_assert(kHsMaxEntryDataSeek == UINT64_MAX >> kRecSeekShift, "the seek fills bits 17-63");
static_assert(kHsMaxRecordRef == UINT64_MAX >> kRecRefShift, "the reference fills bits 16-63");

uint64_t stored_record_word(uint64_t dataSeek, uint32_t dataLen)
{
    return dataSeek << kRecSeekShift | uint64_t { dataLen } << kRecLenShift | kHsStoredRecord;
}
uint64_t ref_record_word(uint32_t source, uint64_t ref)
{
    return ref << kRecRefShift | source;
}
uint32_t record_source(uint64_t word)
{
    return static_cast<uint32_t>(word & kHsMaxRecordSource);
}
uint64_t record_seek(uint64_t word)
{
    return record_source(word) == kHsStoredRecord ? word >> kRecSeekShift : word >> kRecRefShift;
}
uint32_t record_len(uint64_t word)
{
    return record_source(word) == kHsStoredRecord ? static_cast<uint32_t>(word >> kRecLenShift) & kHsMaxEntryDataLen
                                                  : 0;
}

// Header counts and entry fields that readers may load while the writer stores them are
// aligned words in the mapping (the files' bases are page-aligned; header fields and entry
// fields sit at multiples of their width), accessed atomically. The stored form is little-endian,
// which these word accesses give only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "shared words are stored as host words");
static_assert(
    kHsIndexHeaderSize % 8 == 0 && kHsNodeMetaSize % 8 == 0 && kNodeRecord % 8 == 0, "entry words stay aligned");

uint64_t load_acquire_u64(const unsigned char* p)
{
    return __atomic_load_n(reinterpret_cast<const uint64_t*>(p), __ATOMIC_ACQUIRE);
}
void store_release_u64(unsigned char* p, uint64_t v)
{
    __atomic_store_n(reinterpret_cast<uint64_t*>(p), v, __ATOMIC_RELEASE);
}
uint32_t load_word_u32(const unsigned char* p)
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_RELAXED);
}
void store_word_u32(unsigned char* p, uint32_t v)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(p), v, __ATOMIC_RELAXED);
}
uint64_t load_word_u64(const unsigned char* p)
{
    return __atomic_load_n(reinterpret_cast<const uint64_t*>(p), __ATOMIC_RELAXED);
}
void store_word_u64(unsigned char* p, uint64_t v)
{
    __atomic_store_n(reinterpret_cast<uint64_t*>(p), v, __ATOMIC_RELAXED);
}

// Brackets the writer's change of fields of a published entry (entry_seq odd meanwhile).
// Caller holds the file lock.
void begin_entry_change(HierarchyStorage* hs)
{
    hs->entry_seq.store(hs->entry_seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}
void end_entry_change(HierarchyStorage* hs)
{
    hs->entry_seq.store(hs->entry_seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void load_fields(const unsigned char* p, uint64_t id, NodeMeta* out);

// Copies the published entry at p, node id's, as no change was in progress. Any thread.
void load_node(HierarchyStorage* hs, const unsigned char* p, uint64_t id, NodeMeta* out)
{
    for (;;) {
        const uint32_t before = hs->entry_seq.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        load_fields(p, id, out);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (hs->entry_seq.load(std::memory_order_relaxed) == before)
            return;
    }
}

void load_fields(const unsigned char* p, uint64_t id, NodeMeta* out)
{
    std::memset(out, 0, sizeof *out);
    out->id = static_cast<uint32_t>(id);
    out->parentId = static_cast<int32_t>(load_word_u32(p + kNodeParentId));
    out->attrFlag = load_word_u32(p + kNodeAttrFlag);
    out->row = load_word_u32(p + kNodeRow);
    out->childCount = load_word_u32(p + kNodeChildCount);
    const uint64_t record = load_word_u64(p + kNodeRecord);
    out->recordSource = record_source(record);
    out->dataSeek = record_seek(record);
    out->dataLen = record_len(record);
    out->childFlag = out->childCount > 0 ? 1 : 0;
    out->hasChildren = out->childFlag;
}

void write_common_header(unsigned char* h)
{
    le_store_u32(h + kValMagic, kHsMagic);
    le_store_u32(h + kValVersion, kHsVersion);
}

// Id of the entry at index-file offset seek (an entry boundary): its place.
uint64_t id_at(uint64_t seek)
{
    return (seek - kHsIndexHeaderSize) / kHsNodeMetaSize + 1;
}

// Address of the published entry at seek, or null when seek is not the start of one. Any
// thread: entries are published by the entry count, and what it covers is mapped.
unsigned char* entry_at(HierarchyStorage* hs, uint64_t seek)
{
    HierarchyIndexStorage* index = hs->index;
    if (index == nullptr || index->mapped == nullptr || seek < kHsIndexHeaderSize
        || (seek - kHsIndexHeaderSize) % kHsNodeMetaSize != 0)
        return nullptr;
    const uint64_t count = load_acquire_u64(index->header + kIdxEntryCount);
    if ((seek - kHsIndexHeaderSize) / kHsNodeMetaSize >= count)
        return nullptr;
    return index->mapped + seek;
}

// Address of node id's published entry, or null when the node does not exist. Any thread.
unsigned char* entry_by_id(HierarchyStorage* hs, uint64_t id)
{
    HierarchyIndexStorage* index = hs->index;
    if (index == nullptr || index->mapped == nullptr)
        return nullptr;
    const uint64_t count = load_acquire_u64(index->header + kIdxEntryCount);
    if (id < 1 || id > count)
        return nullptr;
    return index->mapped + kHsIndexHeaderSize + kHsNodeMetaSize * (id - 1);
}

int extend_file_locked(HierarchyStorage* hs, size_t size)
{
    return grow_reserved_mapping(
        hs->fd, hs->mapped, hs->reserved, size, &hs->mapped_size, &hs->file_size, &hs->growth_refused);
}

int extend_indexfile_locked(HierarchyIndexStorage* index, size_t size)
{
    return grow_reserved_mapping(index->fd, index->mapped, index->reserved, size, &index->mapped_size,
        &index->file_size, &index->growth_refused);
}

// Opens, maps and names one data file for a handle; fills the five out-parameters or leaves
// nothing open.
bool open_store_file(const char* name, size_t* reserve, int* fd, char** filename, unsigned char** mapped, size_t* size)
{
    char* copy = strdup(name);
    if (copy == nullptr)
        return false;
    size_t fileSize = 0;
    const int f = open_or_create_file(name, kHsInitialFileSize, &fileSize);
    if (f < 0) {
        std::free(copy);
        return false;
    }
    unsigned char* m = map_file_reserved(f, fileSize, reserve);
    if (m == nullptr) {
        close(f);
        std::free(copy);
        return false;
    }
    // Rows are appended in order and read at random: whole huge pages of the file mean fewer
    // page faults while appending and fewer TLB misses while reading. Advice only, for this
    // range; growth gives it for each part it maps.
    madvise(m, fileSize, MADV_HUGEPAGE);
    *fd = f;
    *filename = copy;
    *mapped = m;
    *size = fileSize;
    return true;
}

void release_file(int fd, unsigned char* mapped, size_t reserve)
{
    if (mapped != nullptr && munmap(mapped, reserve) != 0)
        perror("cannot unmap the row file");
    if (fd >= 0)
        close(fd);
}

void remove_data_file(const char* name)
{
    char path[kHsMaxPath + 1];
    if (!data_file_path(name, path))
        return;
    qDebug("del filename = %s", path);
    if (unlink(path) != 0)
        qDebug("removing %s failed: %s", path, std::strerror(errno));
}

} // namespace

int extend_file(HierarchyStorage* hs, size_t size)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    return extend_file_locked(hs, size);
}

int extend_indexfile(HierarchyIndexStorage* index, size_t size)
{
    if (index == nullptr)
        return -1;
    if (index->owner == nullptr)
        return extend_indexfile_locked(index, size);
    std::lock_guard<std::mutex> guard(index->owner->file_lock);
    return extend_indexfile_locked(index, size);
}

HierarchyStorage* hs_create(const char* name)
{
    if (name == nullptr)
        return nullptr;
    auto* hs = new (std::nothrow) HierarchyStorage();
    if (hs == nullptr)
        return nullptr;
    hs->reserved = kHsValueReserve;
    if (!open_store_file(name, &hs->reserved, &hs->fd, &hs->filename, &hs->mapped, &hs->mapped_size)) {
        delete hs;
        return nullptr;
    }
    hs->file_size = hs->mapped_size;
    hs->header = hs->mapped;
    // The reserved space reads as zeros, so only the non-zero fields are written.
    write_common_header(hs->header);
    le_store_u64(hs->header + kValRecordCount, 0);
    le_store_u64(hs->header + kValNextFree, kHsValueHeaderSize);
    le_store_u32(hs->header + kValRootCount, 0);
    return hs;
}

HierarchyIndexStorage* hs_index_create(const char* name, HierarchyStorage* hs)
{
    if (name == nullptr || hs == nullptr)
        return nullptr;
    auto* index = new (std::nothrow) HierarchyIndexStorage();
    if (index == nullptr)
        return nullptr;
    index->reserved = kHsIndexReserve;
    if (!open_store_file(name, &index->reserved, &index->fd, &index->filename, &index->mapped, &index->mapped_size)) {
        delete index;
        return nullptr;
    }
    index->file_size = index->mapped_size;
    index->header = index->mapped;
    write_common_header(index->header);
    le_store_u64(index->header + kIdxEntryCount, 0);
    le_store_u64(index->header + kIdxNextFree, kHsIndexHeaderSize);
    qDebug(">>>hs->mapped = %p", static_cast<void*>(index->mapped));

    std::lock_guard<std::mutex> guard(hs->file_lock);
    if (hs->index != nullptr)
        hs->index->owner = nullptr;
    hs->index = index;
    index->owner = hs;
    return index;
}

void hs_close(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return;
    hs_free_tables(hs);
    if (hs->index != nullptr)
        hs->index->owner = nullptr;
    release_file(hs->fd, hs->mapped, hs->reserved);
    std::free(hs->filename);
    delete hs;
}

void hs_index_close(HierarchyIndexStorage* index)
{
    if (index == nullptr)
        return;
    if (index->owner != nullptr) {
        std::lock_guard<std::mutex> guard(index->owner->file_lock);
        index->owner->index = nullptr;
    }
    release_file(index->fd, index->mapped, index->reserved);
    std::free(index->filename);
    delete index;
}

void hs_delete(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return;
    char* name = strdup(hs->filename);
    hs_close(hs);
    if (name != nullptr)
        remove_data_file(name);
    std::free(name);
}

void hs_index_delete(HierarchyIndexStorage* index)
{
    if (index == nullptr)
        return;
    char* name = strdup(index->filename);
    hs_index_close(index);
    if (name != nullptr)
        remove_data_file(name);
    std::free(name);
}

namespace
{

// Appends a record of n bytes (1..kHsMaxRecord, not null); its seek, or 0. Caller holds the file lock.
uint64_t insert_record_locked(HierarchyStorage* hs, const void* bytes, uint32_t n)
{
    const uint64_t seek = load_word_u64(hs->header + kValNextFree);
    if (seek < kHsValueHeaderSize || seek > hs->mapped_size) {
        qWarning("value file %s: next free offset %llu outside %zu..%zu; record dropped", hs->filename,
            static_cast<unsigned long long>(seek), kHsValueHeaderSize, hs->mapped_size);
        return 0;
    }
    if (hs->mapped_size < seek + n + 4 && extend_file_locked(hs, hs->mapped_size * 2) != 0)
        return 0;
    prefault_ahead(hs->prefault, hs->mapped, hs->mapped_size, seek);
    le_store_u32(hs->mapped + seek, n);
    std::memcpy(hs->mapped + seek + 4, bytes, n);
    store_release_u64(hs->header + kValRecordCount, load_word_u64(hs->header + kValRecordCount) + 1);
    // The record is readable from here on.
    store_release_u64(hs->header + kValNextFree, seek + n + 4);
    return seek;
}

} // namespace

uint64_t hs_insert_data(HierarchyStorage* hs, const void* bytes, uint32_t n)
{
    if (hs == nullptr || bytes == nullptr || n < 1 || n > kHsMaxRecord)
        return 0;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    return insert_record_locked(hs, bytes, n);
}

namespace
{

// Makes room for one more entry, zero-filling zero_bytes of it, without publishing it; its
// address, or null. Caller holds the file lock and publishes it with publish_entry_locked.
unsigned char* reserve_entry_locked(HierarchyStorage* hs, size_t zero_bytes, uint64_t* out_seek)
{
    HierarchyIndexStorage* index = hs->index;
    if (index == nullptr)
        return nullptr;
    const uint64_t off = load_word_u64(index->header + kIdxNextFree);
    if (off < kHsIndexHeaderSize || (off - kHsIndexHeaderSize) % kHsNodeMetaSize != 0 || off > index->mapped_size) {
        qWarning("index file %s: next free offset %llu is not an entry boundary within %zu bytes", index->filename,
            static_cast<unsigned long long>(off), index->mapped_size);
        return nullptr;
    }
    if (id_at(off) > kMaxEntries) {
        qWarning("index file %s: full at %llu entries, the most 32-bit ids can name", index->filename,
            static_cast<unsigned long long>(kMaxEntries));
        return nullptr;
    }
    if (index->mapped_size < off + kHsNodeMetaSize && extend_indexfile_locked(index, index->mapped_size * 2) != 0) {
        qDebug("extend_indexfile failed!!!");
        return nullptr;
    }
    prefault_ahead(index->prefault, index->mapped, index->mapped_size, off);
    unsigned char* entry = index->mapped + off;
    std::memset(entry, 0, zero_bytes);
    if (out_seek != nullptr)
        *out_seek = off;
    return entry;
}

// Publishes the entry reserve_entry_locked made room for: readers see it from here on.
void publish_entry_locked(HierarchyIndexStorage* index)
{
    store_word_u64(index->header + kIdxNextFree, load_word_u64(index->header + kIdxNextFree) + kHsNodeMetaSize);
    store_release_u64(index->header + kIdxEntryCount, load_word_u64(index->header + kIdxEntryCount) + 1);
}

// Allocates and publishes one entry, zero-filling zero_bytes of it. Caller holds the file lock.
unsigned char* allocate_entry_locked(HierarchyStorage* hs, size_t zero_bytes, uint64_t* out_seek)
{
    unsigned char* entry = reserve_entry_locked(hs, zero_bytes, out_seek);
    if (entry != nullptr)
        publish_entry_locked(hs->index);
    return entry;
}

} // namespace

void* hsindex_malloc(HierarchyStorage* hs, uint64_t* out_seek)
{
    if (hs == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    return allocate_entry_locked(hs, 0, out_seek);
}

void* index_malloc(HierarchyStorage* hs, size_t size, uint64_t* out_seek)
{
    if (hs == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    return allocate_entry_locked(hs, size < kHsNodeMetaSize ? size : kHsNodeMetaSize, out_seek);
}

void* hsindex_getaddr_byseek(HierarchyIndexStorage* index, uint64_t seek)
{
    if (index == nullptr || index->mapped == nullptr || seek + kHsNodeMetaSize > index->mapped_size)
        return nullptr;
    return index->mapped + seek;
}

int hs_entry_init(HierarchyStorage* hs, uint64_t seek, uint32_t id, int32_t parentId, uint32_t row, uint32_t attrFlag)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    unsigned char* e = entry_at(hs, seek);
    if (e == nullptr || id != id_at(seek))
        return -1;
    begin_entry_change(hs);
    store_word_u32(e + kNodeParentId, static_cast<uint32_t>(parentId));
    store_word_u32(e + kNodeRow, row);
    store_word_u32(e + kNodeAttrFlag, attrFlag);
    end_entry_change(hs);
    return 0;
}

int hs_entry_set_record(HierarchyStorage* hs, uint64_t seek, uint64_t dataSeek, uint32_t dataLen)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    unsigned char* e = entry_at(hs, seek);
    if (e == nullptr || dataSeek > kHsMaxEntryDataSeek || dataLen > kHsMaxEntryDataLen
        || record_source(load_word_u64(e + kNodeRecord)) != kHsStoredRecord)
        return -1;
    begin_entry_change(hs);
    store_word_u64(e + kNodeRecord, stored_record_word(dataSeek, dataLen));
    end_entry_change(hs);
    return 0;
}

namespace
{

// Counts one more child of the published entry e; its child count before. Caller holds the
// file lock.
uint32_t add_child_locked(HierarchyStorage* hs, unsigned char* e)
{
    const uint32_t children = load_word_u32(e + kNodeChildCount);
    begin_entry_change(hs);
    store_word_u32(e + kNodeChildCount, children + 1);
    end_entry_change(hs);
    return children;
}

} // namespace

int hs_entry_add_child(HierarchyStorage* hs, uint64_t parentSeek, uint32_t* rowOut, uint32_t* parentIdOut)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    unsigned char* e = entry_at(hs, parentSeek);
    if (e == nullptr)
        return -1;
    const uint32_t children = add_child_locked(hs, e);
    if (rowOut != nullptr)
        *rowOut = children;
    if (parentIdOut != nullptr)
        *parentIdOut = static_cast<uint32_t>(id_at(parentSeek));
    return 0;
}

int hs_entry_read(HierarchyStorage* hs, uint64_t seek, NodeMeta* out)
{
    if (hs == nullptr || out == nullptr)
        return -1;
    const unsigned char* e = entry_at(hs, seek);
    if (e == nullptr)
        return -1;
    load_node(hs, e, id_at(seek), out);
    return 0;
}

namespace
{

// The shared step of the two appends: the next entry under the entry at parentSeek, with
// dataSeek, len and source; the record, when there is one, goes into the value file first.
int append_node_locked(HierarchyStorage* hs, uint64_t parentSeek, uint32_t id, uint32_t attrFlag,
    const void* record, uint32_t len, uint32_t source, uint64_t ref, HsAppendedNode* out)
{
    unsigned char* parent = parentSeek != kHsNoParentSeek ? entry_at(hs, parentSeek) : nullptr;
    if (parentSeek != kHsNoParentSeek && parent == nullptr)
        return -1;
    uint64_t seek = 0;
    unsigned char* e = reserve_entry_locked(hs, 0, &seek);
    // Everything that can refuse the node is checked before its record is stored.
    if (e == nullptr || id != id_at(seek))
        return -1;
    if (source == kHsStoredRecord ? len > kHsMaxEntryDataLen : source > kHsMaxRecordSource || ref > kHsMaxRecordRef)
        return -1;
    uint64_t recordWord = ref_record_word(source, ref);
    if (source == kHsStoredRecord) {
        // A row whose record cannot be stored (a full disk) is refused whole, its entry never
        // published, rather than kept as an entry without a record.
        const bool storable = record != nullptr && len >= 1 && len <= kHsMaxRecord;
        const uint64_t dataSeek = storable ? insert_record_locked(hs, record, len) : 0;
        if (storable && dataSeek == 0)
            return -1;
        recordWord = stored_record_word(dataSeek, len);
    }
    uint32_t parentId = 0;
    uint32_t row = 0;
    if (parent != nullptr) {
        parentId = static_cast<uint32_t>(id_at(parentSeek));
        row = add_child_locked(hs, parent);
    }
    // Every byte of the entry is written before it is published.
    unsigned char fields[kHsNodeMetaSize];
    le_store_u32(fields + kNodeParentId, parentId);
    le_store_u32(fields + kNodeAttrFlag, attrFlag);
    le_store_u32(fields + kNodeRow, row);
    le_store_u32(fields + kNodeChildCount, 0);
    le_store_u64(fields + kNodeRecord, recordWord);
    std::memcpy(e, fields, kHsNodeMetaSize);
    publish_entry_locked(hs->index);
    if (out != nullptr)
        *out = { seek, parentId, row };
    return 0;
}

} // namespace

int hs_append_node(HierarchyStorage* hs, uint64_t parentSeek, uint32_t id, uint32_t attrFlag, const void* record,
    uint32_t len, HsAppendedNode* out)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    return append_node_locked(hs, parentSeek, id, attrFlag, record, len, kHsStoredRecord, 0, out);
}

int hs_append_ref_node(HierarchyStorage* hs, uint64_t parentSeek, uint32_t id, uint32_t attrFlag, uint32_t source,
    uint64_t ref, HsAppendedNode* out)
{
    if (hs == nullptr || source == kHsStoredRecord)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    return append_node_locked(hs, parentSeek, id, attrFlag, nullptr, 0, source, ref, out);
}

bool hs_find_id(HierarchyStorage* hs, uint64_t id, NodeMeta* out_entry)
{
    if (hs == nullptr)
        return false;
    const unsigned char* e = entry_by_id(hs, id);
    if (e == nullptr)
        return false;
    if (out_entry != nullptr)
        load_node(hs, e, id, out_entry);
    return true;
}

uint32_t hs_copy_attrs(HierarchyStorage* hs, uint32_t first, uint32_t n, uint32_t* out)
{
    if (hs == nullptr || out == nullptr || n == 0 || first == 0 || hs->index == nullptr || hs->index->mapped == nullptr)
        return 0;
    const uint64_t count = load_acquire_u64(hs->index->header + kIdxEntryCount);
    if (first > count)
        return 0;
    const uint32_t copied = static_cast<uint32_t>(std::min<uint64_t>(n, count - first + 1));
    const unsigned char* e = hs->index->mapped + kHsIndexHeaderSize + kHsNodeMetaSize * (first - 1);
    for (uint32_t i = 0; i < copied; ++i, e += kHsNodeMetaSize)
        out[i] = load_word_u32(e + kNodeAttrFlag);
    return copied;
}

uint32_t hs_copy_attrs_of(HierarchyStorage* hs, const uint32_t* ids, uint32_t n, uint32_t* out)
{
    if (hs == nullptr || ids == nullptr || out == nullptr || hs->index == nullptr || hs->index->mapped == nullptr)
        return 0;
    const unsigned char* base = hs->index->mapped + kHsIndexHeaderSize;
    const uint64_t count = load_acquire_u64(hs->index->header + kIdxEntryCount);
    for (uint32_t i = 0; i < n; ++i) {
        if (ids[i] < 1 || ids[i] > count)
            return i;
        out[i] = load_word_u32(base + kHsNodeMetaSize * (ids[i] - 1) + kNodeAttrFlag);
    }
    return n;
}

uint32_t hs_read_data_by_id(HierarchyStorage* hs, uint64_t id, void* dst, uint32_t dst_len)
{
    if (hs == nullptr || dst == nullptr)
        return 0;
    const unsigned char* e = entry_by_id(hs, id);
    if (e == nullptr)
        return 0;
    const uint64_t record = load_word_u64(e + kNodeRecord);
    if (record_source(record) != kHsStoredRecord)
        return 0; // built when it is read, by whoever knows its source
    const uint64_t seek = record_seek(record);
    if (seek == 0) // not written yet, or the append failed
        return 0;
    const uint64_t nextFree = load_acquire_u64(hs->header + kValNextFree);
    if (seek < kHsValueHeaderSize || nextFree > hs->reserved || seek + 4 > nextFree) {
        qWarning("value file %s: node %llu has record seek %llu outside %zu..%llu", hs->filename,
            static_cast<unsigned long long>(id), static_cast<unsigned long long>(seek), kHsValueHeaderSize,
            static_cast<unsigned long long>(nextFree));
        return 0;
    }
    const uint32_t n = le_load_u32(hs->mapped + seek);
    if (seek + 4 + n > nextFree) {
        qWarning("value file %s: record at offset %llu: length %u runs past the next free offset %llu", hs->filename,
            static_cast<unsigned long long>(seek), n, static_cast<unsigned long long>(nextFree));
        return 0;
    }
    if (n >= dst_len)
        return 0;
    std::memcpy(dst, hs->mapped + seek + 4, n);
    return n;
}

uint32_t hs_get_root_count(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return 0;
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(hs->header + kValRootCount), __ATOMIC_ACQUIRE);
}

void hs_set_root_count(uint32_t count, HierarchyStorage* hs)
{
    if (hs == nullptr)
        return;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    __atomic_store_n(reinterpret_cast<uint32_t*>(hs->header + kValRootCount), count, __ATOMIC_RELEASE);
}

uint64_t hs_get_record_count(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return 0;
    return load_acquire_u64(hs->header + kValRecordCount);
}

uint64_t hs_get_entry_count(HierarchyStorage* hs)
{
    if (hs == nullptr || hs->index == nullptr)
        return 0;
    return load_acquire_u64(hs->index->header + kIdxEntryCount);
}

uint64_t hs_get_used_bytes(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return 0;
    uint64_t used = load_acquire_u64(hs->header + kValNextFree);
    if (hs->index != nullptr)
        used += kHsIndexHeaderSize + kHsNodeMetaSize * load_acquire_u64(hs->index->header + kIdxEntryCount);
    return used;
}
