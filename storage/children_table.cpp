// SPDX-License-Identifier: BSD-3-Clause
// The store's in-memory children table: per parent id, every child and the children the
// parent's filter word lets through, plus the filter rule itself. A directory of 8-byte
// ChildParents sorted by parent id holds every parent; a parent whose children follow it at a
// fixed step is a run and costs nothing more, any other keeps a ChildList.
//
// The attribute words that decide what a filter word shows are read from the children's node
// entries, and kept in the table (ct_attrs) only for children whose entry does not hold the word
// given (a store without index file, as in the unit tests). Out of memory is a recoverable
// failure here: the add or rebuild that finds none changes nothing that readers can see.
#include "storage/attr_word.h"
#include "storage/hierarchy_storage.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "storage/table_memory.h"

namespace
{

// Slots 0 .. 254; a parent whose filter word finds no slot keeps a ChildList instead.
constexpr uint32_t kMaxMaskSlots = kHsRunSlotBits;
// Slots a compaction of the filter words must free to be tried again at once.
constexpr uint32_t kCompactGain = 32;
// A run's visible rows are worked out from its entries on every read, so a run whose filter
// word hides anything keeps at most this many children (one word of hidden bits); beyond, it
// becomes a ChildList with its visible ids at hand.
constexpr uint32_t kRunScanLimit = 32;
// Attribute words are read from the entries this many at a time (a stack buffer).
constexpr uint32_t kAttrChunk = 256;
// The directory starts with room for this many parents and doubles.
constexpr uint32_t kFirstDirectoryCapacity = 256;
// Lists and filter words likewise.
constexpr uint32_t kFirstListCapacity = 16;
constexpr uint32_t kFirstMaskCapacity = 8;
constexpr uint32_t kFirstAttrCapacity = 256;

// The filter rule of hs_child_mask, inline for the loops over many children.
inline bool hidden_by(uint32_t attr, uint32_t mask)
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

// True when mask hides no attribute word at all (hs_child_mask is false for every attr).
bool hides_nothing(uint32_t mask)
{
    return (mask & kAttrKindBits) == 0 && (mask >> 16) == 0xFFFF;
}

bool is_run(uint32_t word)
{
    return (word & kHsListBit) == 0;
}

uint32_t run_count(uint32_t word)
{
    return word >> kHsRunCountShift & kHsRunMaxCount;
}

uint32_t run_stride(uint32_t word)
{
    return word >> kHsRunStrideShift & kHsRunMaxStride;
}

uint32_t run_word(uint32_t count, uint32_t stride, uint32_t slot)
{
    return stride << kHsRunStrideShift | count << kHsRunCountShift | slot;
}

// Place of childId among count ids first, first + stride, ...; -1 when it is not one.
int64_t stride_index(uint32_t first, uint32_t stride, uint32_t count, uint32_t childId)
{
    if (childId < first)
        return -1;
    const uint32_t offset = childId - first;
    if (stride == 0)
        return offset == 0 ? 0 : -1;
    if (offset % stride != 0 || offset / stride >= count)
        return -1;
    return offset / stride;
}

// Grows an array of T from *capacity to grown elements (at most UINT32_MAX). False (array
// untouched) when memory runs out.
template <typename T> bool grow_array(T** array, uint32_t* capacity, uint64_t grown)
{
    grown = std::min<uint64_t>(grown, UINT32_MAX);
    void* p
        = table_array_grow(*array, static_cast<size_t>(*capacity) * sizeof(T), static_cast<size_t>(grown) * sizeof(T));
    if (p == nullptr)
        return false;
    *array = static_cast<T*>(p);
    *capacity = static_cast<uint32_t>(grown);
    return true;
}

// Grows an array of T to hold at least need, doubling from first. False (array untouched)
// when memory runs out.
template <typename T> bool reserve_array(T** array, uint32_t* capacity, uint32_t need, uint32_t first)
{
    if (need <= *capacity)
        return true;
    uint64_t grown = *capacity == 0 ? first : *capacity;
    while (grown < need)
        grown *= 2;
    return grow_array(array, capacity, grown);
}

// Grows a child array (ids, visible ids) to hold at least need: doubling up to kHsChildStep,
// then by kHsChildStep. False (array untouched) when memory runs out.
bool reserve_children(uint32_t** array, uint32_t* capacity, uint32_t need)
{
    if (need <= *capacity)
        return true;
    uint64_t grown = *capacity == 0 ? kHsFirstChildCapacity : *capacity;
    while (grown < need)
        grown = grown <= kHsChildStep ? grown * 2 : grown + kHsChildStep;
    return grow_array(array, capacity, grown);
}

void release_children(uint32_t** array, uint32_t* capacity)
{
    table_array_free(*array, static_cast<size_t>(*capacity) * sizeof(uint32_t));
    *array = nullptr;
    *capacity = 0;
}

// True when the entry of node id holds attr, so that the table need not keep it.
bool entry_holds_attr(HierarchyStorage* hs, uint32_t id, uint32_t attr)
{
    uint32_t stored = 0;
    return hs_copy_attrs(hs, id, 1, &stored) == 1 && stored == attr;
}

// ---- attribute words the entries do not hold ----

const ChildAttr* first_kept_attr(const ChildrenTable& t, uint32_t id)
{
    return std::lower_bound(t.ct_attrs, t.ct_attrs + t.ct_attrCount, id,
        [](const ChildAttr& kept, uint32_t key) { return kept.ca_id < key; });
}

// Keeps attr as child id's word. False (nothing kept) when memory runs out.
bool keep_attr_locked(ChildrenTable& t, uint32_t id, uint32_t attr)
{
    ChildAttr* at = const_cast<ChildAttr*>(first_kept_attr(t, id));
    if (at != t.ct_attrs + t.ct_attrCount && at->ca_id == id) {
        at->ca_attr = attr;
        return true;
    }
    const size_t index = static_cast<size_t>(at - t.ct_attrs);
    if (!reserve_array(&t.ct_attrs, &t.ct_attrCapacity, t.ct_attrCount + 1, kFirstAttrCapacity))
        return false;
    // Children come in ascending order: nearly always at the end.
    std::memmove(t.ct_attrs + index + 1, t.ct_attrs + index, (t.ct_attrCount - index) * sizeof(ChildAttr));
    t.ct_attrs[index] = ChildAttr { id, attr };
    ++t.ct_attrCount;
    return true;
}

// Forgets child id's kept word (its add failed).
void drop_kept_attr_locked(ChildrenTable& t, uint32_t id)
{
    ChildAttr* at = const_cast<ChildAttr*>(first_kept_attr(t, id));
    const size_t index = static_cast<size_t>(at - t.ct_attrs);
    if (index == t.ct_attrCount || at->ca_id != id)
        return;
    std::memmove(at, at + 1, (t.ct_attrCount - index - 1) * sizeof(ChildAttr));
    --t.ct_attrCount;
}

// Attribute words of children first .. first + n - 1 into out. One that cannot be read (the
// index file is closed) reads as 0.
void run_attrs(HierarchyStorage* hs, uint32_t first, uint32_t n, uint32_t* out)
{
    const uint32_t read = hs_copy_attrs(hs, first, n, out);
    std::fill(out + read, out + n, 0u);
    const ChildrenTable& t = hs->children;
    if (t.ct_attrCount == 0)
        return;
    const ChildAttr* end = t.ct_attrs + t.ct_attrCount;
    for (const ChildAttr* kept = first_kept_attr(t, first); kept != end && kept->ca_id - first < n; ++kept)
        out[kept->ca_id - first] = kept->ca_attr;
}

// Attribute words of the ascending children ids[0 .. n - 1] into out, as run_attrs.
void ids_attrs(HierarchyStorage* hs, const uint32_t* ids, uint32_t n, uint32_t* out)
{
    const uint32_t read = hs_copy_attrs_of(hs, ids, n, out);
    std::fill(out + read, out + n, 0u);
    const ChildrenTable& t = hs->children;
    if (t.ct_attrCount == 0 || n == 0)
        return;
    const ChildAttr* end = t.ct_attrs + t.ct_attrCount;
    const ChildAttr* kept = first_kept_attr(t, ids[0]);
    for (uint32_t i = 0; i < n && kept != end; ++i) {
        while (kept != end && kept->ca_id < ids[i])
            ++kept;
        if (kept != end && kept->ca_id == ids[i])
            out[i] = kept->ca_attr;
    }
}

// ---- filter words of runs ----

// Drops the filter words no run refers to any longer and renumbers the others in the runs'
// words, so that a long session of filter changes does not run out of slots. It reads the whole
// directory, so after one that frees fewer than kCompactGain slots the next kCompactGain words
// that find no slot go to lists without another.
void compact_masks_locked(ChildrenTable& t)
{
    if (t.ct_maskMisses++ % kCompactGain != 0)
        return;
    bool used[kHsRunSlotBits + 1] = {};
    for (uint32_t i = 0; i < t.ct_count; ++i) {
        if (is_run(t.ct_parents[i].cp_word))
            used[t.ct_parents[i].cp_word & kHsRunSlotBits] = true;
    }
    uint32_t renumbered[kHsRunSlotBits + 1] = {};
    uint32_t kept = 0;
    for (uint32_t slot = 0; slot < t.ct_maskCount; ++slot) {
        if (used[slot]) {
            renumbered[slot] = kept;
            t.ct_masks[kept++] = t.ct_masks[slot];
        }
    }
    if (t.ct_maskCount - kept >= kCompactGain)
        t.ct_maskMisses = 0;
    if (kept == t.ct_maskCount)
        return;
    for (uint32_t i = 0; i < t.ct_count; ++i) {
        uint32_t& word = t.ct_parents[i].cp_word;
        if (is_run(word))
            word = (word & ~kHsRunSlotBits) | renumbered[word & kHsRunSlotBits];
    }
    t.ct_maskCount = kept;
    t.ct_filterSlot = kHsUnknownSlot;
}

// Slot of mask in the table's filter words, added when new; kMaxMaskSlots when there is no room.
uint32_t mask_slot_locked(ChildrenTable& t, uint32_t mask)
{
    for (uint32_t i = 0; i < t.ct_maskCount; ++i) {
        if (t.ct_masks[i] == mask)
            return i;
    }
    if (t.ct_maskCount == kMaxMaskSlots)
        compact_masks_locked(t);
    if (t.ct_maskCount == kMaxMaskSlots
        || !reserve_array(&t.ct_masks, &t.ct_maskCapacity, t.ct_maskCount + 1, kFirstMaskCapacity))
        return kMaxMaskSlots;
    t.ct_masks[t.ct_maskCount] = mask;
    return t.ct_maskCount++;
}

uint32_t filter_slot_locked(HierarchyStorage* hs)
{
    ChildrenTable& t = hs->children;
    if (t.ct_filterSlot == kHsUnknownSlot)
        t.ct_filterSlot = mask_slot_locked(t, hs->filter);
    return t.ct_filterSlot;
}

// ---- the directory ----

// Directory index of parentId (true), or the index it would be inserted at (false).
bool find_parent_locked(ChildrenTable& t, uint32_t parentId, uint32_t* at)
{
    const ChildParent* parents = t.ct_parents;
    const uint32_t n = t.ct_count;
    if (n == 0) {
        *at = 0;
        return false;
    }
    // The top level and the parent of the last add are asked for on nearly every call.
    if (parentId == 0) {
        *at = 0;
        return parents[0].cp_parent == 0;
    }
    if (t.ct_last < n && parents[t.ct_last].cp_parent == parentId) {
        *at = t.ct_last;
        return true;
    }
    // A reader walking the tree asks for one parent's rows, then for the next parent's.
    for (uint32_t near = t.ct_lastRead; near < n && near <= t.ct_lastRead + 1; ++near) {
        if (parents[near].cp_parent == parentId) {
            *at = near;
            t.ct_lastRead = near;
            return true;
        }
    }
    // Parents come in ascending order, and a transfer's next transaction goes to a parent a few
    // places from the end.
    uint32_t upper = n;
    for (uint32_t back = 0; back < 4 && upper > 0; ++back) {
        const uint32_t key = parents[upper - 1].cp_parent;
        if (key == parentId) {
            *at = upper - 1;
            return true;
        }
        if (key < parentId) {
            *at = upper;
            return false;
        }
        --upper;
    }
    uint32_t lower = 0;
    while (lower < upper) {
        const uint32_t middle = lower + (upper - lower) / 2;
        if (parents[middle].cp_parent < parentId)
            lower = middle + 1;
        else
            upper = middle;
    }
    *at = lower;
    if (lower < n && parents[lower].cp_parent == parentId) {
        t.ct_lastRead = lower;
        return true;
    }
    return false;
}

// ---- runs ----

struct RunView {
    uint32_t first; // first child
    uint32_t stride; // step between children (0 with one child)
    uint32_t count;
    uint32_t mask;
    uint32_t hidden; // bit i: child i is hidden by mask (count <= kRunScanLimit then)
};

RunView run_view_locked(HierarchyStorage* hs, const ChildParent& p)
{
    const ChildrenTable& t = hs->children;
    RunView run { p.cp_parent + 1, run_stride(p.cp_word), run_count(p.cp_word), t.ct_masks[p.cp_word & kHsRunSlotBits],
        0 };
    if (hides_nothing(run.mask))
        return run;
    uint32_t attrs[kRunScanLimit];
    const uint32_t n = std::min(run.count, kRunScanLimit);
    if (run.stride <= 1) {
        run_attrs(hs, run.first, n, attrs);
    } else {
        uint32_t ids[kRunScanLimit] = {};
        for (uint32_t i = 0; i < n; ++i)
            ids[i] = run.first + i * run.stride;
        ids_attrs(hs, ids, n, attrs);
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (hidden_by(attrs[i], run.mask))
            run.hidden |= 1u << i;
    }
    return run;
}

uint32_t run_visible_count(const RunView& run)
{
    return run.count - static_cast<uint32_t>(__builtin_popcount(run.hidden));
}

// Id of the visible child at row, or -1.
int64_t run_id_at(const RunView& run, uint64_t row)
{
    if (run.hidden == 0)
        return row < run.count ? static_cast<int64_t>(run.first + row * run.stride) : -1;
    for (uint32_t i = 0; i < run.count; ++i) {
        if ((run.hidden >> i & 1u) == 0 && row-- == 0)
            return run.first + i * run.stride;
    }
    return -1;
}

int64_t run_row_of(const RunView& run, uint32_t childId)
{
    const int64_t at = stride_index(run.first, run.stride, run.count, childId);
    if (at < 0)
        return -1;
    const uint32_t i = static_cast<uint32_t>(at);
    if (run.hidden == 0)
        return i;
    if (run.hidden >> i & 1u)
        return -1;
    return i - static_cast<uint32_t>(__builtin_popcount(run.hidden & ((1u << i) - 1)));
}

// ---- lists ----

// The stretch that holds child row of a list with stretches.
const ChildSegment& segment_of_row(const ChildList& l, uint32_t row)
{
    const ChildSegment* begin = l.cl_segments;
    const ChildSegment* at = std::upper_bound(
        begin, begin + l.cl_segmentCount, row, [](uint32_t key, const ChildSegment& s) { return key < s.cs_row; });
    return *(at - 1);
}

uint32_t list_child(const ChildList& l, uint32_t i)
{
    if (l.cl_ids != nullptr)
        return l.cl_ids[i];
    if (l.cl_segments != nullptr) {
        const ChildSegment& s = segment_of_row(l, i);
        return s.cs_first + (i - s.cs_row) * s.cs_stride;
    }
    return l.cl_first + i * l.cl_stride;
}

// Ids of children i .. i + n - 1 into out.
void list_ids(const ChildList& l, uint32_t i, uint32_t n, uint32_t* out)
{
    if (l.cl_ids != nullptr) {
        std::memcpy(out, l.cl_ids + i, static_cast<size_t>(n) * sizeof(uint32_t));
        return;
    }
    if (l.cl_segments == nullptr) {
        for (uint32_t k = 0; k < n; ++k)
            out[k] = l.cl_first + (i + k) * l.cl_stride;
        return;
    }
    const ChildSegment* s = &segment_of_row(l, i);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t row = i + k;
        if (row - s->cs_row >= s->cs_count)
            ++s;
        out[k] = s->cs_first + (row - s->cs_row) * s->cs_stride;
    }
}

