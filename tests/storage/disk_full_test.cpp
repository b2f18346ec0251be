// SPDX-License-Identifier: BSD-3-Clause
// A file that cannot grow, in a child process: under a file size limit (EFBIG) and on a small,
// full tmpfs (ENOSPC). The append that needs the growth fails cleanly, nothing is written
// through an unbacked mapping (no SIGBUS), and every record written before reads back intact.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/dataio.h"
#include "storage/file_map.h"
#include "storage/hierarchy_storage.h"
#include "tests/storage/file_bytes.h"
#include "tests/support/temp_cwd.h"

namespace
{

// Room for the 5 MiB files but not for their first doubling.
constexpr rlim_t kFileLimit = 6u << 20;

void limit_file_size()
{
    // Exceeding the limit raises SIGXFSZ, which would end the process; ignored, the system
    // call fails with EFBIG instead, as it would fail with ENOSPC on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim = { kFileLimit, kFileLimit };
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        std::fprintf(stderr, "setrlimit failed\n");
        std::exit(2);
    }
}

[[noreturn]] void finish(bool ok, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, ok ? "records intact" : "FAILED");
    std::exit(ok ? 0 : 1);
}

void fill_value_file()
{
    HierarchyStorage* hs = hs_create("v.tavlo");
    HierarchyIndexStorage* index = hs_index_create("i.tavlo", hs);
    if (hs == nullptr || index == nullptr)
        finish(false, "set-up");
    uint32_t stored = 0;
    for (;;) {
        const Bytes rec = pattern_bytes(stored + 1, 4096);
        const uint64_t seek = hs_insert_data(hs, rec.data(), 4096);
        if (seek == 0)
            break;
        uint64_t entry = 0;
        index_malloc(hs, kHsNodeMetaSize, &entry);
        hs_entry_init(hs, entry, stored + 1, 0, 0, 0);
        hs_entry_set_record(hs, entry, seek, 4096);
        ++stored;
    }
    const uint64_t records = hs_get_record_count(hs);
    bool ok = records == stored && stored == (kHsInitialFileSize - 504) / 4100 && hs->mapped_size == kHsInitialFileSize;
    const Bytes again = pattern_bytes(1, 4096);
    ok = ok && hs_insert_data(hs, again.data(), 4096) == 0 && hs_get_record_count(hs) == records;
    Bytes buf(4097);
    for (uint32_t id = 1; ok && id <= stored; ++id)
        ok = hs_read_data_by_id(hs, id, buf.data(), 4097) == 4096
            && Bytes(buf.begin(), buf.begin() + 4096) == pattern_bytes(id, 4096);
    hs_close(hs);
    hs_index_close(index);
    finish(ok, "value file");
}

void fill_index_file()
{
    HierarchyStorage* hs = hs_create("v.tavlo");
    HierarchyIndexStorage* index = hs_index_create("i.tavlo", hs);
    if (hs == nullptr || index == nullptr)
        finish(false, "set-up");
    uint32_t allocated = 0;
    uint64_t seek = 0;
    while (index_malloc(hs, kHsNodeMetaSize, &seek) != nullptr) {
        ++allocated;
        hs_entry_init(hs, seek, allocated, 0, 0, allocated ^ 0x5A5A5A5A);
    }
    bool ok = allocated == (kHsInitialFileSize - 496) / 24 && hs_get_entry_count(hs) == allocated
        && hsindex_malloc(hs, &seek) == nullptr;
    NodeMeta m;
    for (uint32_t id = 1; ok && id <= allocated; ++id)
        ok = hs_find_id(hs, id, &m) && m.id == id && m.attrFlag == (id ^ 0x5A5A5A5A);
    ok = ok && !hs_find_id(hs, allocated + 1, &m);
    hs_close(hs);
    hs_index_close(index);
    finish(ok, "index file");
}

