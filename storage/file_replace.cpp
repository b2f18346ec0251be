// SPDX-License-Identifier: BSD-3-Clause
// Writing an output where its name points: through links, in place for streams and devices,
// through a registered temporary file and rename for files.
#include "storage/file_replace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "storage/user_dirs.h"

namespace
{

// The kernel's own limit on links followed while resolving one name.
constexpr int kMaxLinkHops = 40;
constexpr char kPartialMark[] = ".quillon-partial.";
constexpr size_t kSuffixLength = 6;

std::string systemError(const std::string& path, const char* step, int err)
{
    return path + ": " + step + ": " + std::strerror(err);
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string random_suffix()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string s(kSuffixLength, 'a');
    for (char& c : s)
        c = kChars[device() % (sizeof kChars - 1)];
    return s;
}

// What a destination name comes to once its links are followed.
struct Resolved {
    std::string path; // the final name (not a link)
    bool exists = false;
    struct stat st {
    };
};

bool resolve(const std::string& given, Resolved& out, std::string& error)
{
    std::string path = given;
    for (int hop = 0;; ++hop) {
        struct stat st {
        };
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = systemError(given, "cannot create: cannot examine it", errno);
                return false;
            }
            out.path = path;
            out.exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            out.path = path;
            out.exists = true;
            out.st = st;
            return true;
        }
        if (hop == kMaxLinkHops) {
            error = systemError(given, "cannot create", ELOOP);
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) {
            error = systemError(given, "cannot create: cannot read the link", errno);
            return false;
        }
        target[n] = '\0';
        // A relative link points from the folder that holds it.
        path = target[0] == '/' ? std::string(target) : folder_of(path) + target;
    }
}

// The register entry: created locked under a ".new" name, then renamed into place, so a
// cleaner never sees an entry that is not yet locked or does not yet name its file.
bool register_partial(FileReplacement& r)
{
    const std::string folder = partial_register_dir();
    std::string ignored;
    if (folder.empty() || !make_private_dir(folder, ignored))
        return false;
    const std::string entry = folder + "/" + std::to_string(getpid()) + "-" + random_suffix();
    const std::string fresh = entry + ".new";
    // The cleaner may run in another working directory.
    std::string temp = r.fr_temp;
    char cwd[PATH_MAX];
    if (temp[0] != '/') {
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        temp = std::string(cwd) + "/" + temp;
    }
    const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const std::string text = temp + "\n";
    if (flock(fd, LOCK_EX) != 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())
        || rename(fresh.c_str(), entry.c_str()) != 0) {
        close(fd);
        unlink(fresh.c_str());
        return false;
    }
    r.fr_entry = fd;
    r.fr_entryPath = entry;
    return true;
}

void unregister_partial(FileReplacement& r)
{
    if (r.fr_entry < 0)
        return;
    unlink(r.fr_entryPath.c_str());
    close(r.fr_entry);
    r.fr_entry = -1;
    r.fr_entryPath.clear();
}

// Creates the temporary file beside target, registered before it exists so that no moment
// leaves it unlisted.
bool begin_temp(FileReplacement& r, const Resolved& target, const std::string& shown, std::string& error)
{
    const size_t slash = target.path.rfind('/');
    const std::string name = slash == std::string::npos ? target.path : target.path.substr(slash + 1);
    mode_t mode = 0;
    if (target.exists) {
        mode = target.st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        r.fr_temp = folder_of(target.path) + "." + name + kPartialMark + random_suffix();
        const bool registered = register_partial(r);
        const int fd = open(r.fr_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int err = errno;
            if (registered)
                unregister_partial(r);
            if (err == EEXIST)
                continue;
            r.fr_temp.clear();
            error = systemError(shown, "cannot create a temporary file beside it", err);
            return false;
        }
        // Created private; the finished file gets the earlier file's mode, or a new file's.
        if (fchmod(fd, mode) != 0) {
            error = systemError(shown, "cannot set the mode of its temporary file", errno);
            close(fd);
            unlink(r.fr_temp.c_str());
            r.fr_temp.clear();
            unregister_partial(r);
            return false;
        }
        r.fr_fd = fd;
        r.fr_path = target.path;
        return true;
    }
    r.fr_temp.clear();
    error = systemError(shown, "cannot create a temporary file beside it", EEXIST);
    return false;
}

int connect_socket(const std::string& path)
{
    sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (const int type : { SOCK_STREAM, SOCK_SEQPACKET }) {
        const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        const int err = errno;
        close(fd);
        errno = err;
        if (err != EPROTOTYPE)
            return -1;
    }
    return -1;
}

bool begin_in_place(
    FileReplacement& r, const Resolved& target, const std::string& shown, FifoWait wait, std::string& error)
{
    int fd = -1;
    if (S_ISSOCK(target.st.st_mode)) {
        fd = connect_socket(target.path);
        if (fd < 0) {
            error = systemError(shown, "cannot create: cannot connect to the socket", errno);
            return false;
        }
    } else if (S_ISFIFO(target.st.st_mode)) {
        // Without O_NONBLOCK, opening a FIFO nobody reads waits for a reader.
        fd = open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO && wait == FifoWait::ForReader)
            fd = open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno == ENXIO ? shown + ": cannot create: it is a FIFO that no program reads from"
                                   : systemError(shown, "cannot create", errno);
            return false;
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    } else {
        fd = open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = systemError(shown, "cannot create", errno);
            return false;
        }
    }
    r.fr_fd = fd;
    r.fr_temp.clear();
    r.fr_path = target.path;
    return true;
}