// Row of childId among every child of the list, or -1.
int64_t list_index_of(const ChildList& l, uint32_t childId)
{
    if (l.cl_ids != nullptr)
        return hs_get_child_seek(l.cl_ids, l.cl_count, childId);
    if (l.cl_segments == nullptr)
        return stride_index(l.cl_first, l.cl_stride, l.cl_count, childId);
    // Stretches ascend by their first ids as they do by their rows.
    const ChildSegment* begin = l.cl_segments;
    const ChildSegment* at = std::upper_bound(begin, begin + l.cl_segmentCount, childId,
        [](uint32_t key, const ChildSegment& s) { return key < s.cs_first; });
    if (at == l.cl_segments)
        return -1;
    --at;
    const int64_t k = stride_index(at->cs_first, at->cs_stride, at->cs_count, childId);
    return k < 0 ? -1 : at->cs_row + k;
}

uint32_t list_visible_count(const ChildList& l)
{
    return l.cl_visible != nullptr ? l.cl_visibleCount : l.cl_count;
}

int64_t list_id_at(const ChildList& l, uint64_t row)
{
    if (row >= list_visible_count(l))
        return -1;
    return l.cl_visible != nullptr ? l.cl_visible[row] : list_child(l, static_cast<uint32_t>(row));
}

int64_t list_row_of(const ChildList& l, uint32_t childId)
{
    if (l.cl_visible != nullptr)
        return hs_get_child_seek(l.cl_visible, l.cl_visibleCount, childId);
    return list_index_of(l, childId);
}

