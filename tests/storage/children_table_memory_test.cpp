// SPDX-License-Identifier: BSD-3-Clause
// The children table when memory runs out, in a child process with a capped address space:
// the add that finds no memory fails with -1 and records nothing, every child recorded before
// stays listed where it was, and the table works again once it has been released.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

#include "storage/hierarchy_storage.h"
#include "tests/support/temp_cwd.h"

namespace
{

// Room beyond the address space in use when the cap is set: enough for a few million children,
// far too little for the hundred million the loop offers.
constexpr rlim_t kHeadroom = 48u << 20;
constexpr uint32_t kMaxRows = 100000000;

enum class Shape { SharedParent, OneChildPerParent, Transfers };

// Parent of row id (ids from 1): all under the root; one child under every top-level row; a
// top-level row, two transactions, two packets under each.
uint32_t parent_of(uint32_t id, Shape shape)
{
    switch (shape) {
    case Shape::SharedParent:
        return 0;
    case Shape::OneChildPerParent:
        return id % 2 == 0 ? id - 1 : 0;
    case Shape::Transfers: {
        static const uint32_t kParentOffset[7] = { 0, 0, 1, 1, 0, 4, 4 };
        const uint32_t offset = (id - 1) % 7;
        return offset == 0 ? 0 : id - offset + kParentOffset[offset];
    }
    }
    return 0;
}

long long address_space_in_use()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmSize: %lld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

[[noreturn]] void finish(bool ok, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, ok ? "children intact" : "FAILED");
    std::exit(ok ? 0 : 1);
}

// Every row below `first_lost` is listed under its parent, in order; nothing at or above it.
bool listed_as_planned(HierarchyStorage* hs, uint32_t first_lost, Shape shape)
{
    // Children are counted per parent while walking the rows in order, which is the row each
    // child must have; parents are ids below first_lost or 0, so one counter each suffices.
    uint32_t* rowOf = static_cast<uint32_t*>(std::calloc(first_lost, sizeof(uint32_t)));
    if (rowOf == nullptr)
        return false;
    bool ok = true;
    for (uint32_t id = 1; ok && id < first_lost; ++id) {
        const uint32_t parent = parent_of(id, shape);
        const uint32_t row = rowOf[parent]++;
        ok = hs_get_children_id(hs, parent, row) == id && hs_get_children_seek(hs, parent, id) == row;
    }
    for (uint32_t parent = 0; ok && parent < first_lost; ++parent)
        ok = hs_get_children_counts(hs, parent) == rowOf[parent];
    std::free(rowOf);
    return ok && hs_get_children_seek(hs, parent_of(first_lost, shape), first_lost) == -1;
}

void fill_until_memory_runs_out(Shape shape, const char* what)
{
    HierarchyStorage* hs = hs_create("v.tavlo");
    const long long inUse = address_space_in_use();
    if (hs == nullptr || inUse < 0)
        finish(false, "set-up");
    rlimit original {};
    if (getrlimit(RLIMIT_AS, &original) != 0)
        finish(false, "getrlimit");
    // Only the soft limit is lowered, so that it can be lifted again for the checks.
    rlimit cap = original;
    cap.rlim_cur = static_cast<rlim_t>(inUse) + kHeadroom;
    if (setrlimit(RLIMIT_AS, &cap) != 0)
        finish(false, "setrlimit");
    uint32_t id = 1;
    while (id < kMaxRows && hs_add_child(hs, parent_of(id, shape), id, id & 3) == 0)
        ++id;
    bool ok = id < kMaxRows && id > 1000;
    // The failed add must not have been half-recorded, and a second try fails the same way.
    ok = ok && hs_add_child(hs, parent_of(id, shape), id, id & 3) == -1;
    if (setrlimit(RLIMIT_AS, &original) != 0)
        finish(false, "lifting the cap");
    ok = ok && listed_as_planned(hs, id, shape);
    hs_free_tables(hs);
    ok = ok && hs_add_child(hs, 0, 1, 0) == 0 && hs_get_children_counts(hs, 0) == 1;
    hs_close(hs);
    finish(ok, what);
}

struct MemoryCase {
    const char* what;
    Shape shape;
};

const MemoryCase kMemoryCases[] = {
    { "one parent", Shape::SharedParent },
    { "one child per parent", Shape::OneChildPerParent },
    { "transfers", Shape::Transfers },
};

TEST(ChildrenTableMemory, AnAddWithoutMemoryFailsAndLosesNothingRecorded)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves far more address space than a cap can leave room for";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer reserves far more address space than a cap can leave room for";
#endif
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const MemoryCase& c : kMemoryCases) {
        SCOPED_TRACE(c.what);
        TempCwd cwd;
        EXPECT_EXIT(fill_until_memory_runs_out(c.shape, c.what), ::testing::ExitedWithCode(0),
            std::string(c.what) + ": children intact");
    }
}

} // namespace
