// SPDX-License-Identifier: BSD-3-Clause
// Ends stray copies of a program by name, so that a capture program left over from an earlier
// run cannot hold the pipe. Headless: it only reads /proc and sends signals.
//
// Rules of use: any thread; it never kills the calling process.
#pragma once

// Sends SIGKILL to every process of this user whose /proc/<pid>/comm equals name ignoring
// letter case (another user's are left alone); returns true when at least one was killed,
// false when none was or /proc cannot be read.
bool KillProcessByName(const char* name);
