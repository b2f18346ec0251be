// SPDX-License-Identifier: BSD-3-Clause
// Runs a test inside a fresh temporary working directory, removed afterwards, so that the
// stores' fixed file names under ./data never collide between tests running in parallel; the
// XDG cache and runtime folders point into a fresh folder beside it for as long.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TempCwd {
public:
    TempCwd();
    ~TempCwd();
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;

    const std::string& path() const { return m_path; }
    // The folder holding "cache" ($XDG_CACHE_HOME) and "runtime" ($XDG_RUNTIME_DIR).
    const std::string& xdgPath() const { return m_xdg; }

private:
    std::string m_previous;
    std::string m_path;
    std::string m_xdg;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_previousEnv;
};

// Path of a file in the copy of the shared real captures (tests/fixtures/captures) (QUILLON_CAPTURES_DIR in the
// environment, else the folder the build was configured with).
std::string capture_fixture(const std::string& name);

// Paths of the pcap and pcapng files among those captures, sorted by name; empty when the
// folder is missing.
std::vector<std::string> shared_pcap_captures();