uint32_t list_copy(const ChildList& l, uint32_t first, uint32_t n, uint32_t* out)
{
    const uint32_t visible = list_visible_count(l);
    if (first >= visible)
        return 0;
    const uint32_t copied = std::min(n, visible - first);
    if (l.cl_visible != nullptr)
        std::memcpy(out, l.cl_visible + first, static_cast<size_t>(copied) * sizeof(uint32_t));
    else
        list_ids(l, first, copied, out);
    return copied;
}

// Keeps every child's id in the list's own array from now on.
bool list_keep_ids(ChildList& l, uint32_t need)
{
    if (l.cl_ids != nullptr)
        return reserve_children(&l.cl_ids, &l.cl_idCapacity, need);
    uint32_t* ids = nullptr;
    uint32_t capacity = 0;
    if (!reserve_children(&ids, &capacity, need))
        return false;
    list_ids(l, 0, l.cl_count, ids);
    l.cl_ids = ids;
    l.cl_idCapacity = capacity;
    table_array_free(l.cl_segments, static_cast<size_t>(l.cl_segmentCapacity) * sizeof(ChildSegment));
    l.cl_segments = nullptr;
    l.cl_segmentCount = 0;
    l.cl_segmentCapacity = 0;
    return true;
}

// Makes room for childId as the next child in the form the ids take then, and counts it in a
// stride or stretch (the caller writes cl_ids and the count). False (the list as it was) when
// memory runs out.
bool list_place_id(ChildList& l, uint32_t childId)
{
    const uint32_t n = l.cl_count;
    if (l.cl_ids != nullptr || n == 0)
        return l.cl_ids == nullptr || reserve_children(&l.cl_ids, &l.cl_idCapacity, n + 1);
    const uint32_t last = list_child(l, n - 1);
    // Ids that do not ascend (never from a model) can only be kept one by one.
    if (childId <= last)
        return list_keep_ids(l, n + 1);
    if (l.cl_segments == nullptr) {
        if (n == 1 || childId - last == l.cl_stride) {
            if (n == 1)
                l.cl_stride = childId - l.cl_first;
            return true;
        }
        ChildSegment* segments = nullptr;
        uint32_t capacity = 0;
        if (!reserve_array(&segments, &capacity, 2, 2))
            return false;
        segments[0] = ChildSegment { 0, l.cl_first, l.cl_stride, n };
        l.cl_segments = segments;
        l.cl_segmentCount = 1;
        l.cl_segmentCapacity = capacity;
    }
    ChildSegment& s = l.cl_segments[l.cl_segmentCount - 1];
    if (s.cs_count == 1 || childId - last == s.cs_stride) {
        if (s.cs_count == 1)
            s.cs_stride = childId - s.cs_first;
        ++s.cs_count;
        return true;
    }
    // A stretch costs as much as four ids: beyond that, the ids are kept instead.
    if (static_cast<uint64_t>(l.cl_segmentCount + 1) * sizeof(ChildSegment)
        > static_cast<uint64_t>(n + 1) * sizeof(uint32_t) + 64)
        return list_keep_ids(l, n + 1);
    if (!reserve_array(&l.cl_segments, &l.cl_segmentCapacity, l.cl_segmentCount + 1, 2))
        return false;
    l.cl_segments[l.cl_segmentCount++] = ChildSegment { n, childId, 0, 1 };
    return true;
}

