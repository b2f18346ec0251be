// Per-thread caches of released small blocks for display fields, list lines and lists. A
// decoded packet makes and releases a dozen lines and a few lists, and malloc's own paths for
// that many blocks cost more than building the rows, so released blocks wait here for reuse.
//
// Rules of use:
// - No locks: each thread has its own cache. A block may be released on any thread and then
//   joins that thread's cache, which hands it out again for any size of the same class
//   (sizes rounded up to kPoolGranule).
// - A block given to pool_release must come from pool_alloc, with a size of the same class as
//   the one it was asked for with (the exact size is simplest). A larger size than that would
//   let the cache hand the block out beyond its end.
// - A thread's cached blocks go back to malloc when the thread ends (or calls exit); blocks
//   released on it after that go straight to free. Under AddressSanitizer a cached block is
//   poisoned, so a use after release is still reported.
#pragma once

#include <cstddef>

// Sizes are rounded up to a multiple of this; blocks up to kPoolMaxBlock are cached.
constexpr size_t kPoolGranule = 16;
constexpr size_t kPoolMaxBlock = 512;
// Bytes of blocks one thread keeps per size class: the rows of a few hundred packets, which is
// more than the dispatcher releases at once outside a transfer's end.
constexpr size_t kPoolBytesPerClass = 64 * 1024;

// A block of at least size bytes (uninitialised), or null when memory runs out.
void* pool_alloc(size_t size);
// Releases a block made by pool_alloc(size); null is ignored.
void pool_release(void* block, size_t size);
// Blocks of size's class the calling thread holds in its cache (for tests and figures).
unsigned pool_cached_blocks(size_t size);
// How many blocks of size's class one thread keeps at most.
unsigned pool_class_limit(size_t size);
