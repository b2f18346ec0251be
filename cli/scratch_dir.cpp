// Creating, entering and removing quillon-cli's temporary working directory.
#include "cli/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr char kScratchPrefix[] = "quillon-cli-";
constexpr char kScratchOwnerFile[] = "owner";

// True when pid is a running quillon-cli (a reused pid runs something else).
bool ownerAlive(long pid)
{
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
        return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return !std::getline(comm, name) || name == "quillon-cli";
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
        std::ifstream owner(entry.path() / kScratchOwnerFile);
        long pid = 0;
        // Without an owner file the folder may be a run's that is just being made.
        if (!(owner >> pid) || ownerAlive(pid))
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
    // Says whose folder this is, for the next run to tell it from a live one's.
    {
        std::ofstream owner(m_path + "/" + kScratchOwnerFile);
        owner << getpid() << "\n";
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
    if (given.empty() || given[0] == '/' || m_start.empty())
        return given;
    return m_start + "/" + given;
}
