// SPDX-License-Identifier: BSD-3-Clause
// Resident memory figures and scratch working folders for the benchmark programs.
#include "bench/bench_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

// Scans the process status text for one figure, and ties a temporary working folder to an object's
// lifetime, with m_path and m_ok recording how far the constructor got so that the destructor
// undoes just that much.
double process_status_bytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    // The colon stops a field from matching a longer name that starts the same; "VmRSS:   2048 kB"
    // yields 2048 * 1024 = 2097152.
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atof(line.c_str() + prefix.size()) * 1024.0; // the figure is in kB
    }
    return 0;
}

BenchScratchDir::BenchScratchDir(const std::string& prefix)
{
    std::error_code ec;
    m_previous = std::filesystem::current_path(ec).string();
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / ("quillon-" + prefix + "-XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so tmpl then holds the real name.
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::fprintf(
            stderr, "%s: cannot make a scratch folder %s: %s\n", prefix.c_str(), tmpl.c_str(), std::strerror(errno));
        return;
    }
    // Set before chdir, so a folder that cannot be entered is still removed.
    m_path = tmpl;
    if (chdir(m_path.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot enter the scratch folder %s: %s\n", prefix.c_str(), m_path.c_str(),
            std::strerror(errno));
        return;
    }
    m_ok = true;
}

BenchScratchDir::~BenchScratchDir()
{
    // Leaves before the removal, or the process would sit in a deleted directory; m_previous is
    // empty if current_path failed.
    if (m_ok && chdir(m_previous.empty() ? "/" : m_previous.c_str()) != 0)
        std::perror("leaving the scratch folder");
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}
