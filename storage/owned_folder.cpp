// SPDX-License-Identifier: BSD-3-Clause
// Creating, removing and reclaiming folders owned by a running process.
#include "storage/owned_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr char kOwnerFile[] = "owner";

// True when the folder's owner still runs, or when there is no owner file yet (a folder that
// is just being made).
bool owner_alive(const std::string& ownerFile)
{
    const int fd = open(ownerFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

} // namespace

bool owned_folder_create(const std::string& parent, const std::string& prefix, OwnedFolder& out, std::string& error)
{
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        error = parent + ": cannot create a folder in it: " + std::strerror(errno);
        return false;
    }
    out.of_path = pattern;
    // Locked under another name first and renamed into place, so that no other process ever
    // sees an owner file that is not locked yet.
    const std::string owner = out.of_path + "/" + kOwnerFile;
    const int fd = open((owner + ".new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        error = owner + ": cannot create: " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        owned_folder_remove(out);
        return false;
    }
    // The id is for people; the lock is what counts.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (write(fd, pid.data(), pid.size()) < 0 || rename((owner + ".new").c_str(), owner.c_str()) != 0) {
        error = owner + ": cannot create: " + std::strerror(errno);
        close(fd);
        owned_folder_remove(out);
        return false;
    }
    out.of_ownerFd = fd;
    return true;
}

void owned_folder_remove(OwnedFolder& folder)
{
    if (!folder.of_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder.of_path, ec);
    }
    if (folder.of_ownerFd >= 0)
        close(folder.of_ownerFd);
    folder.of_ownerFd = -1;
    folder.of_path.clear();
}

void owned_folders_remove_stale(const std::string& parent, const std::string& prefix)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat st {
        };
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (owner_alive((entry.path() / kOwnerFile).string()))
            continue;
        std::filesystem::remove_all(entry.path(), ec);
    }
}
