// The per-thread block caches behind the display fields, list lines and lists: one LIFO list
// per size class, the link kept in the block's first bytes. The cache is plain thread-local
// data, so the hot paths are a few loads and stores; a pthread key returns a thread's blocks
// to malloc when it ends.
#include "records/block_pool.h"

#include <pthread.h>

#include <array>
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

namespace
{

// Class c holds blocks of c * kPoolGranule bytes; class 0 is unused.
constexpr size_t kClasses = kPoolMaxBlock / kPoolGranule;
static_assert(kPoolGranule >= sizeof(void*), "a cached block holds the link to the next one");
static_assert(kPoolMaxBlock % kPoolGranule == 0, "the largest block is a whole class");

constexpr std::array<unsigned, kClasses + 1> make_limits()
{
    std::array<unsigned, kClasses + 1> limits {};
    for (size_t c = 1; c <= kClasses; ++c)
        limits[c] = static_cast<unsigned>(kPoolBytesPerClass / (c * kPoolGranule));
    return limits;
}
constexpr std::array<unsigned, kClasses + 1> kLimits = make_limits();

// Plain data, zero when a thread starts: no access pays for a constructor or destructor
// check. A thread's blocks are returned at its end, or at exit(), by release_thread_cache.
struct ThreadCache {
    void* head[kClasses + 1];
    unsigned count[kClasses + 1];
    bool hooked; // the thread-exit release is armed
    bool gone; // the thread is ending: its cache was released, nothing joins it any more
};

// initial-exec: the records library is linked into programs, never loaded with dlopen, so the
// cache is found at a fixed offset from the thread pointer.
thread_local ThreadCache t_cache __attribute__((tls_model("initial-exec")));

pthread_key_t g_exitKey;
bool g_exitKeyMade = false;
pthread_once_t g_exitKeyOnce = PTHREAD_ONCE_INIT;

inline size_t class_of(size_t size)
{
    return size == 0 ? 1 : (size + kPoolGranule - 1) / kPoolGranule;
}

void* next_of(void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void release_thread_cache(void*)
{
    ThreadCache& t = t_cache;
    for (size_t c = 1; c <= kClasses; ++c) {
        void* block = t.head[c];
        while (block) {
            QUILLON_UNPOISON(block, c * kPoolGranule);
            void* next = next_of(block);
            std::free(block);
            block = next;
        }
        t.head[c] = nullptr;
        t.count[c] = 0;
    }
    t.gone = true;
}

// exit() runs no thread-end hooks, so the thread that calls it (normally the main thread)
// releases its cache here; anything released after that goes straight to free.
void release_at_exit()
{
    release_thread_cache(nullptr);
}

void make_exit_key()
{
    g_exitKeyMade = pthread_key_create(&g_exitKey, release_thread_cache) == 0 && std::atexit(release_at_exit) == 0;
}

// Arms the release at thread end; false when it cannot be armed (then nothing is cached).
bool hook_thread_exit(ThreadCache& t)
{
    pthread_once(&g_exitKeyOnce, make_exit_key);
    // The key's destructor runs only for a non-null value.
    if (!g_exitKeyMade || pthread_setspecific(g_exitKey, &t) != 0)
        return false;
    t.hooked = true;
    return true;
}

inline void push_block(ThreadCache& t, void* block, size_t c)
{
    // The spare bytes of the class may still be poisoned, and the link may reach into them.
    QUILLON_UNPOISON(block, sizeof(void*));
    std::memcpy(block, &t.head[c], sizeof(void*));
    t.head[c] = block;
    ++t.count[c];
    QUILLON_POISON(block, c * kPoolGranule);
}

// The release of a block whose class list is empty or full: the first block a thread caches
// arms the thread-exit release.
__attribute__((noinline)) void release_slow(void* block, size_t c)
{
    ThreadCache& t = t_cache;
    if (t.gone || t.count[c] >= kLimits[c] || (!t.hooked && !hook_thread_exit(t))) {
        std::free(block);
        return;
    }
    push_block(t, block, c);
}

// A new block of the whole class, so that it can later serve any size of the class.
void* fresh_block(size_t c, size_t size)
{
    void* block = std::malloc(c * kPoolGranule);
    if (block)
        QUILLON_POISON(static_cast<char*>(block) + size, c * kPoolGranule - size);
    return block;
}

} // namespace

void* pool_alloc(size_t size)
{
    const size_t c = class_of(size);
    if (c > kClasses)
        return std::malloc(size);
    ThreadCache& t = t_cache;
    void* block = t.head[c];
    if (!block)
        return fresh_block(c, size);
    QUILLON_UNPOISON(block, sizeof(void*));
    t.head[c] = next_of(block);
    --t.count[c];
    // Only the bytes asked for become usable, so an overrun into the class's spare bytes is
    // still reported under AddressSanitizer.
    QUILLON_UNPOISON(block, c * kPoolGranule);
    QUILLON_POISON(static_cast<char*>(block) + size, c * kPoolGranule - size);
    return block;
}

void pool_release(void* block, size_t size)
{
    if (!block)
        return;
    const size_t c = class_of(size);
    if (c > kClasses) {
        std::free(block);
        return;
    }
    ThreadCache& t = t_cache;
    const unsigned n = t.count[c];
    if (n == 0 || n >= kLimits[c]) {
        release_slow(block, c);
        return;
    }
    push_block(t, block, c);
}

unsigned pool_cached_blocks(size_t size)
{
    const size_t c = class_of(size);
    return c > kClasses ? 0 : t_cache.count[c];
}

unsigned pool_class_limit(size_t size)
{
    const size_t c = class_of(size);
    return c > kClasses ? 0 : kLimits[c];
}