// True for a name this module gives its temporary files.
bool is_partial_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t mark = name.rfind(kPartialMark);
    return name.size() > 1 && name[0] == '.' && mark != std::string::npos && mark > 0
        && name.size() == mark + sizeof kPartialMark - 1 + kSuffixLength;
}

} // namespace

namespace
{

// Follows path's links and refuses what is never written; false with error then.
bool resolve_writable(const std::string& path, Resolved& target, std::string& error)
{
    if (path.empty() || path.back() == '/') {
        error = path + ": names a folder, not a file";
        return false;
    }
    if (!resolve(path, target, error))
        return false;
    if (target.exists && S_ISDIR(target.st.st_mode)) {
        error = path + ": cannot create: it is a folder; name a file in it";
        return false;
    }
    if (target.exists && S_ISBLK(target.st.st_mode)) {
        error = path + ": cannot create: it is a block device; a capture is not written onto a disk";
        return false;
    }
    return true;
}

} // namespace

bool file_replace_begin(FileReplacement& r, const std::string& path, std::string& error, FifoWait wait)
{
    file_replace_abandon(r);
    Resolved target;
    if (!resolve_writable(path, target, error))
        return false;
    if (!target.exists || S_ISREG(target.st.st_mode))
        return begin_temp(r, target, path, error);
    return begin_in_place(r, target, path, wait, error);
}

bool file_replace_begin_in_place(FileReplacement& r, const std::string& path, std::string& error, FifoWait wait)
{
    file_replace_abandon(r);
    Resolved target;
    if (!resolve_writable(path, target, error))
        return false;
    if (target.exists && !S_ISREG(target.st.st_mode))
        return begin_in_place(r, target, path, wait, error);
    // The resolved name is no link (or a link planted since, which O_NOFOLLOW refuses).
    const int fd = open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = systemError(path, "cannot create", errno);
        return false;
    }
    r.fr_fd = fd;
    r.fr_temp.clear();
    r.fr_path = target.path;
    return true;
}

bool file_replace_check(const std::string& path, std::string& error)
{
    Resolved target;
    if (!resolve_writable(path, target, error))
        return false;
    std::string folder = folder_of(target.path);
    if (folder.empty())
        folder = ".";
    const std::string& probe = target.exists ? target.path : folder;
    if (access(probe.c_str(), W_OK) != 0) {
        error = systemError(path, "cannot create", errno);
        return false;
    }
    return true;
}

bool file_replace_in_place(const FileReplacement& r)
{
    return r.fr_fd >= 0 && r.fr_temp.empty();
}

bool file_replace_commit(FileReplacement& r, std::string& error)
{
    if (r.fr_fd < 0) {
        error = r.fr_path + ": nothing to write";
        return false;
    }
    if (r.fr_temp.empty()) {
        // Written in place: a stream or a device has nothing to sync or rename.
        const bool closed = close(r.fr_fd) == 0;
        const int err = errno;
        r.fr_fd = -1;
        if (!closed && err != EINTR) {
            error = systemError(r.fr_path, "write failed", err);
            return false;
        }
        return true;
    }
    const char* step = nullptr;
    if (fsync(r.fr_fd) != 0)
        step = "write failed";
    const int syncErr = errno;
    const bool closed = close(r.fr_fd) == 0;
    r.fr_fd = -1;
    int err = syncErr;
    if (step == nullptr && !closed) {
        step = "write failed";
        err = errno;
    }
    if (step == nullptr && rename(r.fr_temp.c_str(), r.fr_path.c_str()) != 0) {
        step = "cannot put the new file in place";
        err = errno;
    }
    if (step != nullptr) {
        error = systemError(r.fr_path, step, err);
        unlink(r.fr_temp.c_str());
    }
    r.fr_temp.clear();
    unregister_partial(r);
    return step == nullptr;
}

void file_replace_abandon(FileReplacement& r)
{
    if (r.fr_fd >= 0)
        close(r.fr_fd);
    r.fr_fd = -1;
    if (!r.fr_temp.empty())
        unlink(r.fr_temp.c_str());
    r.fr_temp.clear();
    unregister_partial(r);
}

std::string partial_register_dir()
{
    const std::string cache = quillon_cache_dir();
    return cache.empty() ? std::string() : cache + "/partial";
}

void remove_abandoned_partial_files()
{
    const std::string folder = partial_register_dir();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Dots, and entries still being made (their writer renames them into place locked).
        if (name[0] == '.' || (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0))
            continue;
        const std::string path = folder + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A lock still held: its writer is alive (the system drops it however a process ends).
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        char text[PATH_MAX + 2];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n > 0) {
            std::string temp(text, static_cast<size_t>(n));
            if (!temp.empty() && temp.back() == '\n')
                temp.pop_back();
            struct stat st {
            };
            if (is_partial_name(temp) && lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
                unlink(temp.c_str());
        }
        unlink(path.c_str());
    }
    closedir(dir);
}
