// SPDX-License-Identifier: BSD-3-Clause
// The hierarchy store behind every tree view: a memory-mapped value file of row records, a
// memory-mapped index file of 24-byte node entries, and an in-memory children table (a directory
// sorted by parent id) listing each parent's children and those the attribute filter shows.
//
// Rules of use:
// - One writer thread (the model's consumer thread, under the model's own lock) appends
//   records, allocates and fills node entries and adds children. Any number of reader threads
//   count, look up and read. Create, close, delete and filter run while no append is running
//   (the model's lock guarantees it).
// - Reads of the files take no lock. Each file lives in address space reserved for it when it
//   is created (kHsValueReserve, kHsIndexReserve, or less when the process cannot get that much;
//   a file that would outgrow it cannot grow, as on a full disk): growing maps the new part in
//   place, so the mapping never moves. The writer publishes an append by a release store of the header's
//   count (entries) or next free offset (records) once the bytes behind it are written; readers
//   load those with acquire and read only what they cover. Records never change once written;
//   the fields of an entry that change afterwards (a parent's child count, and everything
//   the hs_entry_* writers set) are aligned words stored and loaded atomically, and
//   each change of them is bracketed by entry_seq, so a reader copies an entry whole.
// - The file lock serialises the writers (appending, allocating, growing, the hs_entry_*
//   writers). The table lock guards the children table, which reads the children's attribute
//   words from the index file as any reader does (hs_copy_attrs, no lock). No function holds
//   both locks; a caller never holds either (they are taken inside).
// - Addresses handed out for an entry (hsindex_malloc, index_malloc, hsindex_getaddr_byseek)
//   stay valid while the store is open; the seek is what survives a close and reopen. Prefer
//   hs_append_node, which publishes a node only once it is whole.
// - The store owns the children table and its private copy of the name; the caller owns the
//   handles from hs_create / hs_index_create until hs_close / hs_delete and hs_index_close /
//   hs_index_delete. Closing either one detaches it from the other, in any order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "storage/page_prefault.h"

// "WRDH" read as a little-endian u32: the first four bytes of every data file.
constexpr uint32_t kHsMagic = 0x48445257;
// 2: node entries of 24 bytes, the id implied by the place (1: 40 bytes with the id stored).
constexpr uint32_t kHsVersion = 2;
// 5 MiB initial size: a short capture never has to grow its files.
constexpr size_t kHsInitialFileSize = 0x500000;
// Address space reserved per file, the most it can grow to: 4 TiB of records (hours of a
// busy bus) and 1 TiB of entries. Reserved, not allocated: it costs neither memory nor disk.
constexpr size_t kHsValueReserve = size_t(1) << 42;
constexpr size_t kHsIndexReserve = size_t(1) << 40;
// Largest record the value file takes; a model's record buffer is this long. It is the row
// record's capacity (records/row_record.h): a row showing a whole 4,096-byte packet.
constexpr uint32_t kHsMaxRecord = 4096 + 8 + 1024;
constexpr size_t kHsValueHeaderSize = 504;
constexpr size_t kHsIndexHeaderSize = 496;
// Bytes of one node entry in the index file (NodeMeta, what a reader gets, is larger).
constexpr size_t kHsNodeMetaSize = 24;
// What an entry can hold (the packed record word of hierarchy_storage.cpp): a record length up
// to 8191 (records are at most kHsMaxRecord, and a refused one keeps its length), a value-file seek
// below 2^47 (the file never passes kHsValueReserve), a record source up to 15 and a reference
// below 2^48. Ids are 32-bit, so the index file holds at most 2^32 - 1 entries.
constexpr uint32_t kHsMaxEntryDataLen = 8191;
constexpr uint64_t kHsMaxEntryDataSeek = (uint64_t(1) << 47) - 1;
constexpr uint32_t kHsMaxRecordSource = 15;
constexpr uint64_t kHsMaxRecordRef = (uint64_t(1) << 48) - 1;
static_assert(kHsValueReserve <= kHsMaxEntryDataSeek && kHsMaxRecord <= kHsMaxEntryDataLen,
    "every record the value file can take fits an entry");
// Child arrays double up to this capacity and grow by this many entries beyond it.
constexpr uint32_t kHsChildStep = 10000;
constexpr uint32_t kHsFirstChildCapacity = 4;
// Directory of every data file unless hs_set_data_dir chose another: "data" in the working
// directory (what the tools and tests use; the window gives a private folder of its run).
constexpr const char* kHsDataDir = "data";

