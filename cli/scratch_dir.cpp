// SPDX-License-Identifier: BSD-3-Clause
// Creating, entering and removing quillon-cli's temporary working directory.
#include "cli/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "storage/owned_folder.h"

namespace
{

constexpr char kScratchPrefix[] = "quillon-cli-";

} // namespace

void remove_stale_scratch_directories(const std::string& tmp)
{
    owned_folders_remove_stale(tmp, kScratchPrefix);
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
    // Held locked for as long as this run lives, for the next run to tell a live folder from
    // the leftover of a killed one.
    if (!owned_folder_create(tmp, kScratchPrefix, m_folder, m_error))
        return;
    m_path = m_folder.of_path;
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
    owned_folder_remove(m_folder);
}

std::string ScratchDirectory::userPath(const std::string& given) const
{
    // "-" is standard input or output, never a file of that name (which "./-" reaches).
    if (given.empty() || given == "-" || given[0] == '/' || m_start.empty())
        return given;
    return m_start + "/" + given;
}