// Visible ids kept from now on: every child so far was visible.
bool list_keep_visible(ChildList& l, uint32_t need)
{
    if (!reserve_children(&l.cl_visible, &l.cl_visibleCapacity, need))
        return false;
    for (uint32_t i = 0; i < l.cl_count; ++i)
        l.cl_visible[i] = list_child(l, i);
    l.cl_visibleCount = l.cl_count;
    return true;
}

// Appends childId to the list. Each step that needs memory keeps what the list lists as it
// was, so a failure part-way records nothing and loses nothing.
bool list_add(ChildList& l, uint32_t childId, uint32_t attrFlag)
{
    if (l.cl_count == UINT32_MAX)
        return false;
    const uint32_t need = l.cl_count + 1;
    const bool shown = !hidden_by(attrFlag, l.cl_mask);
    // The visible ids first: list_keep_visible lists the children as they are before this one.
    if (l.cl_visible == nullptr && !shown) {
        if (!list_keep_visible(l, need))
            return false;
    } else if (l.cl_visible != nullptr && shown) {
        if (!reserve_children(&l.cl_visible, &l.cl_visibleCapacity, l.cl_visibleCount + 1))
            return false;
    }
    // Only the last step may change the list's form, and it succeeds or changes nothing.
    if (!list_place_id(l, childId))
        return false;
    if (l.cl_count == 0)
        l.cl_first = childId;
    if (l.cl_ids != nullptr)
        l.cl_ids[l.cl_count] = childId;
    if (l.cl_visible != nullptr && shown)
        l.cl_visible[l.cl_visibleCount++] = childId;
    ++l.cl_count;
    return true;
}

