// SPDX-License-Identifier: BSD-3-Clause
// Temporary working directories for tests.
#include "tests/support/temp_cwd.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

TempCwd::TempCwd()
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr)
        m_previous = cwd;
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + tmpl);
    m_path = tmpl;
    if (chdir(m_path.c_str()) != 0)
        throw std::runtime_error("chdir failed for " + m_path);
}

TempCwd::~TempCwd()
{
    if (!m_previous.empty() && chdir(m_previous.c_str()) != 0) {
        // Nothing sensible to do in a destructor; the directory is removed anyway.
    }
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string capture_fixture(const std::string& name)
{
    const char* dir = std::getenv("QUILLON_CAPTURES_DIR");
    if (dir == nullptr || *dir == '\0')
        dir = QUILLON_CAPTURES_DIR;
    return std::string(dir) + "/" + name;
}
