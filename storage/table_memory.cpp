// SPDX-License-Identifier: BSD-3-Clause
// Heap blocks for small children-table arrays, private anonymous mappings for large ones.
#include "storage/table_memory.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// 64 KiB: below it the heap's per-block overhead is small and its holes are short-lived; above
// it a mapping costs no more than its pages.
constexpr size_t kOwnMappingBytes = 64 * 1024;
// From one transparent huge page on, arrays are mapped in whole huge pages: a view's random row
// look-ups then miss the TLB far less often, and growing within the last huge page needs no
// system call. The kernel places mappings of whole huge pages on huge-page boundaries, also
// when a growing one moves.
constexpr size_t kHugePageBytes = 2 * 1024 * 1024;

size_t mapping_bytes(size_t bytes)
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t unit = bytes >= kHugePageBytes ? kHugePageBytes : page;
    return (bytes + unit - 1) / unit * unit;
}

void advise_huge_pages(void* p, size_t bytes)
{
    // Advice only: without transparent huge pages the array simply keeps small pages.
    if (bytes >= kHugePageBytes)
        madvise(p, mapping_bytes(bytes), MADV_HUGEPAGE);
}

} // namespace

bool table_array_mapped(size_t bytes)
{
    return bytes >= kOwnMappingBytes;
}

void* table_array_new(size_t bytes)
{
    if (!table_array_mapped(bytes))
        return std::malloc(bytes);
    void* p = mmap(nullptr, mapping_bytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    advise_huge_pages(p, bytes);
    return p;
}

void* table_array_resize(void* array, size_t oldBytes, size_t newBytes)
{
    if (!table_array_mapped(newBytes))
        return std::realloc(array, newBytes);
    if (mapping_bytes(oldBytes) == mapping_bytes(newBytes))
        return array;
    void* p = mremap(array, mapping_bytes(oldBytes), mapping_bytes(newBytes), MREMAP_MAYMOVE);
    if (p == MAP_FAILED)
        return nullptr;
    advise_huge_pages(p, newBytes);
    return p;
}

void* table_array_grow(void* array, size_t oldBytes, size_t newBytes)
{
    if (array == nullptr)
        return table_array_new(newBytes);
    if (table_array_mapped(oldBytes) == table_array_mapped(newBytes))
        return table_array_resize(array, oldBytes, newBytes);
    void* grown = table_array_new(newBytes);
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, array, oldBytes < newBytes ? oldBytes : newBytes);
    table_array_free(array, oldBytes);
    return grown;
}

void table_array_free(void* array, size_t bytes)
{
    if (array == nullptr)
        return;
    if (table_array_mapped(bytes))
        munmap(array, mapping_bytes(bytes));
    else
        std::free(array);
}
