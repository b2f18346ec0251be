// SPDX-License-Identifier: BSD-3-Clause
// Replacing a file whole: the new content is written into a temporary file beside the
// destination and renamed over it only when complete, so a failure, a full disk or a killed
// program leaves the earlier file as it was, and a symbolic link at the destination is
// replaced by the new file rather than written through.
//
// Rules of use: plain functions, no state; one FileReplacement per file being written, from
// one thread. The temporary file is named ".NAME.XXXXXX" in the destination's folder.
#pragma once

#include <string>

struct FileReplacement {
    int fr_fd = -1; // the temporary file, open for writing; -1 when none
    std::string fr_temp; // its path
    std::string fr_path; // the destination
};

// Creates the temporary file for path (mode 0666 less the umask, as a new file gets). False,
// with a message naming path and the system's error, when it cannot be made.
bool file_replace_begin(FileReplacement& r, const std::string& path, std::string& error);
// Flushes the temporary file to disk, closes it and renames it over the destination. False,
// with a message, when any step fails; the temporary file is removed then and the destination
// is left as it was.
bool file_replace_commit(FileReplacement& r, std::string& error);
// Closes and removes the temporary file; the destination is not touched. Harmless when
// nothing is open.
void file_replace_abandon(FileReplacement& r);
