// Per-thread caches of released small blocks for display fields, pairs and list nodes. A row
// makes and releases some thirty small blocks, more than malloc's own per-thread cache keeps,
// so without this most of them take malloc's slower shared paths.
//
// Rules of use:
// - No locks: each thread has its own cache. A block may be released on any thread and then
//   joins that thread's cache; the cache hands it out again only for the same size.
// - Blocks are ordinary malloc blocks. A block released here may have come from malloc
//   directly; one whose usable size is smaller than the size given is passed to free instead.
// - A thread's cached blocks go back to malloc when the thread ends. Under AddressSanitizer a
//   cached block is poisoned, so a use after release is still reported.
#pragma once

#include <cstddef>

// Largest block size the caches keep, and how many blocks of one size a thread keeps.
constexpr size_t kPoolMaxBlock = 48;
constexpr unsigned kPoolBlocksPerSize = 512;

// A block of at least size bytes (uninitialised), or null when memory runs out.
void* pool_alloc(size_t size);
// Releases a block that holds at least size bytes; null is ignored.
void pool_release(void* block, size_t size);
// Blocks of this size the calling thread holds in its cache (for tests and figures).
unsigned pool_cached_blocks(size_t size);
