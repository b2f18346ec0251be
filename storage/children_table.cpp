// The store's in-memory children table: per parent id, every child with its attribute word
// and the children the filter word lets through, plus the filter rule itself. Parents with one
// child are kept in a compact sorted array and move into the hash table at their second child.
//
// Out of memory is a recoverable failure here (the child is not recorded), so uthash is built
// in its non-fatal mode: a failed insert leaves the element's table pointer null.
#define HASH_NONFATAL_OOM 1
#include "storage/attr_word.h"
#include "storage/hierarchy_storage.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "storage/table_memory.h"

namespace
{

// One-child parents are allocated this many at a time at first, then twice as many each time.
constexpr uint32_t kFirstSingleCapacity = 256;

uint32_t next_capacity(uint32_t capacity)
{
    return capacity <= kHsChildStep ? capacity * 2 : capacity + kHsChildStep;
}

// A parent reaches the hash table with its second child and mostly keeps a handful (the
// transactions of a transfer, the packets of a transaction), so an entry and its three first
// arrays are one allocation; arrays move to their own blocks when they grow.
struct ParentBlock {
    ParentHash entry;
    uint32_t firstArrays[3][kHsFirstChildCapacity];
};
static_assert(sizeof(ParentBlock) % 16 == 0, "pool blocks are a multiple of 16 bytes");

bool is_first_array(ParentHash* entry, const uint32_t* array)
{
    // Compared as addresses: pointer arithmetic may not run past the row firstArrays[0].
    const auto* block = reinterpret_cast<const ParentBlock*>(entry);
    const auto begin = reinterpret_cast<uintptr_t>(block->firstArrays);
    const auto at = reinterpret_cast<uintptr_t>(array);
    return at >= begin && at < begin + sizeof block->firstArrays;
}

// Where a parent's children are kept: a hash entry, a one-child slot, or nowhere yet.
struct ParentSlot {
    ParentHash* entry = nullptr;
    ChildSingle* single = nullptr;
};

bool table_empty(const HierarchyStorage* hs)
{
    return hs->table == nullptr && hs->single_count == 0;
}

// Binary search of the ascending one-child parents.
ChildSingle* find_single_locked(HierarchyStorage* hs, uint32_t parentId)
{
    uint32_t lower = 0;
    uint32_t upper = hs->single_count;
    while (lower < upper) {
        const uint32_t middle = lower + (upper - lower) / 2;
        if (hs->singles[middle].parentId < parentId)
            lower = middle + 1;
        else
            upper = middle;
    }
    return lower < hs->single_count && hs->singles[lower].parentId == parentId ? &hs->singles[lower] : nullptr;
}

ParentSlot find_parent_locked(HierarchyStorage* hs, uint32_t parentId)
{
    // The top level and the parent of the last add are asked for on nearly every call.
    if (parentId == 0 && hs->root_parent != nullptr)
        return { hs->root_parent, nullptr };
    if (hs->last_parent != nullptr && hs->last_parent->parentId == parentId)
        return { hs->last_parent, nullptr };
    // Keys only ever grow in a model's appends, so a new parent is told apart without a search.
    if (table_empty(hs) || parentId > hs->max_parent_key)
        return {};
    if (hs->single_count > 0 && hs->singles[hs->single_count - 1].parentId == parentId)
        return { nullptr, &hs->singles[hs->single_count - 1] };
    ParentHash* entry = nullptr;
    if (hs->table != nullptr)
        HASH_FIND(hh, hs->table, &parentId, sizeof(uint32_t), entry);
    if (entry != nullptr)
        return { entry, nullptr };
    return { nullptr, find_single_locked(hs, parentId) };
}

bool single_visible(const ChildSingle* single)
{
    return !hs_child_mask(single->attr, single->visibleMask);
}

// Releases the arrays that outgrew the entry's own block; the block stays with the pool.
void free_parent_arrays(ParentHash* entry)
{
    const size_t bytes = static_cast<size_t>(entry->capacity) * sizeof(uint32_t);
    for (uint32_t* array : { entry->visibleIds, entry->attrs, entry->allIds }) {
        if (!is_first_array(entry, array))
            table_array_free(array, bytes);
    }
}

ParentHash* create_parent_locked(HierarchyStorage* hs, uint32_t parentId)
{
    auto* block = static_cast<ParentBlock*>(table_block_new(&hs->entry_pool, sizeof(ParentBlock)));
    if (block == nullptr)
        return nullptr;
    ParentHash* entry = &block->entry;
    entry->allIds = block->firstArrays[0];
    entry->attrs = block->firstArrays[1];
    entry->visibleIds = block->firstArrays[2];
    entry->parentId = parentId;
    entry->capacity = kHsFirstChildCapacity;
    entry->visibleMask = hs->filter;
    HASH_ADD(hh, hs->table, parentId, sizeof(uint32_t), entry);
    if (entry->hh.tbl == nullptr) {
        table_block_release(&hs->entry_pool, block);
        return nullptr;
    }
    if (parentId > hs->max_parent_key)
        hs->max_parent_key = parentId;
    if (parentId == 0)
        hs->root_parent = entry;
    return entry;
}

// Records the first child of a parent whose id is above every parent so far, which keeps the
// one-child parents in ascending order without a search.
bool append_single_locked(HierarchyStorage* hs, uint32_t parentId, uint32_t childId, uint32_t attrFlag)
{
    if (hs->single_count == hs->single_capacity) {
        if (hs->single_capacity > UINT32_MAX / 2)
            return false;
        const uint32_t capacity = hs->single_capacity == 0 ? kFirstSingleCapacity : hs->single_capacity * 2;
        void* grown = table_array_grow(hs->singles, static_cast<size_t>(hs->single_capacity) * sizeof(ChildSingle),
            static_cast<size_t>(capacity) * sizeof(ChildSingle));
        if (grown == nullptr)
            return false;
        hs->singles = static_cast<ChildSingle*>(grown);
        hs->single_capacity = capacity;
    }
    hs->singles[hs->single_count++] = { parentId, childId, attrFlag, hs->filter };
    if (parentId > hs->max_parent_key)
        hs->max_parent_key = parentId;
    return true;
}

// Moves a one-child parent into a hash entry that keeps its child, its visible list and the
// mask that list was built with. Null (the parent stays as it was) when memory runs out.
ParentHash* promote_single_locked(HierarchyStorage* hs, ChildSingle* single)
{
    const ChildSingle kept = *single;
    ParentHash* entry = create_parent_locked(hs, kept.parentId);
    if (entry == nullptr)
        return nullptr;
    entry->visibleMask = kept.visibleMask;
    entry->allIds[0] = kept.childId;
    entry->attrs[0] = kept.attr;
    entry->totalCount = 1;
    if (single_visible(&kept))
        entry->visibleIds[entry->visibleCount++] = kept.childId;
    // A model promotes its latest parents, which sit at the end: the move is a few bytes.
    const size_t at = static_cast<size_t>(single - hs->singles);
    std::memmove(single, single + 1, (hs->single_count - at - 1) * sizeof(ChildSingle));
    --hs->single_count;
    return entry;
}

// Grows all three arrays to the next capacity, or none of them. Arrays that change how they
// are held (from the entry's own block to the heap, from the heap to mappings) are copied, and
// the old ones are released only once all three have moved.
bool grow_parent(ParentHash* entry)
{
    if (entry->capacity > UINT32_MAX - kHsChildStep)
        return false;
    const uint32_t capacity = next_capacity(entry->capacity);
    const size_t oldBytes = static_cast<size_t>(entry->capacity) * sizeof(uint32_t);
    const size_t newBytes = static_cast<size_t>(capacity) * sizeof(uint32_t);
    const bool copying
        = is_first_array(entry, entry->allIds) || table_array_mapped(oldBytes) != table_array_mapped(newBytes);
    uint32_t** arrays[] = { &entry->allIds, &entry->attrs, &entry->visibleIds };
    uint32_t* grown[3] = {};
    int done = 0;
    for (; done < 3; ++done) {
        void* g = nullptr;
        if (copying) {
            g = table_array_new(newBytes);
            if (g != nullptr)
                std::memcpy(g, *arrays[done], oldBytes);
        } else {
            g = table_array_resize(*arrays[done], oldBytes, newBytes);
        }
        if (g == nullptr)
            break;
        grown[done] = static_cast<uint32_t*>(g);
        if (!copying)
            *arrays[done] = grown[done];
    }
    if (done < 3) {
        for (int i = 0; i < done; ++i) {
            if (copying) {
                table_array_free(grown[i], newBytes);
                continue;
            }
            // Giving memory back does not fail in practice; if it did, the array would keep a
            // tail beyond its capacity that is never used or released.
            void* back = table_array_resize(grown[i], newBytes, oldBytes);
            if (back != nullptr)
                *arrays[i] = static_cast<uint32_t*>(back);
        }
        return false;
    }
    if (copying) {
        for (int i = 0; i < 3; ++i) {
            if (!is_first_array(entry, *arrays[i]))
                table_array_free(*arrays[i], oldBytes);
            *arrays[i] = grown[i];
        }
    }
    entry->capacity = capacity;
    return true;
}

} // namespace