// Rebuilds the visible list for mask. False (the list as it was) when memory runs out.
bool list_filter(HierarchyStorage* hs, ChildList& l, uint32_t mask)
{
    if (l.cl_mask == mask)
        return true;
    if (hides_nothing(mask)) {
        release_children(&l.cl_visible, &l.cl_visibleCapacity);
        l.cl_mask = mask;
        return true;
    }
    // A word that hides by kind alone (the usual filter) is one AND per child.
    const bool byKindOnly = (mask >> 16) == 0xFFFF;
    const uint32_t kinds = mask & kAttrKindBits;
    const bool consecutive = l.cl_ids == nullptr && l.cl_segments == nullptr && l.cl_stride <= 1;
    uint32_t ids[kAttrChunk];
    uint32_t attrs[kAttrChunk];
    uint32_t kept = 0;
    bool hiding = false;
    for (uint32_t i = 0; i < l.cl_count; i += kAttrChunk) {
        const uint32_t n = std::min(kAttrChunk, l.cl_count - i);
        list_ids(l, i, n, ids);
        if (consecutive)
            run_attrs(hs, l.cl_first + i, n, attrs);
        else
            ids_attrs(hs, ids, n, attrs);
        for (uint32_t j = 0; j < n; ++j) {
            const bool shown = byKindOnly ? (attrs[j] & kinds) == 0 : !hidden_by(attrs[j], mask);
            if (!hiding && shown) {
                ++kept;
                continue;
            }
            if (!hiding) {
                // The first hidden child: from here on the visible ids are written out. The
                // array is written in place, never ahead of the children read.
                if (!reserve_children(&l.cl_visible, &l.cl_visibleCapacity, l.cl_count))
                    return false;
                list_ids(l, 0, kept, l.cl_visible);
                hiding = true;
                continue;
            }
            if (shown)
                l.cl_visible[kept++] = ids[j];
        }
    }
    if (hiding)
        l.cl_visibleCount = kept;
    else
        release_children(&l.cl_visible, &l.cl_visibleCapacity);
    l.cl_mask = mask;
    return true;
}

