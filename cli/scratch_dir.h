// SPDX-License-Identifier: BSD-3-Clause
// The temporary working directory quillon-cli runs the pipeline in: the pipe, the "data"
// folder with the four views' row files and the live capture data file all go there, so a
// run never touches the files of a window (or of another run) in the user's directory.
//
// Rules of use: one at a time, on the main thread, since the working directory is
// process-wide. Paths the user gave are relative to the directory the program started in:
// resolve them with userPath(). Stay inside until the pipeline is gone: the stores name their
// files relative to the working directory, also when they delete them.
#pragma once

#include <string>

#include "storage/owned_folder.h"

// Removes the scratch folders under tmp whose owning quillon-cli is gone (its lock on the
// folder's "owner" file is free): runs killed before they could remove their own. Folders of
// other users, of runs still going or just starting (no owner file yet) and anything that is
// not a real folder are left alone.
void remove_stale_scratch_directories(const std::string& tmp);

class ScratchDirectory
{
public:
    // Removes stale scratch folders, creates a fresh directory under $TMPDIR (or /tmp) with an
    // "owner" file this process holds locked while it lives (its id inside), and makes it the
    // working directory; ok() tells whether that worked, error() why not.
    ScratchDirectory();
    // Returns to the starting directory and removes the scratch directory with its contents.
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    // The scratch directory's absolute path.
    const std::string& path() const { return m_path; }
    // A path the user gave, made absolute against the starting directory.
    std::string userPath(const std::string& given) const;

private:
    std::string m_start;
    std::string m_path;
    std::string m_error;
    bool m_ok = false;
    bool m_inside = false;
    OwnedFolder m_folder; // its owner file locked as long as the object lives
};
