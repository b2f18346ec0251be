// SPDX-License-Identifier: BSD-3-Clause
// Private folders that belong to one running process and are removed by a later one once that
// process is gone, however it ended: the folder holds an "owner" file its process keeps locked
// (flock) while it lives; the system drops the lock when the process ends, even by SIGKILL,
// and a lock also works across pid namespaces, where a process id would name someone else.
//
// Rules of use: plain functions, any thread; an OwnedFolder is used by one thread.
#pragma once

#include <string>

struct OwnedFolder {
    std::string of_path; // absolute; empty when none
    int of_ownerFd = -1; // the locked owner file, open while the folder is ours
};

// Makes a fresh folder "parent/prefixXXXXXX" (parent must exist), private to this user, with
// its owner file locked. False with error naming the folder and the
// system's reason.
bool owned_folder_create(const std::string& parent, const std::string& prefix, OwnedFolder& out, std::string& error);
// Removes the folder with its contents and gives up the lock; harmless for an empty one.
void owned_folder_remove(OwnedFolder& folder);
// Removes the folders "parent/prefix*" of this user whose owner is gone (their owner file's
// lock is free). Folders still being made (no owner file yet), another user's, links and
// anything that is not a folder are left alone.
void owned_folders_remove_stale(const std::string& parent, const std::string& prefix);