void list_release(ChildList& l)
{
    release_children(&l.cl_ids, &l.cl_idCapacity);
    release_children(&l.cl_visible, &l.cl_visibleCapacity);
    table_array_free(l.cl_segments, static_cast<size_t>(l.cl_segmentCapacity) * sizeof(ChildSegment));
    l.cl_segments = nullptr;
}

uint64_t list_bytes(const ChildList& l)
{
    return sizeof(ChildList) + (static_cast<uint64_t>(l.cl_idCapacity) + l.cl_visibleCapacity) * sizeof(uint32_t)
        + static_cast<uint64_t>(l.cl_segmentCapacity) * sizeof(ChildSegment);
}

// A new, empty list with filter word mask; its index, or -1 when memory runs out.
int64_t new_list_locked(ChildrenTable& t, uint32_t mask)
{
    if (t.ct_listCount == kHsListBit - 1
        || !reserve_array(&t.ct_lists, &t.ct_listCapacity, t.ct_listCount + 1, kFirstListCapacity))
        return -1;
    ChildList& l = t.ct_lists[t.ct_listCount];
    std::memset(&l, 0, sizeof l);
    l.cl_mask = mask;
    return t.ct_listCount++;
}

// Gives back the list made last (its add failed); it must own no arrays.
void drop_last_list_locked(ChildrenTable& t)
{
    --t.ct_listCount;
}

// Turns the run at directory index at into a ChildList listing the same children with the
// same visible rows. False (the run as it was) when memory runs out.
bool run_to_list_locked(HierarchyStorage* hs, uint32_t at)
{
    ChildrenTable& t = hs->children;
    const RunView run = run_view_locked(hs, t.ct_parents[at]);
    const int64_t index = new_list_locked(t, run.mask);
    if (index < 0)
        return false;
    ChildList& l = t.ct_lists[index];
    l.cl_first = run.first;
    l.cl_stride = run.stride;
    l.cl_count = run.count;
    if (run.hidden != 0) {
        if (!reserve_children(&l.cl_visible, &l.cl_visibleCapacity, run.count)) {
            drop_last_list_locked(t);
            return false;
        }
        for (uint32_t i = 0; i < run.count; ++i) {
            if ((run.hidden >> i & 1u) == 0)
                l.cl_visible[l.cl_visibleCount++] = run.first + i * run.stride;
        }
    }
    t.ct_parents[at].cp_word = kHsListBit | static_cast<uint32_t>(index);
    return true;
}

// Rebuilds the visible rows of the parent at directory index at for mask. False (the parent
// as it was) when memory runs out.
bool filter_at_locked(HierarchyStorage* hs, uint32_t at, uint32_t mask)
{
    ChildrenTable& t = hs->children;
    ChildParent& p = t.ct_parents[at];
    if (is_run(p.cp_word)) {
        if (t.ct_masks[p.cp_word & kHsRunSlotBits] == mask)
            return true;
        const uint32_t slot = mask == hs->filter ? filter_slot_locked(hs) : mask_slot_locked(t, mask);
        if (slot != kMaxMaskSlots && (run_count(p.cp_word) <= kRunScanLimit || hides_nothing(mask))) {
            p.cp_word = run_word(run_count(p.cp_word), run_stride(p.cp_word), slot);
            return true;
        }
        if (!run_to_list_locked(hs, at))
            return false;
    }
    return list_filter(hs, t.ct_lists[p.cp_word & ~kHsListBit], mask);
}

