// SPDX-License-Identifier: BSD-3-Clause
// The folders Quillon keeps its own files in, after the XDG base directory rules: the cache
// folder (row files, capture data, the register of files being written) and the runtime
// folder (pipes), and making such a folder private to this user.
//
// Rules of use: plain functions, any thread; they read the environment at each call.
#pragma once

#include <string>

// "$XDG_CACHE_HOME/quillon", else "$HOME/.cache/quillon"; empty when neither is set (absolute).
std::string quillon_cache_dir();
// "$XDG_RUNTIME_DIR/quillon" when that is set and absolute, else "$TMPDIR/quillon-<uid>" (or
// "/tmp/quillon-<uid>").
std::string quillon_runtime_dir();
// Creates path and its missing parents; path itself with mode 0700. True when path is then a
// folder of this user that nobody else can write into (a group or world writable one is made
// private). False with error naming the folder and the system's reason otherwise; a symbolic
// link or someone else's folder at path is refused.
bool make_private_dir(const std::string& path, std::string& error);