void fill_capture_file()
{
    HierarchyData* hd = open_data_file(kHdLiveFileName);
    if (hd == nullptr)
        finish(false, "set-up");
    uint32_t stored = 0;
    while (write_capture_record(hd, stored, pattern_bytes(stored, 1000).data(), 1000) == 1012)
        ++stored;
    const uint64_t total = hd_get_total(hd);
    bool ok = total == uint64_t { stored } * 1012 && write_data_file(hd, "x", 1) == 1
        && write_capture_record(hd, 0, pattern_bytes(0, 4096).data(), 4096) == 0 && hd_get_total(hd) == total + 1;
    ok = close_capture_file(hd) == 0 && ok;
    const std::string path = std::string("data/") + kHdLiveFileName;
    ok = ok && file_size(path) == static_cast<long long>(24 + total + 1);
    HierarchyData* in = open_capture_data_file(path.c_str());
    ok = ok && in != nullptr;
    Bytes rec(1012);
    for (uint32_t i = 0; ok && i < stored; ++i) {
        ok = read_data_file(in, rec.data(), 1012) == 1012 && field_le(rec, 0, 4) == 1000 && field_le(rec, 4, 8) == i
            && Bytes(rec.begin() + 12, rec.end()) == pattern_bytes(i, 1000);
    }
    close_capture_file(in);
    finish(ok, "capture file");
}

// Lifts the file size limit again (the hard limit stayed where it was).
bool lift_file_size_limit()
{
    rlimit lim {};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = lim.rlim_max;
    return setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

// Only the soft limit is lowered, so that the child can lift it and show that a refused file
// is not asked to grow again even once it could.
void lower_soft_file_size_limit()
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim {};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = kFileLimit;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        std::fprintf(stderr, "setrlimit failed\n");
        std::exit(2);
    }
}