// Puts a new parent with its first child at directory index at. False (nothing changed) when
// memory runs out.
bool create_parent_locked(HierarchyStorage* hs, uint32_t at, uint32_t parentId, uint32_t childId, uint32_t attrFlag)
{
    ChildrenTable& t = hs->children;
    if (!reserve_array(&t.ct_parents, &t.ct_capacity, t.ct_count + 1, kFirstDirectoryCapacity))
        return false;
    uint32_t word = 0;
    const uint32_t slot = childId == parentId + 1 ? filter_slot_locked(hs) : kMaxMaskSlots;
    if (slot != kMaxMaskSlots) {
        word = run_word(1, 0, slot);
    } else {
        const int64_t index = new_list_locked(t, hs->filter);
        if (index < 0)
            return false;
        if (!list_add(t.ct_lists[index], childId, attrFlag)) {
            list_release(t.ct_lists[index]);
            drop_last_list_locked(t);
            return false;
        }
        word = kHsListBit | static_cast<uint32_t>(index);
    }
    // A model appends its parents in ascending order: nearly always at the end.
    std::memmove(t.ct_parents + at + 1, t.ct_parents + at, static_cast<size_t>(t.ct_count - at) * sizeof(ChildParent));
    t.ct_parents[at] = ChildParent { parentId, word };
    ++t.ct_count;
    return true;
}

bool add_to_parent_locked(HierarchyStorage* hs, uint32_t at, uint32_t childId, uint32_t attrFlag)
{
    ChildrenTable& t = hs->children;
    ChildParent& p = t.ct_parents[at];
    if (is_run(p.cp_word)) {
        // The second child sets the step (up to kHsRunMaxStride); every further one keeps it.
        const uint32_t count = run_count(p.cp_word);
        const uint32_t first = p.cp_parent + 1;
        const uint32_t mask = t.ct_masks[p.cp_word & kHsRunSlotBits];
        uint32_t stride = run_stride(p.cp_word);
        if (count == 1 && childId > first && childId - first <= kHsRunMaxStride)
            stride = childId - first;
        if (stride != 0 && static_cast<uint64_t>(first) + static_cast<uint64_t>(count) * stride == childId
            && count < kHsRunMaxCount && (count < kRunScanLimit || hides_nothing(mask))) {
            p.cp_word = run_word(count + 1, stride, p.cp_word & kHsRunSlotBits);
            return true;
        }
        // Should the add below fail, the list lists what the run did.
        if (!run_to_list_locked(hs, at))
            return false;
    }
    return list_add(t.ct_lists[p.cp_word & ~kHsListBit], childId, attrFlag);
}

} // namespace

bool hs_child_mask(uint32_t attr, uint32_t mask)
{
    return hidden_by(attr, mask);
}

int hs_add_child(HierarchyStorage* hs, uint32_t parentId, uint32_t childId, uint32_t attrFlag)
{
    if (hs == nullptr)
        return -1;
    // Read before the table lock: the entry was published before the child is added.
    const bool attrInEntry = entry_holds_attr(hs, childId, attrFlag);
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ChildrenTable& t = hs->children;
    uint32_t at = 0;
    // The child's word is kept first: the runs and lists read it when they place the child.
    const size_t keptBefore = t.ct_attrCount;
    bool ok = attrInEntry || keep_attr_locked(t, childId, attrFlag);
    ok = ok
        && (find_parent_locked(t, parentId, &at) ? add_to_parent_locked(hs, at, childId, attrFlag)
                                                 : create_parent_locked(hs, at, parentId, childId, attrFlag));
    if (!ok) {
        if (t.ct_attrCount > keptBefore)
            drop_kept_attr_locked(t, childId);
        qWarning(
            "children table: out of memory adding child %u of parent %u; the child is not listed", childId, parentId);
        return -1;
    }
    t.ct_last = at;
    return 0;
}

