// SPDX-License-Identifier: BSD-3-Clause
// Per-thread caches of released small blocks for display fields, list lines and lists. A
// decoded packet makes and releases a dozen lines and a few lists, and malloc's own paths for
// that many blocks cost more than building the rows, so released blocks wait here for reuse.
// The common cases (a block of the class is cached; the cache has room) are inline below.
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

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QUILLON_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUILLON_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUILLON_POISON(p, n) ((void)(p), (void)(n))
#define QUILLON_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Sizes are rounded up to a multiple of this; blocks up to kPoolMaxBlock are cached.
constexpr size_t kPoolGranule = 16;
constexpr size_t kPoolMaxBlock = 512;
// Bytes of blocks one thread keeps per size class: the rows of a few hundred packets, which is
// more than the dispatcher releases at once outside a transfer's end.
constexpr size_t kPoolBytesPerClass = 64 * 1024;

// A block of at least size bytes (uninitialised), or null when memory runs out.
inline void* pool_alloc(size_t size);
// Releases a block made by pool_alloc(size); null is ignored.
inline void pool_release(void* block, size_t size);
// The two common cases alone, without any call, for callers that keep a slow path of their
// own out of line: a cached block of size's class, or null when the thread holds none (then
// pool_alloc makes one); and caching a released block, false when its class is full, not
// cached or not yet set up on this thread (then pool_release takes it).
inline void* pool_take_cached(size_t size);
inline bool pool_put_cached(void* block, size_t size);
// Blocks of size's class the calling thread holds in its cache (for tests and figures).
unsigned pool_cached_blocks(size_t size);
// How many blocks of size's class one thread keeps at most.
unsigned pool_class_limit(size_t size);

namespace pool_detail
{

// Class c holds blocks of c * kPoolGranule bytes; class 0 is unused.
constexpr size_t kClasses = kPoolMaxBlock / kPoolGranule;
static_assert(kPoolGranule >= sizeof(void*), "a cached block holds the link to the next one");
static_assert(kPoolMaxBlock % kPoolGranule == 0, "the largest block is a whole class");

// One LIFO list per class, the link kept in each block's first bytes. Plain data, zero when a
// thread starts, so no access pays for a constructor or destructor check.
struct ThreadCache {
    void* head[kClasses + 1];
    unsigned count[kClasses + 1];
    bool hooked; // the thread-end release is armed and has not run yet
    bool gone; // the thread is ending: its cache was released, nothing joins it any more
};

// initial-exec: the records library is linked into programs, never loaded with dlopen, so the
// cache is found at a fixed offset from the thread pointer.
extern __thread ThreadCache t_cache __attribute__((tls_model("initial-exec")));

constexpr std::array<unsigned, kClasses + 1> make_class_limits()
{
    std::array<unsigned, kClasses + 1> limits {};
    for (size_t c = 1; c <= kClasses; ++c)
        limits[c] = static_cast<unsigned>(kPoolBytesPerClass / (c * kPoolGranule));
    return limits;
}
// Blocks one thread keeps of each class: kPoolBytesPerClass worth.
inline constexpr std::array<unsigned, kClasses + 1> kClassLimits = make_class_limits();

// The class of a size; 0 (a zero size) and classes beyond kClasses are not cached.
inline size_t class_of(size_t size)
{
    return (size + kPoolGranule - 1) / kPoolGranule;
}

inline bool is_cached_class(size_t c)
{
    return c - 1 < kClasses; // wraps for class 0
}

// A new malloc block of the whole class c, so that it can later serve any size of the class.
void* fresh_block(size_t c, size_t size);
// The release of a block that pool_put_cached refused: the thread's first (which arms the
// release at the thread's end), one of a full class, or one after the thread's cache is gone.
void release_slow(void* block, size_t c);

// The cache is named directly rather than through a reference: UndefinedBehaviorSanitizer takes
// a reference to an initial-exec thread-local object for a null one.
inline void push_block(void* block, size_t c)
{
    // The spare bytes of the class may still be poisoned, and the link may reach into them.
    QUILLON_UNPOISON(block, sizeof(void*));
    std::memcpy(block, &t_cache.head[c], sizeof(void*));
    t_cache.head[c] = block;
    ++t_cache.count[c];
    QUILLON_POISON(block, c * kPoolGranule);
}

} // namespace pool_detail

inline void* pool_take_cached(size_t size)
{
    using namespace pool_detail;
    const size_t c = class_of(size);
    if (!is_cached_class(c))
        return nullptr;
    void* block = t_cache.head[c];
    if (!block)
        return nullptr;
    QUILLON_UNPOISON(block, sizeof(void*));
    std::memcpy(&t_cache.head[c], block, sizeof(void*));
    --t_cache.count[c];
    // Only the bytes asked for become usable, so an overrun into the class's spare bytes is
    // still reported under AddressSanitizer.
    QUILLON_UNPOISON(block, c * kPoolGranule);
    QUILLON_POISON(static_cast<char*>(block) + size, c * kPoolGranule - size);
    return block;
}

inline bool pool_put_cached(void* block, size_t size)
{
    using namespace pool_detail;
    const size_t c = class_of(size);
    if (!block || !is_cached_class(c))
        return false;
    // Until the thread's release at its end is armed (by release_slow, for the thread's first
    // cached block) nothing is cached; hooked is cleared again when the thread ends.
    if (!t_cache.hooked || t_cache.count[c] >= kClassLimits[c])
        return false;
    push_block(block, c);
    return true;
}

inline void* pool_alloc(size_t size)
{
    using namespace pool_detail;
    if (void* block = pool_take_cached(size))
        return block;
    const size_t c = class_of(size);
    return is_cached_class(c) ? fresh_block(c, size) : std::malloc(size);
}

inline void pool_release(void* block, size_t size)
{
    using namespace pool_detail;
    if (!block || pool_put_cached(block, size))
        return;
    const size_t c = class_of(size);
    if (is_cached_class(c))
        release_slow(block, c);
    else
        std::free(block);
}
