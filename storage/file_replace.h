// SPDX-License-Identifier: BSD-3-Clause
// Writing an output where its name points. A name that holds nothing yet or a regular file
// gets the new content in a temporary file beside it, renamed over it only when complete, so a
// failure, a full disk or a killed program leaves the earlier file as it was. A symbolic link is
// followed to its target, where the same rule applies: the link stays, its target gets the
// content. A FIFO, a character device or a socket is written in place and never replaced (a
// reader of the FIFO gets the stream; /dev/null stays a device). A folder or a block device is
// refused.
//
// Temporary files are named ".NAME.quillon-partial.XXXXXX" and listed, while they are written,
// in a register of locked entries (in the cache folder, see storage/user_dirs.h), so that
// remove_abandoned_partial_files() at the next start removes those whose writer was killed.
//
// Rules of use: plain functions, no state; one FileReplacement per file being written, from
// one thread.
#pragma once

#include <string>

// What opening a FIFO that nobody reads does.
enum class FifoWait {
    ForReader, // blocks until a reader opens it, as a shell redirection does
    Refuse, // fails at once ("no program reads from it"): a window must not hang
};

struct FileReplacement {
    int fr_fd = -1; // the file to write: the temporary file, or the destination itself
    std::string fr_temp; // the temporary file's path; empty when written in place
    std::string fr_path; // the file renamed over (a link's target); the destination when in place
    int fr_entry = -1; // the locked register entry naming fr_temp; -1 when none
    std::string fr_entryPath;
};

// Opens path for a whole new content, as its kind asks (see above); a replaced regular file's
// mode is kept, a new file gets 0666 less the umask. False, with a message naming path, what it
// is and the system's error, when it cannot be opened or is refused; nothing is changed then.
bool file_replace_begin(
    FileReplacement& r, const std::string& path, std::string& error, FifoWait wait = FifoWait::ForReader);
// Opens what path points to for writing in place, whatever it is, by the same rules of links,
// folders and block devices: a regular file is emptied and written as it is read (a capture
// followed while it grows), a missing one created (0666 less the umask). False with a message
// as begin.
bool file_replace_begin_in_place(
    FileReplacement& r, const std::string& path, std::string& error, FifoWait wait = FifoWait::ForReader);
// Tells, without changing anything, whether file_replace_begin_in_place(path) is refused or
// bound to fail (a folder, a block device, a folder or file not writable); false with the
// message it would give.
bool file_replace_check(const std::string& path, std::string& error);
// True when begin opened the destination itself (a FIFO, a character device or a socket).
bool file_replace_in_place(const FileReplacement& r);
// Completes the output: a temporary file is flushed to disk, closed and renamed over its
// destination; a file written in place is closed. False, with a message, when any step fails;
// the temporary file is removed then and the destination is left as it was.
bool file_replace_commit(FileReplacement& r, std::string& error);
// Closes and removes the temporary file; the destination is not touched. Harmless when
// nothing is open.
void file_replace_abandon(FileReplacement& r);

// Removes the temporary files of writers that are gone (their register entry is no longer
// locked), and their entries. Files that are not ours by name and owner are left alone. Call
// at a program's start.
void remove_abandoned_partial_files();
// The register's folder ("<cache>/partial"); empty when no cache folder is known.
std::string partial_register_dir();