long long size_of(int fd)
{
    struct stat st {
    };
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The growth functions' latch: after one refusal no further attempt is made (the file stays as
// it was even where the growth would now succeed) until the latch is cleared.
void latch_of_the_growth_functions()
{
    lower_soft_file_size_limit();
    const size_t initial = kFileLimit / 2;
    const size_t beyond = kFileLimit * 2;
    bool ok = true;
    {
        const int fd = open("reserved.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
        size_t reserve = beyond * 4;
        unsigned char* base
            = fd >= 0 && reserve_file_space(fd, initial) == 0 ? map_file_reserved(fd, initial, &reserve) : nullptr;
        size_t mapped = initial;
        size_t fileSize = initial;
        int refused = 0;
        ok = base != nullptr;
        ok = ok && grow_reserved_mapping(fd, base, reserve, beyond, &mapped, &fileSize, &refused) == -1
            && refused == EFBIG;
        ok = ok && lift_file_size_limit();
        errno = 0;
        ok = ok && grow_reserved_mapping(fd, base, reserve, beyond, &mapped, &fileSize, &refused) == -1
            && errno == EFBIG && size_of(fd) == static_cast<long long>(initial) && mapped == initial;
        refused = 0;
        ok = ok && grow_reserved_mapping(fd, base, reserve, beyond, &mapped, &fileSize, &refused) == 0
            && mapped == beyond && size_of(fd) == static_cast<long long>(beyond);
        // Past the reservation is a refusal too, latched alike.
        ok = ok && grow_reserved_mapping(fd, base, reserve, reserve * 2, &mapped, &fileSize, &refused) == -1
            && refused == EFBIG;
        if (base != nullptr)
            munmap(base, reserve);
        if (fd >= 0)
            close(fd);
    }
    lower_soft_file_size_limit();
    {
        const int fd = open("moving.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
        unsigned char* mapped = nullptr;
        size_t mappedSize = 0;
        size_t fileSize = 0;
        int refused = 0;
        ok = ok && fd >= 0 && grow_mapped_file(fd, initial, &mapped, &mappedSize, &fileSize, &refused) == 0;
        ok = ok && grow_mapped_file(fd, beyond, &mapped, &mappedSize, &fileSize, &refused) == -1 && refused == EFBIG;
        ok = ok && lift_file_size_limit();
        ok = ok && grow_mapped_file(fd, beyond, &mapped, &mappedSize, &fileSize, &refused) == -1
            && size_of(fd) == static_cast<long long>(initial) && mappedSize == initial;
        refused = 0;
        ok = ok && grow_mapped_file(fd, beyond, &mapped, &mappedSize, &fileSize, &refused) == 0 && mappedSize == beyond;
        if (mapped != nullptr)
            munmap(mapped, mappedSize);
        if (fd >= 0)
            close(fd);
    }
    finish(ok, "growth latch");
}

// A store refused once stays refused, though the disk has room again, until it starts over:
// the live capture file at its clear, a row store when it is made anew.
void latch_until_the_file_starts_over()
{
    lower_soft_file_size_limit();
    HierarchyData* hd = open_data_file(kHdLiveFileName);
    if (hd == nullptr)
        finish(false, "set-up");
    const Bytes rec = pattern_bytes(1, 4096);
    while (write_capture_record(hd, 0, rec.data(), 4096) > 0) { }
    bool ok = lift_file_size_limit() && write_capture_record(hd, 0, rec.data(), 4096) == 0;
    ok = ok && clear_data_file(hd) == 0;
    // After the clear, more than the limit allowed before fits.
    for (int i = 0; ok && i < static_cast<int>(kFileLimit / 4096) + 10; ++i)
        ok = write_capture_record(hd, 0, rec.data(), 4096) == 4096 + 12;
    close_capture_file(hd);

    lower_soft_file_size_limit();
    HierarchyStorage* hs = hs_create("v.tavlo");
    HierarchyIndexStorage* index = hs_index_create("i.tavlo", hs);
    ok = ok && hs != nullptr && index != nullptr;
    while (ok && hs_insert_data(hs, rec.data(), 4096) != 0) { }
    ok = ok && lift_file_size_limit() && hs_insert_data(hs, rec.data(), 4096) == 0;
    hs_close(hs);
    hs_index_close(index);
    hs = hs_create("v.tavlo");
    index = hs_index_create("i.tavlo", hs);
    for (int i = 0; ok && i < static_cast<int>(kFileLimit / 4096) + 10; ++i)
        ok = hs_insert_data(hs, rec.data(), 4096) != 0;
    hs_close(hs);
    hs_index_close(index);
    finish(ok, "latched store");
}

TEST(DiskFull, ARefusedGrowthIsNotAskedForAgainUntilTheFileStartsOver)
{
    struct Case {
        const char* what;
        void (*body)();
    };
    for (const Case& c : { Case { "growth latch", latch_of_the_growth_functions },
             Case { "latched store", latch_until_the_file_starts_over } }) {
        SCOPED_TRACE(c.what);
        TempCwd cwd;
        EXPECT_EXIT(c.body(), ::testing::ExitedWithCode(0), std::string(c.what) + ": records intact");
    }
}

// Exit status of a child that may not mount a file system of its own.
constexpr int kCannotMount = 77;

// Runs body in a child whose working directory dir is covered by a fresh tmpfs of the given
// size, in a mount namespace of its own. Returns the child's wait status.
int run_on_small_tmpfs(const std::string& dir, const char* size, void (*body)())
{
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string options = std::string("size=") + size;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0 || chdir(dir.c_str()) != 0)
            _exit(kCannotMount);
        body();
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

struct FillCase {
    const char* what;
    void (*body)();
    const char* tmpfsSize; // room for the store's 5 MiB files, not for one doubling
};

const FillCase kFillCases[] = {
    { "value file", fill_value_file, "12m" },
    { "index file", fill_index_file, "12m" },
    { "capture file", fill_capture_file, "7m" },
};

TEST(DiskFull, GrowthBeyondTheFileSizeLimitFailsCleanly)
{
    for (const FillCase& c : kFillCases) {
        SCOPED_TRACE(c.what);
        TempCwd cwd;
        EXPECT_EXIT(
            {
                limit_file_size();
                c.body();
            },
            ::testing::ExitedWithCode(0), std::string(c.what) + ": records intact");
    }
}

TEST(DiskFull, GrowthOnAFullFileSystemFailsCleanlyInsteadOfRaisingSigbus)
{
    for (const FillCase& c : kFillCases) {
        SCOPED_TRACE(c.what);
        TempCwd cwd;
        const int status = run_on_small_tmpfs(cwd.path(), c.tmpfsSize, c.body);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount)
            GTEST_SKIP() << "mounting a small tmpfs in a private mount namespace is not permitted here";
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
