// SPDX-License-Identifier: BSD-3-Clause
// Small file helpers the tests of several layers share: a file's whole content, writing one,
// whether a path exists and what kind it is, and the temporary files an unfinished output left.
#pragma once

#include <string>
#include <sys/types.h>

// The whole content of the file at path; empty when it cannot be read.
std::string read_file(const std::string& path);

// Writes content as the whole file at path (created or truncated).
void write_file(const std::string& path, const std::string& content);

// Whether path names something; a link counts only when its target exists (access follows it).
bool exists(const std::string& path);

// The kind of what is at path as lstat gives it (S_IFREG, S_IFLNK, S_IFIFO, ...); 0 for nothing.
mode_t kind_of(const std::string& path);

// How many names in folder look like an output's temporary file (".quillon-partial.").
size_t partial_files(const std::string& folder);
