// SPDX-License-Identifier: BSD-3-Clause
// Sanitizer defaults compiled into every test binary, so that they hold both under ctest and
// when gtest_discover_tests runs the binary at build time.
#include <sanitizer/common_interface_defs.h>

extern "C" {

// Qt's offscreen platform plugin keeps a few allocations alive until exit.
const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

} // extern "C"
