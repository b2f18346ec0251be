// SPDX-License-Identifier: BSD-3-Clause
// Creating, entering and removing quillon-cli's temporary working directory.
#include "cli/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr char kScratchPrefix[] = "quillon-cli-";
constexpr char kScratchOwnerFile[] = "owner";

// True when the folder's owner still runs: it holds a lock on its owner file as long as it
// lives, and the system drops that lock when the process ends, however it ends. A lock works
// across pid namespaces, where a process id read from the file would name someone else.
bool ownerAlive(const std::string& ownerFile)
{
    const int fd = open(ownerFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true; // no owner file yet: a run that is just making its folder
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

} // namespace

void remove_stale_scratch_directories(const std::string& tmp)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, sizeof kScratchPrefix - 1, kScratchPrefix) != 0)
            continue;
        struct stat st;
        // Only real folders of this user; a link or another user's folder is not ours to remove.
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (ownerAlive((entry.path() / kScratchOwnerFile).string()))
            continue;
        std::filesystem::remove_all(entry.path(), ec);
    }
}

ScratchDirectory::ScratchDirectory()
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        m_error = std::string("cannot read the working directory: ") + std::strerror(errno);
        return;
    }
    m_start = cwd;
    const char* tmpEnv = std::getenv("TMPDIR");
    const std::string tmp = tmpEnv != nullptr && *tmpEnv != '\0' ? tmpEnv : "/tmp";
    // Folders of runs that were killed before they could remove their own.
    remove_stale_scratch_directories(tmp);
    std::string pattern = tmp + "/" + kScratchPrefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        m_error = pattern + ": cannot create a temporary directory: " + std::strerror(errno);
        return;
    }
    m_path = pattern;
    // Held locked for as long as this run lives, for the next run to tell a live folder from
    // the leftover of a killed one; the process id inside is for people.
    // Locked under another name first and renamed into place, so that no other run ever sees
    // an owner file that is not locked yet.
    const std::string owner = m_path + "/" + kScratchOwnerFile;
    m_ownerFd = open((owner + ".new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_ownerFd >= 0 && flock(m_ownerFd, LOCK_EX) == 0) {
        const std::string pid = std::to_string(getpid()) + "\n";
        if (write(m_ownerFd, pid.data(), pid.size()) < 0) {
            // The lock is what counts; the id is a courtesy.
        }
        if (rename((owner + ".new").c_str(), owner.c_str()) != 0) {
            // Without its owner file the folder is left alone by other runs, which is safe.
        }
    }
    if (chdir(m_path.c_str()) != 0) {
        m_error = m_path + ": cannot enter: " + std::strerror(errno);
        return;
    }
    m_inside = true;
    m_ok = true;
}

ScratchDirectory::~ScratchDirectory()
{
    if (m_ownerFd >= 0)
        close(m_ownerFd);
    if (m_inside && chdir(m_start.c_str()) != 0) {
        // Nowhere sensible to go; the directory is removed by its absolute path all the same.
    }
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string ScratchDirectory::userPath(const std::string& given) const
{
    // "-" is standard input or output, never a file of that name (which "./-" reaches).
    if (given.empty() || given == "-" || given[0] == '/' || m_start.empty())
        return given;
    return m_start + "/" + given;
}
