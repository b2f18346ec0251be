// SPDX-License-Identifier: BSD-3-Clause
// Ends stray copies of a program by name, so that a capture program left over from an earlier
// run cannot hold the pipe. Headless: it only reads /proc and sends signals.
//
// Rules of use: any thread; it never kills the calling process.
#pragma once

#include <string>

// Sends SIGKILL to every process of this user whose /proc/<pid>/comm equals name ignoring
// letter case (another user's are left alone); returns true when at least one was killed,
// false when none was or /proc cannot be read.
bool KillProcessByName(const char* name);

// The environment variable every capture program we start carries: "PID STARTTIME" of the
// process that started it, so that a later start can tell an orphan (its owner gone) from a
// running capture of another window, of quillon-cli or of an extcap, whatever its parent is now.
constexpr char kCaptureOwnerVariable[] = "QUILLON_CAPTURE_OWNER";
// This process's owner mark ("PID STARTTIME", the start time in clock ticks since boot as
// /proc/PID/stat gives it); empty when /proc cannot be read.
std::string capture_owner_mark();
// Stops (SIGKILL) the processes of this user named name that are strays: those that write into
// ownPipe (an absolute path: this window's own pipe), those we started whose owner has gone
// (their owner mark names a process that no longer runs), and those without a mark whose
// parent is gone (parent id 1) and that write a pipe of Quillon's name. Any other process of that name is
// left running: a capture of another window, of quillon-cli, of Wireshark's extcap, or one a
// user started by hand. Returns how many were stopped.
int stop_stray_capture_programs(const char* name, const std::string& ownPipe);
