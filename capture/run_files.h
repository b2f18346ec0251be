// SPDX-License-Identifier: BSD-3-Clause
// Where one window's run files go: its pipe in a private folder under the runtime folder
// ($XDG_RUNTIME_DIR/quillon/window-PID-XXXXXX/usbrawdata.tavlo), its row files and live capture
// data file in a private folder of the run under the cache folder ($XDG_CACHE_HOME/quillon/
// run-PID-XXXXXX, or under a folder the user chose). Both are removed when the run ends, and
// those of runs whose process is gone at the next start (storage/owned_folder.h). Nothing goes
// into the working directory.
//
// Rules of use: one RunFiles per process, made on the main thread before the pipeline and the
// models, and destroyed after them: it sets the process-wide pipe path and data folder.
#pragma once

#include <string>

#include "storage/owned_folder.h"

class RunFiles
{
public:
    RunFiles() = default;
    // Removes both folders with what they hold.
    ~RunFiles();
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // Makes both folders (the data folder's parent is dataParent, or the cache folder when
    // empty), removes those of runs that are gone, and points the pipeline and the stores at
    // them. False, with error naming the folder and why, when a folder cannot be made.
    bool open(const std::string& dataParent, std::string& error);
    // Removes both folders now (idempotent): for an end that skips destructors.
    void remove();

    const std::string& dataDir() const { return m_data.of_path; }
    const std::string& pipePath() const { return m_pipePath; }

private:
    OwnedFolder m_data;
    OwnedFolder m_pipe;
    std::string m_pipePath;
};
