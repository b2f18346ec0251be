// SPDX-License-Identifier: BSD-3-Clause
// The scratch folder of one fuzz process: made under $TMPDIR (or /tmp), removed when the
// process exits, and removed by a later fuzz process when this one crashed or was killed (the
// owner lock of storage/owned_folder.h), so long runs leave nothing behind.
#pragma once

#include <string>

// The folder "TMP/prefixXXXXXX" of this process, made at the first call (aborts when it
// cannot be made); stale folders of that prefix are removed first.
const std::string& fuzz_scratch_folder(const char* prefix);
