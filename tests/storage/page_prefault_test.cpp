// SPDX-License-Identifier: BSD-3-Clause
// The prefault thread asks the kernel only for whole pages: a writer advancing by records of
// any length, over mappings of any size, gets every page ahead of it populated, each asked for
// once, and no request refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "storage/page_prefault.h"
#include "tests/support/temp_cwd.h"

namespace
{

// True when the kernel knows MADV_POPULATE_WRITE (Linux 5.14 and later).
bool kernel_populates()
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    const bool ok = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    munmap(probe, page);
    return ok;
}

// The pages of [from, to) of the mapping at base that are resident.
size_t resident_pages(unsigned char* base, size_t from, size_t to)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((to - from + page - 1) / page);
    if (mincore(base + from, to - from, in.data()) != 0)
        return 0;
    size_t n = 0;
    for (unsigned char c : in)
        n += c & 1;
    return n;
}

struct WriterCase {
    const char* name;
    size_t mapped; // bytes of the mapping
    size_t start; // where the writer starts
    size_t step; // bytes it writes per record
};

} // namespace

TEST(PagePrefault, EveryRequestCoversWholePagesAndNoneIsRefused)
{
    if (!kernel_populates())
        GTEST_SKIP() << "the kernel has no MADV_POPULATE_WRITE";
    TempCwd cwd;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const WriterCase cases[] = {
        { "25-byte records from a header of 64", size_t(64) << 20, 64, 25 },
        { "records of a page and 3 bytes", size_t(48) << 20, 0, 4099 },
        { "records of a MiB and 7 bytes", size_t(40) << 20, 11, (size_t(1) << 20) + 7 },
        { "a mapping that ends inside a page", (size_t(24) << 20) + 1234, 504, 333 },
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = open("prefault.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.mapped)), 0);
        void* map = mmap(nullptr, c.mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        auto* base = static_cast<unsigned char*>(map);

        prefault_drain();
        const PrefaultStats before = prefault_stats();
        PrefaultCursor cursor;
        size_t pos = c.start;
        for (; pos + c.step <= c.mapped; pos += c.step)
            prefault_ahead(cursor, base, c.mapped, pos);
        prefault_drain();
        const PrefaultStats after = prefault_stats();

        EXPECT_EQ(after.failures - before.failures, 0u) << "last error " << after.lastError;
        EXPECT_GT(after.requests - before.requests, 0u);
        // Each page from the first whole one after the start to the last whole one of the
        // mapping was asked for exactly once.
        const size_t first = (c.start + page - 1) / page * page;
        const size_t last = c.mapped / page * page;
        EXPECT_EQ(after.bytes - before.bytes, last - first);
        EXPECT_EQ(cursor.next, last);
        EXPECT_EQ(resident_pages(base, first, last), (last - first) / page);
        munmap(map, c.mapped);
        close(fd);
        unlink("prefault.bin");
    }
}
