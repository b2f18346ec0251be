// The two files of a hierarchy store: setting them up, growing them, appending records,
// allocating and filling node entries, and reading entries and records back by id. The
// children table lives in children_table.cpp.
#include "storage/hierarchy_storage.h"

#include <QtGlobal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "storage/file_map.h"
#include "storage/little_endian.h"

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
// Invariant: next free = 496 + 40 * entries.
constexpr size_t kIdxMagic = 0;
constexpr size_t kIdxVersion = 4;
constexpr size_t kIdxEntryCount = 8;
constexpr size_t kIdxNextFree = 16;
static_assert(kIdxMagic + 4 == kIdxVersion && kIdxVersion + 4 == kIdxEntryCount, "magic and version lead the header");
static_assert(kIdxNextFree + 8 + 472 == kHsIndexHeaderSize, "index header is 496 bytes");

// Node entry fields, in the order and widths of NodeMeta.
constexpr size_t kNodeId = 0;
constexpr size_t kNodeParentId = 4;
constexpr size_t kNodeDataLen = 8;
constexpr size_t kNodeDataSeek = 16;
constexpr size_t kNodeRow = 24;
constexpr size_t kNodeAttrFlag = 28;
constexpr size_t kNodeChildCount = 32;
constexpr size_t kNodeChildFlag = 36;
constexpr size_t kNodeHasChildren = 37;
static_assert(offsetof(NodeMeta, parentId) == kNodeParentId && offsetof(NodeMeta, dataLen) == kNodeDataLen
        && offsetof(NodeMeta, dataSeek) == kNodeDataSeek && offsetof(NodeMeta, row) == kNodeRow
        && offsetof(NodeMeta, attrFlag) == kNodeAttrFlag && offsetof(NodeMeta, childCount) == kNodeChildCount
        && offsetof(NodeMeta, childFlag) == kNodeChildFlag && offsetof(NodeMeta, hasChildren) == kNodeHasChildren,
    "NodeMeta mirrors the on-disk entry");

void load_node(const unsigned char* p, NodeMeta* out)
{
    std::memset(out, 0, sizeof *out);
    out->id = le_load_u32(p + kNodeId);
    out->parentId = static_cast<int32_t>(le_load_u32(p + kNodeParentId));
    out->dataLen = le_load_u32(p + kNodeDataLen);
    out->dataSeek = le_load_u64(p + kNodeDataSeek);
    out->row = le_load_u32(p + kNodeRow);
    out->attrFlag = le_load_u32(p + kNodeAttrFlag);
    out->childCount = le_load_u32(p + kNodeChildCount);
    out->childFlag = p[kNodeChildFlag];
    out->hasChildren = p[kNodeHasChildren];
}

void write_common_header(unsigned char* h)
{
    le_store_u32(h + kValMagic, kHsMagic);
    le_store_u32(h + kValVersion, kHsVersion);
}

// Address of the allocated entry at seek, or null when seek is not the start of one. Caller
// holds the file lock.
unsigned char* entry_at_locked(HierarchyStorage* hs, uint64_t seek)
{
    HierarchyIndexStorage* index = hs->index;
    if (index == nullptr || index->mapped == nullptr || seek < kHsIndexHeaderSize
        || (seek - kHsIndexHeaderSize) % kHsNodeMetaSize != 0)
        return nullptr;
    const uint64_t nextFree = le_load_u64(index->header + kIdxNextFree);
    if (seek + kHsNodeMetaSize > nextFree || seek + kHsNodeMetaSize > index->mapped_size)
        return nullptr;
    return index->mapped + seek;
}

// Address of node id's entry, or null when the node does not exist. Caller holds the file lock.
unsigned char* entry_by_id_locked(HierarchyStorage* hs, uint64_t id)
{
    HierarchyIndexStorage* index = hs->index;
    if (index == nullptr || index->mapped == nullptr)
        return nullptr;
    const uint32_t count = static_cast<uint32_t>(le_load_u64(index->header + kIdxEntryCount));
    if (id < 1 || id > count)
        return nullptr;
    const uint64_t off = kHsIndexHeaderSize + kHsNodeMetaSize * (id - 1);
    if (off + kHsNodeMetaSize > index->mapped_size) {
        qWarning("index file %s: entry %llu at offset %llu lies beyond the mapped %zu bytes", index->filename,
            static_cast<unsigned long long>(id), static_cast<unsigned long long>(off), index->mapped_size);
        return nullptr;
    }
    return index->mapped + off;
}

int extend_file_locked(HierarchyStorage* hs, size_t size)
{
    if (grow_mapped_file(hs->fd, size, &hs->mapped, &hs->mapped_size, &hs->file_size) != 0)
        return -1;
    hs->header = hs->mapped;
    return 0;
}