// One node entry as the caller sees it. Stored as 24 little-endian bytes at 496 + 24 * (id - 1)
// in the index file (layout in hierarchy_storage.cpp): the id is the entry's place, and the two
// flags follow from childCount.
struct NodeMeta {
    uint32_t id; // 1, 2, 3, ... in allocation order
    int32_t parentId; // 0 for a top-level row
    uint32_t dataLen; // byte count of the node's record
    // How the record is obtained: kHsStoredRecord, a record in the value file at dataSeek; any
    // other value names a builder that makes the record when it is read, from dataSeek (a
    // reference the builder understands) and no bytes in the value file.
    uint32_t recordSource;
    // Seek of the record in the value file (0 = no record), or the reference; dataLen is 0 with
    // a reference.
    uint64_t dataSeek;
    uint32_t row; // children the parent had when this node was added
    uint32_t attrFlag; // attribute word (filter rule below)
    uint32_t childCount; // children added under this node
    uint8_t childFlag; // 1 once a child was added
    uint8_t hasChildren; // 1 once a child was added
    uint8_t reserved1[2];
};

// The children table: per parent id, its children in the order they were added (ascending,
// since ids only grow) and those the parent's filter word shows. Nearly every parent's children
// follow it at a fixed step (a packet row and its decoded row, a transaction and its packets, a
// transfer and its transactions of as many packets each), so a parent costs one ChildParent of
// 8 bytes, "a run": its count, the step and the slot of its filter word in ct_masks. Any other
// parent (children not so, more than 4,095, or more than 32 under a filter word that hides
// some) has a ChildList of its own. The children's attribute words are
// read from their node entries; the table keeps a word only for a child whose entry holds
// another one, or none (a store without index file).
struct ChildParent {
    uint32_t cp_parent; // the key; the directory ascends by it
    // kHsListBit set: index of the parent's ChildList in the other bits. Else a run: the children
    // cp_parent + 1, cp_parent + 1 + stride, ..., with the mask slot in bits 0 to 7, the count in
    // bits 8 to 19 and the stride (0 while there is one child) in bits 20 to 30.
    uint32_t cp_word;
};
static_assert(sizeof(ChildParent) == 8, "a parent whose children follow it costs 8 bytes");
constexpr uint32_t kHsListBit = 0x80000000u;
constexpr uint32_t kHsRunSlotBits = 0xFF;
constexpr unsigned kHsRunCountShift = 8;
constexpr uint32_t kHsRunMaxCount = 0xFFF;
constexpr unsigned kHsRunStrideShift = 20;
constexpr uint32_t kHsRunMaxStride = 0x7FF;

// A stretch of a list's children whose ids step by cs_stride: children cs_row, cs_row + 1, ...
// of the list are cs_first, cs_first + cs_stride, ... (cs_count of them; the stride is set by
// the second).
struct ChildSegment {
    uint32_t cs_row;
    uint32_t cs_first;
    uint32_t cs_stride;
    uint32_t cs_count;
};

// A parent's children kept apart from the directory. Their ids are held the cheapest of three
// ways: one stride (neither array: cl_first, cl_first + cl_stride, ...; a top-level row with one
// child each, a transfer of like transactions), stretches of strides (cl_segments), or every id
// (cl_ids), once stretches would cost more. cl_visible is null while cl_mask shows every child.
struct ChildList {
    uint32_t cl_mask; // filter word the visible list was built with
    uint32_t cl_count; // children
    uint32_t cl_first; // first child
    uint32_t cl_stride; // step between children while neither array is kept (0 with one child)
    ChildSegment* cl_segments; // cl_segmentCount in use, cl_segmentCapacity long
    uint32_t* cl_ids; // every child, cl_idCapacity long
    uint32_t* cl_visible; // children cl_mask shows, cl_visibleCapacity long
    uint32_t cl_segmentCount;
    uint32_t cl_segmentCapacity;
    uint32_t cl_idCapacity;
    uint32_t cl_visibleCount; // children cl_mask shows, when cl_visible is kept
    uint32_t cl_visibleCapacity;
};

// The attribute word of a child whose node entry does not hold it.
struct ChildAttr {
    uint32_t ca_id;
    uint32_t ca_attr;
};

