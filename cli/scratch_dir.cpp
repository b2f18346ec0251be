// Creating, entering and removing quillon-cli's temporary working directory.
#include "cli/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

ScratchDirectory::ScratchDirectory()
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        m_error = std::string("cannot read the working directory: ") + std::strerror(errno);
        return;
    }
    m_start = cwd;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillon-cli-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        m_error = pattern + ": cannot create a temporary directory: " + std::strerror(errno);
        return;
    }
    m_path = pattern;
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
    // "-" is standard input or output, never a file of that name (which "./-" reaches).
    if (given.empty() || given == "-" || given[0] == '/' || m_start.empty())
        return given;
    return m_start + "/" + given;
}
