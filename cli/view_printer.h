// Printing the chosen views of a headless run: each view's rows in order, each row followed by
// its children, rendered through the same record path the delegates paint from.
//
// Rules of use: main thread, once the consumer has ended (nothing appends any more).
#pragma once

#include <cstdio>

#include "cli/cli_options.h"

class HeadlessPipeline;

// Prints every row of the views in the views bit set to out, with a heading per view in text
// format when more than one view is printed, and flushes out. Returns true when everything was
// written or the reader went away (EPIPE: a `| head` has all it wanted); otherwise reports the
// failed write (a full disk) and returns false.
bool cli_print_views(HeadlessPipeline& pipeline, unsigned views, CliFormat format, FILE* out);
