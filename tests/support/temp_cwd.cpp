// SPDX-License-Identifier: BSD-3-Clause
// Temporary working directories for tests.
#include "tests/support/temp_cwd.h"

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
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
    // The programs' own folders (cache, runtime) go to a private place beside it, so no test
    // touches the user's and none sees another's.
    std::string xdg = (std::filesystem::temp_directory_path() / "quillon-test-xdg-XXXXXX").string();
    if (mkdtemp(xdg.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + xdg);
    m_xdg = xdg;
    for (const char* name : { "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
        const char* old = std::getenv(name);
        m_previousEnv.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_CACHE_HOME", (m_xdg + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_xdg + "/runtime").c_str(), 1);
    // Private, as the XDG rules want a runtime folder.
    mkdir((m_xdg + "/runtime").c_str(), 0700);
}

TempCwd::~TempCwd()
{
    if (!m_previous.empty() && chdir(m_previous.c_str()) != 0) {
        // Nothing sensible to do in a destructor; the directory is removed anyway.
    }
    for (const auto& [name, value] : m_previousEnv) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    std::filesystem::remove_all(m_xdg, ec);
}

std::string capture_fixture(const std::string& name)
{
    const char* dir = std::getenv("QUILLON_CAPTURES_DIR");
    if (dir == nullptr || *dir == '\0')
        dir = QUILLON_CAPTURES_DIR;
    return std::string(dir) + "/" + name;
}

std::vector<std::string> shared_pcap_captures()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(capture_fixture(""), ec)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".pcap" || ext == ".pcapng")
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}