bool hs_child_mask(uint32_t attr, uint32_t mask)
{
    if ((attr & mask & kAttrKindBits) != 0)
        return true;
    if ((mask >> 16) == 0xFFFF)
        return false;
    const uint32_t maskAddr = mask >> 24;
    const uint32_t maskEp = (mask >> 16) & 0xFF;
    const uint32_t addr = attr >> 24;
    const uint32_t ep = (attr >> 16) & 0xFF;
    if (maskAddr == kAttrSelectorAny)
        return ep != maskEp;
    if (maskEp == kAttrSelectorAny)
        return addr != maskAddr;
    return addr != maskAddr || ep != maskEp;
}

int hs_add_child(HierarchyStorage* hs, uint32_t parentId, uint32_t childId, uint32_t attrFlag)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ParentSlot slot = find_parent_locked(hs, parentId);
    if (slot.single != nullptr) {
        slot.entry = promote_single_locked(hs, slot.single);
    } else if (slot.entry == nullptr) {
        if (table_empty(hs) || parentId > hs->max_parent_key) {
            if (append_single_locked(hs, parentId, childId, attrFlag))
                return 0;
        } else {
            slot.entry = create_parent_locked(hs, parentId);
        }
    }
    hs->last_parent = slot.entry;
    ParentHash* entry = slot.entry;
    if (entry == nullptr || (entry->totalCount == entry->capacity && !grow_parent(entry))) {
        qWarning(
            "children table: out of memory adding child %u of parent %u; the child is not listed", childId, parentId);
        return -1;
    }
    entry->attrs[entry->totalCount] = attrFlag;
    entry->allIds[entry->totalCount] = childId;
    ++entry->totalCount;
    // The list stays consistent with the mask it was built with; when the store's filter word
    // has moved on, the next count rebuilds it.
    if (!hs_child_mask(attrFlag, entry->visibleMask))
        entry->visibleIds[entry->visibleCount++] = childId;
    return 0;
}

