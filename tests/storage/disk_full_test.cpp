// SPDX-License-Identifier: BSD-3-Clause
// A file that cannot grow, in a child process: under a file size limit (EFBIG) and on a small,
// full tmpfs (ENOSPC). The append that needs the growth fails cleanly, nothing is written
// through an unbacked mapping (no SIGBUS), and every record written before reads back intact.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/dataio.h"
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
