// SPDX-License-Identifier: BSD-3-Clause
// Locating and making Quillon's private folders.
#include "storage/user_dirs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// An environment variable that holds an absolute path; empty otherwise (the XDG rules say a
// relative one is to be ignored).
std::string absolute_env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

bool make_one(const std::string& path, mode_t mode, std::string& error)
{
    // An entry that already exists counts as success whatever it is, even a plain file. A file in
    // the middle of the path makes the next mkdir fail with ENOTDIR; one at the end is caught by
    // the lstat check in make_private_dir.
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return true;
    error = path + ": cannot create the folder: " + std::strerror(errno);
    return false;
}

} // namespace

std::string quillon_cache_dir()
{
    const std::string cache = absolute_env("XDG_CACHE_HOME");
    if (!cache.empty())
        return cache + "/quillon";
    const std::string home = absolute_env("HOME");
    // The empty string is passed on as it is: make_private_dir refuses it as not absolute.
    return home.empty() ? std::string() : home + "/.cache/quillon";
}

std::string quillon_runtime_dir()
{
    const std::string runtime = absolute_env("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return runtime + "/quillon";
    std::string tmp = absolute_env("TMPDIR");
    if (tmp.empty())
        tmp = "/tmp";
    // The temporary folder may be shared by users, so the effective uid keeps their folders apart:
    // uid 1000 gets /tmp/quillon-1000.
    return tmp + "/quillon-" + std::to_string(geteuid());
}

bool make_private_dir(const std::string& path, std::string& error)
{
    if (path.empty() || path[0] != '/') {
        error = "'" + path + "': not an absolute folder name";
        return false;
    }
    // Parents get the usual mode: they are the user's (~/.cache), only the last one is ours.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        // For /home/u/.cache/quillon this makes /home, /home/u and /home/u/.cache in turn. The
        // search starts at 1 because the root's own slash would give an empty name.
        if (!make_one(path.substr(0, slash), 0755, error))
            return false;
    }
    if (!make_one(path, 0700, error))
        return false;
    struct stat st {
    };
    // lstat, not stat: stat would follow a symbolic link and report its target, so the link could
    // not be refused.
    if (lstat(path.c_str(), &st) != 0) {
        error = path + ": cannot examine the folder: " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        error = path + ": refused: "
            + (S_ISLNK(st.st_mode)         ? "it is a symbolic link"
                    : !S_ISDIR(st.st_mode) ? "it is not a folder"
                                           : "it belongs to another user");
        return false;
    }
    // 022 is the write bits of group and others: 0775 leaves 020 and is changed to 0700, while
    // 0755 leaves 0 and stays as it is.
    if ((st.st_mode & 022) != 0 && chmod(path.c_str(), 0700) != 0) {
        error = path + ": cannot make the folder private: " + std::strerror(errno);
        return false;
    }
    return true;
}