uint32_t hs_get_children_counts(HierarchyStorage* hs, uint32_t parentId)
{
    if (hs == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    const ParentSlot slot = find_parent_locked(hs, parentId);
    if (slot.single != nullptr) {
        slot.single->visibleMask = hs->filter;
        return single_visible(slot.single) ? 1 : 0;
    }
    if (slot.entry == nullptr)
        return 0;
    hs_child_filter(slot.entry, hs->filter);
    return slot.entry->visibleCount;
}

int64_t hs_get_children_id(HierarchyStorage* hs, uint32_t parentId, int64_t row)
{
    if (hs == nullptr || row < 0)
        return -1;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    const ParentSlot slot = find_parent_locked(hs, parentId);
    if (slot.single != nullptr)
        return row == 0 && single_visible(slot.single) ? static_cast<int64_t>(slot.single->childId) : -1;
    if (slot.entry == nullptr || row >= static_cast<int64_t>(slot.entry->visibleCount))
        return -1;
    return slot.entry->visibleIds[row];
}

uint32_t hs_copy_children_ids(HierarchyStorage* hs, uint32_t parentId, uint32_t first, uint32_t n, uint32_t* out)
{
    if (hs == nullptr || out == nullptr || n == 0)
        return 0;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    const ParentSlot slot = find_parent_locked(hs, parentId);
    if (slot.single != nullptr) {
        if (first != 0 || !single_visible(slot.single))
            return 0;
        out[0] = slot.single->childId;
        return 1;
    }
    if (slot.entry == nullptr || first >= slot.entry->visibleCount)
        return 0;
    const uint32_t copied = std::min(n, slot.entry->visibleCount - first);
    std::memcpy(out, slot.entry->visibleIds + first, static_cast<size_t>(copied) * sizeof(uint32_t));
    return copied;
}

int64_t hs_get_children_seek(HierarchyStorage* hs, uint32_t parentId, uint32_t childId)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    const ParentSlot slot = find_parent_locked(hs, parentId);
    if (slot.single != nullptr)
        return slot.single->childId == childId && single_visible(slot.single) ? 0 : -1;
    if (slot.entry == nullptr)
        return -1;
    return hs_get_child_seek(slot.entry->visibleIds, slot.entry->visibleCount, childId);
}

