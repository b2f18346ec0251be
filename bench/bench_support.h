// SPDX-License-Identifier: BSD-3-Clause
// What several benchmark programs need around their figures: the process's resident memory as
// /proc/self/status counts it, and a scratch working folder for the files the code under
// measure makes in its working directory.
#pragma once

#include <string>

// A /proc/self/status figure (RssAnon, RssFile, VmRSS, ...) in bytes; 0 when it is absent.
double process_status_bytes(const char* field);

// Anonymous resident bytes of this process (heap and private mappings, not mapped files).
inline double anon_bytes()
{
    return process_status_bytes("RssAnon");
}

// A fresh folder under the temporary directory, made the working directory for its lifetime;
// the previous working directory comes back and the folder is removed when it is destroyed.
class BenchScratchDir
{
public:
    // prefix names the folder (quillon-NAME-bench-XXXXXX); a failure is printed, see ok().
    explicit BenchScratchDir(const std::string& prefix);
    ~BenchScratchDir();
    BenchScratchDir(const BenchScratchDir&) = delete;
    BenchScratchDir& operator=(const BenchScratchDir&) = delete;

    // False when the folder could not be made or entered (the reason went to stderr).
    bool ok() const { return m_ok; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_ok = false;
};