int extend_indexfile_locked(HierarchyIndexStorage* index, size_t size)
{
    if (grow_mapped_file(index->fd, size, &index->mapped, &index->mapped_size, &index->file_size) != 0)
        return -1;
    index->header = index->mapped;
    return 0;
}

// Opens, maps and names one data file for a handle; fills the five out-parameters or leaves
// nothing open.
bool open_store_file(const char* name, int* fd, char** filename, unsigned char** mapped, size_t* size)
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
    unsigned char* m = map_file(f, fileSize);
    if (m == nullptr) {
        close(f);
        std::free(copy);
        return false;
    }
    // Rows are appended in order and read at random: whole huge pages of the file mean fewer
    // page faults while appending and fewer TLB misses while reading. Advice only; the kernel
    // keeps it across growth, which remaps in place or moves the whole mapping.
    madvise(m, fileSize, MADV_HUGEPAGE);
    *fd = f;
    *filename = copy;
    *mapped = m;
    *size = fileSize;
    return true;
}

void release_file(int fd, unsigned char* mapped, size_t mapped_size)
{
    if (mapped != nullptr && munmap(mapped, mapped_size) != 0)
        perror("取消内存映射失败");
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
    if (!open_store_file(name, &hs->fd, &hs->filename, &hs->mapped, &hs->mapped_size)) {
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
    if (!open_store_file(name, &index->fd, &index->filename, &index->mapped, &index->mapped_size)) {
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
    release_file(hs->fd, hs->mapped, hs->mapped_size);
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
    release_file(index->fd, index->mapped, index->mapped_size);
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

// Appends a record of n bytes (1..4096, not null); its seek, or 0. Caller holds the file lock.
uint64_t insert_record_locked(HierarchyStorage* hs, const void* bytes, uint32_t n)
{
    const uint64_t seek = le_load_u64(hs->header + kValNextFree);
    if (seek < kHsValueHeaderSize || seek > hs->mapped_size) {
        qWarning("value file %s: next free offset %llu outside %zu..%zu; record dropped", hs->filename,
            static_cast<unsigned long long>(seek), kHsValueHeaderSize, hs->mapped_size);
        return 0;
    }
    if (hs->mapped_size < seek + n + 4 && extend_file_locked(hs, hs->mapped_size * 2) != 0)
        return 0;
    le_store_u32(hs->mapped + seek, n);
    std::memcpy(hs->mapped + seek + 4, bytes, n);
    le_store_u64(hs->header + kValNextFree, seek + n + 4);
    le_store_u64(hs->header + kValRecordCount, le_load_u64(hs->header + kValRecordCount) + 1);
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

// Allocates one entry, zero-filling zero_bytes of it. Caller holds the file lock.
unsigned char* allocate_entry_locked(HierarchyStorage* hs, size_t zero_bytes, uint64_t* out_seek)
{
    HierarchyIndexStorage* index = hs->index;
    if (index == nullptr)
        return nullptr;
    const uint64_t off = le_load_u64(index->header + kIdxNextFree);
    if (off < kHsIndexHeaderSize || (off - kHsIndexHeaderSize) % kHsNodeMetaSize != 0 || off > index->mapped_size) {
        qWarning("index file %s: next free offset %llu is not an entry boundary within %zu bytes", index->filename,
            static_cast<unsigned long long>(off), index->mapped_size);
        return nullptr;
    }
    if (index->mapped_size < off + kHsNodeMetaSize && extend_indexfile_locked(index, index->mapped_size * 2) != 0) {
        qDebug("extend_indexfile failed!!!");
        return nullptr;
    }
    unsigned char* entry = index->mapped + off;
    std::memset(entry, 0, zero_bytes);
    le_store_u64(index->header + kIdxNextFree, off + kHsNodeMetaSize);
    le_store_u64(index->header + kIdxEntryCount, le_load_u64(index->header + kIdxEntryCount) + 1);
    if (out_seek != nullptr)
        *out_seek = off;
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
    unsigned char* e = entry_at_locked(hs, seek);
    if (e == nullptr)
        return -1;
    le_store_u32(e + kNodeId, id);
    le_store_u32(e + kNodeParentId, static_cast<uint32_t>(parentId));
    le_store_u32(e + kNodeRow, row);
    le_store_u32(e + kNodeAttrFlag, attrFlag);
    return 0;
}

int hs_entry_set_record(HierarchyStorage* hs, uint64_t seek, uint64_t dataSeek, uint32_t dataLen)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    unsigned char* e = entry_at_locked(hs, seek);
    if (e == nullptr)
        return -1;
    le_store_u64(e + kNodeDataSeek, dataSeek);
    le_store_u32(e + kNodeDataLen, dataLen);
    return 0;
}

int hs_entry_add_child(HierarchyStorage* hs, uint64_t parentSeek, uint32_t* rowOut, uint32_t* parentIdOut)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    unsigned char* e = entry_at_locked(hs, parentSeek);
    if (e == nullptr)
        return -1;
    const uint32_t children = le_load_u32(e + kNodeChildCount);
    if (rowOut != nullptr)
        *rowOut = children;
    if (parentIdOut != nullptr)
        *parentIdOut = le_load_u32(e + kNodeId);
    le_store_u32(e + kNodeChildCount, children + 1);
    e[kNodeChildFlag] = 1;
    e[kNodeHasChildren] = 1;
    return 0;
}

int hs_entry_read(HierarchyStorage* hs, uint64_t seek, NodeMeta* out)
{
    if (hs == nullptr || out == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    const unsigned char* e = entry_at_locked(hs, seek);
    if (e == nullptr)
        return -1;
    load_node(e, out);
    return 0;
}

int hs_append_node(HierarchyStorage* hs, uint64_t parentSeek, uint32_t id, uint32_t attrFlag, const void* record,
    uint32_t len, HsAppendedNode* out)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    if (parentSeek != kHsNoParentSeek && entry_at_locked(hs, parentSeek) == nullptr)
        return -1;
    uint64_t seek = 0;
    // Stays valid below: only the value file grows before the entry is filled.
    unsigned char* e = allocate_entry_locked(hs, 0, &seek);
    if (e == nullptr)
        return -1;
    // A row whose record cannot be stored (a full disk) is refused whole, its entry given back,
    // rather than kept as an entry without a record.
    const bool storable = record != nullptr && len >= 1 && len <= kHsMaxRecord;
    const uint64_t dataSeek = storable ? insert_record_locked(hs, record, len) : 0;
    if (storable && dataSeek == 0) {
        const int err = errno;
        unsigned char* header = hs->index->header;
        le_store_u64(header + kIdxNextFree, seek);
        le_store_u64(header + kIdxEntryCount, le_load_u64(header + kIdxEntryCount) - 1);
        errno = err;
        return -1;
    }
    uint32_t parentId = 0;
    uint32_t row = 0;
    if (parentSeek != kHsNoParentSeek) {
        // The allocation may have remapped the index file: the parent's address comes after it.
        unsigned char* parent = hs->index->mapped + parentSeek;
        parentId = le_load_u32(parent + kNodeId);
        row = le_load_u32(parent + kNodeChildCount);
        le_store_u32(parent + kNodeChildCount, row + 1);
        parent[kNodeChildFlag] = 1;
        parent[kNodeHasChildren] = 1;
    }
    // Every byte of the entry is written, reserved ones as zeros, so nothing needs clearing first.
    unsigned char fields[kHsNodeMetaSize] = {};
    le_store_u32(fields + kNodeId, id);
    le_store_u32(fields + kNodeParentId, parentId);
    le_store_u32(fields + kNodeDataLen, len);
    le_store_u64(fields + kNodeDataSeek, dataSeek);
    le_store_u32(fields + kNodeRow, row);
    le_store_u32(fields + kNodeAttrFlag, attrFlag);
    std::memcpy(e, fields, kHsNodeMetaSize);
    if (out != nullptr)
        *out = { seek, parentId, row };
    return 0;
}

bool hs_find_id(HierarchyStorage* hs, uint64_t id, NodeMeta* out_entry)
{
    if (hs == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    const unsigned char* e = entry_by_id_locked(hs, id);
    if (e == nullptr)
        return false;
    if (out_entry != nullptr)
        load_node(e, out_entry);
    return true;
}

uint32_t hs_read_data_by_id(HierarchyStorage* hs, uint64_t id, void* dst, uint32_t dst_len)
{
    if (hs == nullptr || dst == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    const unsigned char* e = entry_by_id_locked(hs, id);
    if (e == nullptr)
        return 0;
    const uint64_t seek = le_load_u64(e + kNodeDataSeek);
    if (seek == 0) // not written yet, or the append failed
        return 0;
    const uint64_t nextFree = le_load_u64(hs->header + kValNextFree);
    if (seek < kHsValueHeaderSize || nextFree > hs->mapped_size || seek + 4 > nextFree) {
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
    std::lock_guard<std::mutex> guard(hs->file_lock);
    return le_load_u32(hs->header + kValRootCount);
}

void hs_set_root_count(uint32_t count, HierarchyStorage* hs)
{
    if (hs == nullptr)
        return;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    le_store_u32(hs->header + kValRootCount, count);
}

uint64_t hs_get_record_count(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    return le_load_u64(hs->header + kValRecordCount);
}

uint64_t hs_get_entry_count(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(hs->file_lock);
    if (hs->index == nullptr)
        return 0;
    return le_load_u64(hs->index->header + kIdxEntryCount);
}
