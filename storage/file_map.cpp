// SPDX-License-Identifier: BSD-3-Clause
// Opening, reserving and mapping the data files under "data"; the messages here are the
// storage layer's operator-facing texts.
#include "storage/file_map.h"

#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/hierarchy_storage.h"
#include "storage/user_dirs.h"

namespace
{

// Written once at start, before any thread reads it (see hs_set_data_dir).
std::string& data_dir()
{
    static std::string dir = kHsDataDir;
    return dir;
}

} // namespace

const char* hs_data_dir()
{
    return data_dir().c_str();
}

void hs_set_data_dir(const std::string& path)
{
    data_dir() = path;
}

bool data_file_path(const char* name, char* out)
{
    if (name == nullptr)
        return false;
    const int n = std::snprintf(out, kHsMaxPath + 1, "%s/%s", hs_data_dir(), name);
    if (n < 0 || static_cast<size_t>(n) > kHsMaxPath) {
        qDebug("data file name too long: \"%s/%s\" exceeds %zu characters", hs_data_dir(), name, kHsMaxPath);
        return false;
    }
    return true;
}

int reserve_file_space(int fd, size_t size)
{
    // posix_fallocate reports its error as the return value, not through errno.
    const int rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

// The "data" folder is ours alone (0700): another user can neither read the rows nor plant a
// file in it. A symbolic link, or a folder of someone else, at its name is refused.
static bool ensure_data_dir()
{
    const char* const kHsDataDir = hs_data_dir();
    // A private run folder deleted under us is made again, parents and all.
    if (kHsDataDir[0] == '/') {
        std::string error;
        if (!make_private_dir(kHsDataDir, error)) {
            qWarning("%s", error.c_str());
            return false;
        }
        return true;
    }
    // Another store may create it at the same moment; that is success too.
    if (mkdir(kHsDataDir, 0700) != 0 && errno != EEXIST) {
        qWarning("cannot create the folder '%s': %s", kHsDataDir, strerror(errno));
        return false;
    }
    struct stat st;
    if (lstat(kHsDataDir, &st) != 0) {
        qWarning("cannot examine the folder '%s': %s", kHsDataDir, strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        qWarning("'%s' refused: %s", kHsDataDir,
            S_ISLNK(st.st_mode)        ? "it is a symbolic link"
                : !S_ISDIR(st.st_mode) ? "it is not a folder"
                                       : "it belongs to another user");
        // The caller tells the user why in the system's words.
        errno = S_ISLNK(st.st_mode) ? ELOOP : !S_ISDIR(st.st_mode) ? ENOTDIR : EPERM;
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(kHsDataDir, 0700) != 0) {
        qWarning("cannot make the folder '%s' private: %s", kHsDataDir, strerror(errno));
        return false;
    }
    return true;
}

int open_or_create_file(const char* name, size_t size, size_t* out_size)
{
    if (!ensure_data_dir())
        return -1;
    char path[kHsMaxPath + 1];
    if (!data_file_path(name, path))
        return -1;
    qDebug("filename = %s", path);

    // Never through a planted symbolic link; private, whatever mode an old file had.
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror(errno == ELOOP ? "row file is a symbolic link, refused" : "cannot open the row file");
        return -1;
    }
    if (fchmod(fd, 0600) != 0) {
        perror("cannot make the row file private");
        close(fd);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        perror("cannot examine the row file");
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        qWarning("%s refused: not a regular file", path);
        close(fd);
        return -1;
    }
    if (reserve_file_space(fd, size) != 0) {
        perror("cannot reserve room for the row file");
        close(fd);
        return -1;
    }
    if (out_size != nullptr)
        *out_size = size;
    return fd;
}

unsigned char* map_file(int fd, size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        perror("cannot map the row file");
        return nullptr;
    }
    return static_cast<unsigned char*>(p);
}

unsigned char* map_file_readonly(int fd, size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        perror("cannot map the row file");
        return nullptr;
    }
    return static_cast<unsigned char*>(p);
}

// Reserves the room for a growth unless the file's latch says it was refused before; a refusal
// sets the latch. 0 or -1 with errno set.
static int reserve_growth(int fd, size_t new_size, int* refused)
{
    if (*refused != 0) {
        errno = *refused;
        return -1;
    }
    if (reserve_file_space(fd, new_size) != 0) {
        *refused = errno != 0 ? errno : ENOSPC;
        return -1;
    }
    return 0;
}

int grow_mapped_file(
    int fd, size_t new_size, unsigned char** mapped, size_t* mapped_size, size_t* file_size, int* refused)
{
    // No line here: a full disk fails every later append too, so the caller reports the
    // cause once and counts what it loses.
    if (reserve_growth(fd, new_size, refused) != 0)
        return -1;
    if (new_size > *file_size)
        *file_size = new_size;
    if (*mapped == nullptr) {
        unsigned char* fresh = map_file(fd, new_size);
        if (fresh == nullptr)
            return -1;
        *mapped = fresh;
        *mapped_size = new_size;
        return 0;
    }
    // Growing the mapping in place (or moving it whole) keeps the page tables of the part
    // already mapped, so the rows written so far are not faulted in again when read.
    void* grown = mremap(*mapped, *mapped_size, new_size, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED)
        return -1;
    *mapped = static_cast<unsigned char*>(grown);
    *mapped_size = new_size;
    return 0;
}

unsigned char* map_file_reserved(int fd, size_t size, size_t* reserve)
{
    // Some processes get less address space than asked for (a sanitizer's shadow memory, an
    // address-space limit): a smaller reservation only means the file can grow less far.
    void* base = MAP_FAILED;
    size_t want = *reserve;
    while (want >= size && want > 0) {
        base = mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base != MAP_FAILED)
            break;
        want /= 2;
    }
    if (base == MAP_FAILED) {
        perror("cannot map the row file");
        return nullptr;
    }
    void* p = mmap(base, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (p == MAP_FAILED) {
        perror("cannot map the row file");
        munmap(base, want);
        return nullptr;
    }
    *reserve = want;
    return static_cast<unsigned char*>(base);
}

int grow_reserved_mapping(
    int fd, unsigned char* base, size_t reserve, size_t new_size, size_t* mapped_size, size_t* file_size, int* refused)
{
    if (new_size <= *mapped_size)
        return 0;
    // No line here: a full disk fails every later append too, so the caller reports the
    // cause once and counts what it loses.
    if (new_size > reserve && *refused == 0) {
        // The file would pass the address space reserved for it: as large as it can become.
        *refused = EFBIG;
    }
    if (reserve_growth(fd, new_size, refused) != 0)
        return -1;
    if (new_size > *file_size)
        *file_size = new_size;
    const size_t old = *mapped_size;
    void* p
        = mmap(base + old, new_size - old, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(old));
    if (p == MAP_FAILED)
        return -1;
    // Appends go faster in huge pages: one fault per 2 MiB instead of one per 4 KiB.
    madvise(p, new_size - old, MADV_HUGEPAGE);
    *mapped_size = new_size;
    return 0;
}

size_t file_growth_size(size_t current, size_t need)
{
    if (need <= current)
        return current;
    constexpr size_t kTop = ~size_t(0) / kFileGrowthStep * kFileGrowthStep;
    if (need > kTop)
        return need; // beyond any reservation: the growth is refused for its size
    const size_t roomy = need / 4 <= kTop - need ? need + need / 4 : kTop;
    const size_t down = roomy / kFileGrowthStep * kFileGrowthStep;
    if (down >= need)
        return down;
    // Less than four steps used: one whole step more than need, at most.
    return (need + kFileGrowthStep - 1) / kFileGrowthStep * kFileGrowthStep;
}