constexpr uint32_t kHsUnknownSlot = 0xFFFFFFFFu;

// The table itself; every field guarded by the store's table lock.
struct ChildrenTable {
    ChildParent* ct_parents = nullptr; // ascending cp_parent, ct_capacity allocated
    uint32_t ct_count = 0;
    uint32_t ct_capacity = 0;
    uint32_t ct_last = 0; // directory index the last add went to
    uint32_t ct_lastRead = 0; // directory index the last look-up found
    uint32_t ct_filterSlot = kHsUnknownSlot; // slot of the store's filter word in ct_masks, if known
    ChildList* ct_lists = nullptr; // ct_listCapacity allocated
    uint32_t ct_listCount = 0;
    uint32_t ct_listCapacity = 0;
    uint32_t* ct_masks = nullptr; // distinct filter words of runs, ct_maskCapacity allocated
    uint32_t ct_maskCount = 0;
    uint32_t ct_maskCapacity = 0;
    uint32_t ct_maskMisses = 0; // words that found no slot since a compaction last paid off
    ChildAttr* ct_attrs = nullptr; // ascending ca_id, ct_attrCapacity allocated
    uint32_t ct_attrCount = 0;
    uint32_t ct_attrCapacity = 0;
};

// What the children table holds, for benchmarks and tests.
struct HsChildrenStats {
    uint32_t parents = 0; // parents with at least one child
    uint32_t runs = 0; // of them kept as a run (no ChildList)
    uint32_t lists = 0; // ChildLists
    uint64_t bytes = 0; // memory the table holds, arrays counted at their capacity
};

// Where hs_append_node put a node.
struct HsAppendedNode {
    uint64_t seek; // index-file offset of the new entry
    uint32_t parentId; // the parent entry's id; 0 for a top-level node
    uint32_t row; // children the parent had before this one; 0 for a top-level node
};

// The record source of a node whose record is stored in the value file.
constexpr uint32_t kHsStoredRecord = 0;

// The parent seek of a top-level node: offset 0 is the index file's header, never an entry.
constexpr uint64_t kHsNoParentSeek = 0;

struct HierarchyIndexStorage;

struct HierarchyStorage {
    int fd = -1; // value file
    char* filename = nullptr; // private copy of the name given to hs_create (no directory)
    unsigned char* mapped = nullptr; // start of `reserved` bytes of address space; never moves
    size_t reserved = 0; // address space reserved for the file (kHsValueReserve, or less if refused)
    size_t mapped_size = 0; // bytes mapped; written under file_lock by the writer only
    size_t file_size = 0; // guarded by file_lock
    int growth_refused = 0; // errno of the first refused growth (file_map.h); guarded by file_lock
    ChildrenTable children; // guarded by table_lock
    unsigned char* header = nullptr; // == mapped; counts published as the rules above say
    std::mutex table_lock;
    std::mutex file_lock;
    // Odd while the writer changes fields of a published entry (a seqlock): a reader that saw it
    // odd, or changed, copies the entry again, so it never copies one changed half-way.
    std::atomic<uint32_t> entry_seq { 0 };
    HierarchyIndexStorage* index = nullptr; // attached by hs_index_create
    PrefaultCursor prefault; // the value file's pages faulted in ahead; guarded by file_lock
    uint32_t filter = 0; // filter word; guarded by table_lock
};

struct HierarchyIndexStorage {
    HierarchyStorage* owner = nullptr; // the store it is attached to; cleared when either closes
    int fd = -1;
    char* filename = nullptr; // private copy of the name given to hs_index_create
    unsigned char* mapped = nullptr; // start of `reserved` bytes of address space; never moves
    size_t reserved = 0; // address space reserved for the file (kHsIndexReserve, or less if refused)
    size_t mapped_size = 0; // bytes mapped; written under the owning store's file_lock
    size_t file_size = 0; // guarded by the owning store's file_lock
    int growth_refused = 0; // errno of the first refused growth (file_map.h); as file_size
    unsigned char* header = nullptr; // == mapped
    std::mutex lock; // never taken: the owning store's file_lock guards the index
    PrefaultCursor prefault; // pages faulted in ahead; guarded by the owning store's file_lock
};

// ---- files ----

