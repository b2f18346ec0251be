// SPDX-License-Identifier: BSD-3-Clause
// Whole-file replacement through a temporary file and rename.
#include "storage/file_replace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string systemError(const std::string& path, const char* step, int err)
{
    return path + ": " + step + ": " + std::strerror(err);
}

} // namespace

bool file_replace_begin(FileReplacement& r, const std::string& path, std::string& error)
{
    file_replace_abandon(r);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        error = path + ": names a folder, not a file";
        return false;
    }
    std::string temp = folder + "." + name + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        error = systemError(path, "cannot create a temporary file beside it", errno);
        return false;
    }
    // mkostemp makes the file private; the finished file gets a new file's usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        error = systemError(path, "cannot set the mode of its temporary file", errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    r.fr_fd = fd;
    r.fr_temp = temp;
    r.fr_path = path;
    return true;
}

bool file_replace_commit(FileReplacement& r, std::string& error)
{
    if (r.fr_fd < 0) {
        error = r.fr_path + ": nothing to write";
        return false;
    }
    const char* step = nullptr;
    if (fsync(r.fr_fd) != 0)
        step = "cannot write it to disk";
    const int syncErr = errno;
    const bool closed = close(r.fr_fd) == 0;
    r.fr_fd = -1;
    int err = syncErr;
    if (step == nullptr && !closed) {
        step = "cannot write it to disk";
        err = errno;
    }
    // rename() replaces a symbolic link at the destination itself, never its target.
    if (step == nullptr && rename(r.fr_temp.c_str(), r.fr_path.c_str()) != 0) {
        step = "cannot put the new file in place";
        err = errno;
    }
    if (step != nullptr) {
        error = systemError(r.fr_path, step, err);
        unlink(r.fr_temp.c_str());
        r.fr_temp.clear();
        return false;
    }
    r.fr_temp.clear();
    return true;
}

void file_replace_abandon(FileReplacement& r)
{
    if (r.fr_fd >= 0)
        close(r.fr_fd);
    r.fr_fd = -1;
    if (!r.fr_temp.empty())
        unlink(r.fr_temp.c_str());
    r.fr_temp.clear();
}
