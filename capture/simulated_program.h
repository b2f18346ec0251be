// SPDX-License-Identifier: BSD-3-Clause
// Finding Quillon's simulated capture program for `quillon --simulate`, `quillon-cli capture
// --simulate` and the Wireshark extcap. It is never on PATH (it would shadow a real capture
// program of the same name): installed it lives in PREFIX/libexec/quillon, in a build tree in
// build/sim, and each program looks for it relative to its own location, then at the
// installed places recorded when Quillon was configured.
//
// Rules of use: call on the main thread before any capture program is started; PATH is
// process-wide.
#pragma once

#include <string>

// The folder holding an executable usb_sniffer: beside the running program (its own folder's
// ../libexec/quillon, ../sim, or the same folder seen from Wireshark's extcap folder), else under
// the configured install prefix or /usr; empty when there is none.
std::string simulated_program_dir();

// Puts simulated_program_dir() first on PATH. False, with error naming the places searched,
// when there is none.
bool put_simulated_program_first_on_path(std::string& error);