// Creates "data" when missing, opens "data/<name>" read-write (created 0644, truncated) and
// reserves size bytes on disk. Returns the descriptor and *out_size = size, or -1 (logged).
int open_or_create_file(const char* name, size_t size, size_t* out_size);
// Maps size bytes of fd shared read-write. Returns the mapping, or null ("cannot map the row file").
unsigned char* map_file(int fd, size_t size);
// Grows the value file to size bytes (reserved on disk) and maps the new part in place; 0, or
// -1 with the mapping as it was. Takes the file lock.
int extend_file(HierarchyStorage* hs, size_t size);
// Grows the index file likewise; 0 or -1. Caller must not hold the owning store's file lock.
int extend_indexfile(HierarchyIndexStorage* index, size_t size);

// ---- store lifetime ----

// New store with a fresh, empty value file "data/<name>" (filter word 0), or null.
HierarchyStorage* hs_create(const char* name);
// New index file "data/<name>" attached to hs (hs->index), or null (nothing attached).
HierarchyIndexStorage* hs_index_create(const char* name, HierarchyStorage* hs);
// Releases the children table, unmaps and closes the value file, frees the store. Null ignored.
void hs_close(HierarchyStorage* hs);
// Unmaps and closes the index file and frees the handle. Null ignored.
void hs_index_close(HierarchyIndexStorage* index);
// hs_close, then removes the value file ("del filename = %s"). Null ignored.
void hs_delete(HierarchyStorage* hs);
// hs_index_close, then removes the index file ("del filename = %s"). Null ignored.
void hs_index_delete(HierarchyIndexStorage* index);

// ---- records and node entries (file lock) ----

// Appends a record of n bytes (1..kHsMaxRecord); returns its seek, or 0 (nothing changed) on a bad
// argument or when the file cannot grow.
uint64_t hs_insert_data(HierarchyStorage* hs, const void* bytes, uint32_t n);
// Allocates the next node entry (readers see it at once, as it is); stores its index-file
// offset in *out_seek and returns its address (prefer the hs_entry_* writers). Null on failure.
void* hsindex_malloc(HierarchyStorage* hs, uint64_t* out_seek);
// hsindex_malloc that also zero-fills the first size bytes (at most kHsNodeMetaSize) of the new
// entry.
void* index_malloc(HierarchyStorage* hs, size_t size, uint64_t* out_seek);
// Address of the entry at seek within the mapped index file, or null. Writer thread only.
void* hsindex_getaddr_byseek(HierarchyIndexStorage* index, uint64_t seek);

// Writes parentId, row and attrFlag into the allocated entry at seek, whose id must be id (the
// id is its place, not stored). 0, or -1 (nothing changed) for a seek that is not an allocated
// entry or another id.
int hs_entry_init(HierarchyStorage* hs, uint64_t seek, uint32_t id, int32_t parentId, uint32_t row, uint32_t attrFlag);
// Writes the record's seek and length into the entry at seek. 0, or -1 (nothing changed) as
// hs_entry_init, for a seek above kHsMaxEntryDataSeek or a length above kHsMaxEntryDataLen, and
// for an entry whose record is built when it is read.
int hs_entry_set_record(HierarchyStorage* hs, uint64_t seek, uint64_t dataSeek, uint32_t dataLen);
// Counts one more child of the parent entry at parentSeek: *rowOut gets its childCount before
// the increment, *parentIdOut its id (either may be null); from then on childFlag and
// hasChildren read 1.
// 0, or -1 (nothing changed) for a seek that is not an allocated entry.
int hs_entry_add_child(HierarchyStorage* hs, uint64_t parentSeek, uint32_t* rowOut, uint32_t* parentIdOut);
// Copies the allocated entry at seek into *out. 0, or -1 for a bad seek or null out.
int hs_entry_read(HierarchyStorage* hs, uint64_t seek, NodeMeta* out);
// A whole node in one hold of the file lock, so a reader sees it complete or not at all: the
// next entry, counted as the next child of the entry at parentSeek (kHsNoParentSeek: a top-level
// node of parent id 0), with id, parent id, row and attrFlag, and the record of len bytes, whose
// seek (0 when len is outside 1..kHsMaxRecord) and len the entry keeps. id must be the new entry's
// (entry count + 1). Fills *out when not null. 0, or -1 (errno from the failed growth, where
// there was one) with no entry made for a parentSeek that is not an allocated entry, another id,
// a len above kHsMaxEntryDataLen, a record the value file cannot take, or when no entry can be
// allocated.
int hs_append_node(HierarchyStorage* hs, uint64_t parentSeek, uint32_t id, uint32_t attrFlag, const void* record,
    uint32_t len, HsAppendedNode* out);

