// The store's in-memory children table: per parent id, every child with its attribute word
// and the children the filter word lets through, plus the filter rule itself.
//
// Out of memory is a recoverable failure here (the child is not recorded), so uthash is built
// in its non-fatal mode: a failed insert leaves the element's table pointer null.
#define HASH_NONFATAL_OOM 1
#include "storage/hierarchy_storage.h"

#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t kKindBits = 0xFFFF;
constexpr uint32_t kSelectorAny = 0xFF;

uint32_t next_capacity(uint32_t capacity)
{
    return capacity <= kHsChildStep ? capacity * 2 : capacity + kHsChildStep;
}

// Most parents keep a handful of children (a packet row and its decoded row), so an entry and
// its three first arrays are one allocation; arrays move to their own blocks when they grow.
struct ParentBlock {
    ParentHash entry;
    uint32_t firstArrays[3][kHsFirstChildCapacity];
};

bool is_first_array(ParentHash* entry, const uint32_t* array)
{
    const auto* block = reinterpret_cast<const ParentBlock*>(entry);
    return array >= block->firstArrays[0] && array < block->firstArrays[0] + 3 * kHsFirstChildCapacity;
}

ParentHash* find_parent_locked(HierarchyStorage* hs, uint32_t parentId)
{
    if (hs->last_parent != nullptr && hs->last_parent->parentId == parentId)
        return hs->last_parent;
    // Keys only ever grow in a model's appends, so a new parent is told apart without a search.
    if (hs->table == nullptr || parentId > hs->max_parent_key)
        return nullptr;
    ParentHash* entry = nullptr;
    HASH_FIND(hh, hs->table, &parentId, sizeof(uint32_t), entry);
    return entry;
}

void free_parent(ParentHash* entry)
{
    for (uint32_t* array : { entry->visibleIds, entry->attrs, entry->allIds }) {
        if (!is_first_array(entry, array))
            std::free(array);
    }
    std::free(reinterpret_cast<ParentBlock*>(entry));
}

ParentHash* create_parent_locked(HierarchyStorage* hs, uint32_t parentId)
{
    auto* block = static_cast<ParentBlock*>(std::calloc(1, sizeof(ParentBlock)));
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
        free_parent(entry);
        return nullptr;
    }
    if (parentId > hs->max_parent_key)
        hs->max_parent_key = parentId;
    return entry;
}

// Grows all three arrays to the next capacity. An array that was already enlarged when a later
// one fails stays enlarged; the capacity only changes once all three have room.
bool grow_parent(ParentHash* entry)
{
    if (entry->capacity > UINT32_MAX - kHsChildStep)
        return false;
    const uint32_t capacity = next_capacity(entry->capacity);
    const size_t bytes = static_cast<size_t>(capacity) * sizeof(uint32_t);
    uint32_t** arrays[] = { &entry->allIds, &entry->attrs, &entry->visibleIds };
    for (uint32_t** array : arrays) {
        if (is_first_array(entry, *array)) {
            auto* moved = static_cast<uint32_t*>(std::malloc(bytes));
            if (moved == nullptr)
                return false;
            std::memcpy(moved, *array, kHsFirstChildCapacity * sizeof(uint32_t));
            *array = moved;
            continue;
        }
        void* grown = std::realloc(*array, bytes);
        if (grown == nullptr)
            return false;
        *array = static_cast<uint32_t*>(grown);
    }
    entry->capacity = capacity;
    return true;
}

} // namespace

bool hs_child_mask(uint32_t attr, uint32_t mask)
{
    if ((attr & mask & kKindBits) != 0)
        return true;
    if ((mask >> 16) == 0xFFFF)
        return false;
    const uint32_t maskAddr = mask >> 24;
    const uint32_t maskEp = (mask >> 16) & 0xFF;
    const uint32_t addr = attr >> 24;
    const uint32_t ep = (attr >> 16) & 0xFF;
    if (maskAddr == kSelectorAny)
        return ep != maskEp;
    if (maskEp == kSelectorAny)
        return addr != maskAddr;
    return addr != maskAddr || ep != maskEp;
}

int hs_add_child(HierarchyStorage* hs, uint32_t parentId, uint32_t childId, uint32_t attrFlag)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ParentHash* entry = find_parent_locked(hs, parentId);
    if (entry == nullptr)
        entry = create_parent_locked(hs, parentId);
    hs->last_parent = entry;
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
    ParentHash* entry = find_parent_locked(hs, parentId);
    if (entry == nullptr)
        return 0;
    hs_child_filter(entry, hs->filter);
    return entry->visibleCount;
}

int64_t hs_get_children_id(HierarchyStorage* hs, uint32_t parentId, int64_t row)
{
    if (hs == nullptr || row < 0)
        return -1;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    const ParentHash* entry = find_parent_locked(hs, parentId);
    if (entry == nullptr || row >= static_cast<int64_t>(entry->visibleCount))
        return -1;
    return entry->visibleIds[row];
}

int64_t hs_get_children_seek(HierarchyStorage* hs, uint32_t parentId, uint32_t childId)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    const ParentHash* entry = find_parent_locked(hs, parentId);
    if (entry == nullptr)
        return -1;
    return hs_get_child_seek(entry->visibleIds, entry->visibleCount, childId);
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

void hs_child_filter_attr(HierarchyStorage* hs, uint32_t parentId, uint32_t mask)
{
    if (hs == nullptr)
        return;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    hs_child_filter(find_parent_locked(hs, parentId), mask);
}

void hs_index_filter(HierarchyStorage* hs, uint32_t mask)
{
    if (hs == nullptr)
        return;
    // One hold of the lock: no reader sees the new word with the old top-level list.
    std::lock_guard<std::mutex> guard(hs->table_lock);
    hs->filter = mask;
    hs_child_filter(find_parent_locked(hs, 0), mask);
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
        HASH_DEL(hs->table, entry);
        free_parent(entry);
    }
    hs->table = nullptr;
    hs->last_parent = nullptr;
    hs->max_parent_key = 0;
}
