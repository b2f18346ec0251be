// SPDX-License-Identifier: BSD-3-Clause
// Runs a test inside a fresh temporary working directory, removed afterwards, so that the
// stores' fixed file names under ./data never collide between tests running in parallel.
#pragma once

#include <string>

class TempCwd {
public:
    TempCwd();
    ~TempCwd();
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_previous;
    std::string m_path;
};

// Path of a file in the copy of the shared real captures (tests/fixtures/captures) (QUILLON_CAPTURES_DIR in the
// environment, else the folder the build was configured with).
std::string capture_fixture(const std::string& name);
