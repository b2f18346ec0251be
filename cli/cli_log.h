// SPDX-License-Identifier: BSD-3-Clause
// Where the layers' log lines go in quillon-cli. The decoder and the pipeline trace every step
// on the debug stream, which would bury the output; those traces are off unless the user turns
// them on through Qt's own QT_LOGGING_RULES (for example "default.debug=true"). Warnings and
// worse always reach standard error, one line each, except while the program itself stops the
// capture program or tears the pipeline down: the process manager then reports the kill it was
// asked for ("crashed") or that there was nothing left to kill, which is no news to the user.
//
// Rules of use: install once in main before anything logs; the quiet switch is a process-wide
// flag, set from the main thread.
#pragma once

// Installs the message handler and the default filter rules.
void cli_install_log_handler();
// While quiet, warnings are dropped too (fatal messages never are).
void cli_log_quiet(bool quiet);
