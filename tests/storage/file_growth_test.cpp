// SPDX-License-Identifier: BSD-3-Clause
// How far a mapped file grows for the bytes it must hold: whole steps, never less than asked,
// and never more than a quarter unused once it is past a few steps.
#include <gtest/gtest.h>

#include <cstdint>

#include "storage/file_map.h"

namespace
{

constexpr size_t kMiB = size_t(1) << 20;

TEST(FileGrowth, CasesAtTheEdges)
{
    struct Case {
        size_t current, need, expected;
    };
    const Case cases[] = {
        { 4 * kMiB, 4 * kMiB, 4 * kMiB }, // room enough: unchanged
        { 4 * kMiB, 1, 4 * kMiB },
        { 4 * kMiB, 4 * kMiB + 1, 5 * kMiB }, // 5 MiB - 1 rounded down to 4 MiB would not hold it
        { 0, 1, kMiB }, { 0, 3 * kMiB + 7, 4 * kMiB }, { 8 * kMiB, 8 * kMiB + 1, 10 * kMiB },
        { 100 * kMiB, 100 * kMiB + 1, 125 * kMiB }, { 1000 * kMiB, 1000 * kMiB + 5, 1250 * kMiB },
        { 0, ~size_t(0), ~size_t(0) }, // beyond every step: asked as it is, for the growth to refuse
    };
    for (const Case& c : cases)
        EXPECT_EQ(file_growth_size(c.current, c.need), c.expected) << c.current << " for " << c.need;
}

// Over sizes from bytes to terabytes: the result holds need in whole steps, and past four steps
// what is left unused is at most a quarter of need.
TEST(FileGrowth, HoldsNeedInStepsAndKeepsAQuarterAtMost)
{
    uint64_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const size_t need = size_t(state >> (24 + i % 40)) + 1;
        const size_t grown = file_growth_size(need / 2, need);
        ASSERT_GE(grown, need) << need;
        ASSERT_EQ(grown % kFileGrowthStep, 0u) << need;
        if (need >= 4 * kFileGrowthStep)
            ASSERT_LE(grown - need, need / 4) << need;
        else
            ASSERT_LT(grown - need, kFileGrowthStep) << need;
    }
}

} // namespace