int64_t hs_get_child_seek(const uint32_t* ids, uint32_t n, uint32_t id)
{
    if (ids == nullptr || n == 0)
        return -1;
    int64_t lower = 0;
    int64_t upper = static_cast<int64_t>(n) - 1;
    while (lower <= upper) {
        const int64_t middle = lower + (upper - lower) / 2;
        if (ids[middle] == id)
            return middle;
        if (ids[middle] < id)
            lower = middle + 1;
        else
            upper = middle - 1;
    }
    return -1;
}

void hs_child_filter(ParentHash* entry, uint32_t mask)
{
    if (entry == nullptr || entry->visibleMask == mask)
        return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < entry->totalCount; ++i) {
        if (!hs_child_mask(entry->attrs[i], mask))
            entry->visibleIds[kept++] = entry->allIds[i];
    }
    entry->visibleCount = kept;
    entry->visibleMask = mask;
}

namespace
{

// Rebuilds one parent's visible list for mask. Caller holds the table lock.
void filter_parent_locked(HierarchyStorage* hs, uint32_t parentId, uint32_t mask)
{
    const ParentSlot slot = find_parent_locked(hs, parentId);
    if (slot.single != nullptr)
        slot.single->visibleMask = mask;
    else
        hs_child_filter(slot.entry, mask);
}

} // namespace

void hs_child_filter_attr(HierarchyStorage* hs, uint32_t parentId, uint32_t mask)
{
    if (hs == nullptr)
        return;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    filter_parent_locked(hs, parentId, mask);
}

void hs_index_filter(HierarchyStorage* hs, uint32_t mask)
{
    if (hs == nullptr)
        return;
    // One hold of the lock: no reader sees the new word with the old top-level list.
    std::lock_guard<std::mutex> guard(hs->table_lock);
    hs->filter = mask;
    filter_parent_locked(hs, 0, mask);
}

void hs_free_tables(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ParentHash* entry = nullptr;
    ParentHash* next = nullptr;
    HASH_ITER(hh, hs->table, entry, next)
    {
        free_parent_arrays(entry);
    }
    // The entries' blocks go with their pool, so the table is dropped whole rather than entry
    // by entry.
    HASH_CLEAR(hh, hs->table);
    table_block_free_all(&hs->entry_pool);
    hs->last_parent = nullptr;
    hs->root_parent = nullptr;
    table_array_free(hs->singles, static_cast<size_t>(hs->single_capacity) * sizeof(ChildSingle));
    hs->singles = nullptr;
    hs->single_count = 0;
    hs->single_capacity = 0;
    hs->max_parent_key = 0;
}