uint32_t hs_get_children_counts(HierarchyStorage* hs, uint32_t parentId)
{
    if (hs == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ChildrenTable& t = hs->children;
    uint32_t at = 0;
    if (!find_parent_locked(t, parentId, &at))
        return 0;
    // Without memory for the rebuild the list stays as last built, and is counted as it is.
    if (!filter_at_locked(hs, at, hs->filter))
        qWarning("children table: out of memory filtering the children of %u; they are shown as before", parentId);
    const ChildParent& p = t.ct_parents[at];
    if (is_run(p.cp_word))
        return run_visible_count(run_view_locked(hs, p));
    return list_visible_count(t.ct_lists[p.cp_word & ~kHsListBit]);
}

int64_t hs_get_children_id(HierarchyStorage* hs, uint32_t parentId, int64_t row)
{
    if (hs == nullptr || row < 0)
        return -1;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ChildrenTable& t = hs->children;
    uint32_t at = 0;
    if (!find_parent_locked(t, parentId, &at))
        return -1;
    const ChildParent& p = t.ct_parents[at];
    if (is_run(p.cp_word))
        return run_id_at(run_view_locked(hs, p), static_cast<uint64_t>(row));
    return list_id_at(t.ct_lists[p.cp_word & ~kHsListBit], static_cast<uint64_t>(row));
}

uint32_t hs_copy_children_ids(HierarchyStorage* hs, uint32_t parentId, uint32_t first, uint32_t n, uint32_t* out)
{
    if (hs == nullptr || out == nullptr || n == 0)
        return 0;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ChildrenTable& t = hs->children;
    uint32_t at = 0;
    if (!find_parent_locked(t, parentId, &at))
        return 0;
    const ChildParent& p = t.ct_parents[at];
    if (!is_run(p.cp_word))
        return list_copy(t.ct_lists[p.cp_word & ~kHsListBit], first, n, out);
    const RunView run = run_view_locked(hs, p);
    uint32_t copied = 0;
    for (int64_t id = run_id_at(run, first); id >= 0 && copied < n; id = run_id_at(run, first + copied))
        out[copied++] = static_cast<uint32_t>(id);
    return copied;
}

int64_t hs_get_children_seek(HierarchyStorage* hs, uint32_t parentId, uint32_t childId)
{
    if (hs == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ChildrenTable& t = hs->children;
    uint32_t at = 0;
    if (!find_parent_locked(t, parentId, &at))
        return -1;
    const ChildParent& p = t.ct_parents[at];
    if (is_run(p.cp_word))
        return run_row_of(run_view_locked(hs, p), childId);
    return list_row_of(t.ct_lists[p.cp_word & ~kHsListBit], childId);
}

int64_t hs_get_child_seek(const uint32_t* ids, uint32_t n, uint32_t id)
{
    if (ids == nullptr || n == 0)
        return -1;
    const uint32_t* at = std::lower_bound(ids, ids + n, id);
    return at != ids + n && *at == id ? at - ids : -1;
}

void hs_child_filter_attr(HierarchyStorage* hs, uint32_t parentId, uint32_t mask)
{
    if (hs == nullptr)
        return;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    uint32_t at = 0;
    if (find_parent_locked(hs->children, parentId, &at) && !filter_at_locked(hs, at, mask))
        qWarning("children table: out of memory filtering the children of %u; they are shown as before", parentId);
}

void hs_index_filter(HierarchyStorage* hs, uint32_t mask)
{
    if (hs == nullptr)
        return;
    // One hold of the lock: no reader sees the new word with the old top-level list.
    std::lock_guard<std::mutex> guard(hs->table_lock);
    hs->filter = mask;
    hs->children.ct_filterSlot = kHsUnknownSlot;
    uint32_t at = 0;
    if (find_parent_locked(hs->children, 0, &at) && !filter_at_locked(hs, at, mask))
        qWarning("children table: out of memory filtering the top-level rows; they are shown as before");
}

void hs_free_tables(HierarchyStorage* hs)
{
    if (hs == nullptr)
        return;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    ChildrenTable& t = hs->children;
    for (uint32_t i = 0; i < t.ct_listCount; ++i)
        list_release(t.ct_lists[i]);
    table_array_free(t.ct_lists, static_cast<size_t>(t.ct_listCapacity) * sizeof(ChildList));
    table_array_free(t.ct_parents, static_cast<size_t>(t.ct_capacity) * sizeof(ChildParent));
    table_array_free(t.ct_masks, static_cast<size_t>(t.ct_maskCapacity) * sizeof(uint32_t));
    table_array_free(t.ct_attrs, static_cast<size_t>(t.ct_attrCapacity) * sizeof(ChildAttr));
    t = ChildrenTable {};
    t.ct_filterSlot = kHsUnknownSlot;
}

HsChildrenStats hs_children_stats(HierarchyStorage* hs)
{
    HsChildrenStats stats;
    if (hs == nullptr)
        return stats;
    std::lock_guard<std::mutex> guard(hs->table_lock);
    const ChildrenTable& t = hs->children;
    stats.parents = t.ct_count;
    stats.lists = t.ct_listCount;
    stats.runs = t.ct_count - t.ct_listCount;
    stats.bytes = static_cast<uint64_t>(t.ct_capacity) * sizeof(ChildParent)
        + static_cast<uint64_t>(t.ct_maskCapacity) * sizeof(uint32_t)
        + static_cast<uint64_t>(t.ct_attrCapacity) * sizeof(ChildAttr)
        + static_cast<uint64_t>(t.ct_listCapacity - t.ct_listCount) * sizeof(ChildList);
    for (uint32_t i = 0; i < t.ct_listCount; ++i)
        stats.bytes += list_bytes(t.ct_lists[i]);
    return stats;
}