// hs_append_node for a row whose record is built when it is read: the entry keeps source
// (1..kHsMaxRecordSource) and ref (up to kHsMaxRecordRef), and nothing goes into the value file.
// 0, or -1 as hs_append_node and for a source or ref out of range.
int hs_append_ref_node(HierarchyStorage* hs, uint64_t parentSeek, uint32_t id, uint32_t attrFlag, uint32_t source,
    uint64_t ref, HsAppendedNode* out);

// True when 1 <= id <= entry count; then copies the entry into *out_entry when it is not null.
bool hs_find_id(HierarchyStorage* hs, uint64_t id, NodeMeta* out_entry);
// Copies the attribute words of nodes first .. first + n - 1 into out, without a lock (an
// entry's attribute word never changes once it is published); the number copied, fewer when
// the entries end before them.
uint32_t hs_copy_attrs(HierarchyStorage* hs, uint32_t first, uint32_t n, uint32_t* out);
// hs_copy_attrs for the nodes ids[0 .. n - 1]; stops at the first id without an entry.
uint32_t hs_copy_attrs_of(HierarchyStorage* hs, const uint32_t* ids, uint32_t n, uint32_t* out);
// Copies the node's record into dst and returns its length; 0 for a null dst, an absent node,
// a node without record, a node whose record is built on reading (its source is not
// kHsStoredRecord), or a record of dst_len bytes or longer.
uint32_t hs_read_data_by_id(HierarchyStorage* hs, uint64_t id, void* dst, uint32_t dst_len);

// Header values, read and written under the file lock (0 for a null store).
uint32_t hs_get_root_count(HierarchyStorage* hs);
void hs_set_root_count(uint32_t count, HierarchyStorage* hs);
uint64_t hs_get_record_count(HierarchyStorage* hs);
uint64_t hs_get_entry_count(HierarchyStorage* hs);
// Bytes of both files in use (headers, records and entries), without the room reserved ahead.
uint64_t hs_get_used_bytes(HierarchyStorage* hs);

// ---- children table (table lock) ----

// Filter rule: true when the child with attribute word attr is hidden by filter word mask.
bool hs_child_mask(uint32_t attr, uint32_t mask);
// Records childId (with its attribute word) as the next child of parentId. 0, or -1 when
// memory runs out (logged; the child is not recorded).
int hs_add_child(HierarchyStorage* hs, uint32_t parentId, uint32_t childId, uint32_t attrFlag);
// Visible children of parentId, after rebuilding its list for the current filter word.
uint32_t hs_get_children_counts(HierarchyStorage* hs, uint32_t parentId);
// Id of the visible child at row (list as last rebuilt), or -1.
int64_t hs_get_children_id(HierarchyStorage* hs, uint32_t parentId, int64_t row);
// Copies the ids of parentId's visible children at rows first .. first + n - 1 (list as last
// rebuilt) into out, in one hold of the table lock; the number copied (fewer past the end).
uint32_t hs_copy_children_ids(HierarchyStorage* hs, uint32_t parentId, uint32_t first, uint32_t n, uint32_t* out);
// Row of childId among parentId's visible children (list as last rebuilt), or -1.
int64_t hs_get_children_seek(HierarchyStorage* hs, uint32_t parentId, uint32_t childId);
// Binary search of id in the ascending ids[0..n); its position, or -1.
int64_t hs_get_child_seek(const uint32_t* ids, uint32_t n, uint32_t id);
// Sets the filter word and rebuilds the top-level list at once; other lists on their next count.
void hs_index_filter(HierarchyStorage* hs, uint32_t mask);
// Rebuilds parentId's visible list for mask (takes the table lock).
void hs_child_filter_attr(HierarchyStorage* hs, uint32_t parentId, uint32_t mask);
// Removes and frees every parent of the children table (takes the table lock).
void hs_free_tables(HierarchyStorage* hs);
// Counts of the children table and the memory it holds (takes the table lock); zeros for null.
HsChildrenStats hs_children_stats(HierarchyStorage* hs);
