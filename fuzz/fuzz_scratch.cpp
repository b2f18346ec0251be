// SPDX-License-Identifier: BSD-3-Clause
// One scratch folder per fuzz process.
#include "fuzz/fuzz_scratch.h"

#include <cstdio>
#include <cstdlib>

#include "storage/owned_folder.h"

namespace
{

OwnedFolder g_folder;

} // namespace

const std::string& fuzz_scratch_folder(const char* prefix)
{
    // Later calls get the first folder back, whatever prefix they pass.
    if (!g_folder.of_path.empty())
        return g_folder.of_path;
    const char* tmpEnv = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR gives /tmp: the pipeline changes into the folder, after
    // which a relative path would name another place.
    const std::string tmp = tmpEnv != nullptr && tmpEnv[0] == '/' ? tmpEnv : "/tmp";
    owned_folders_remove_stale(tmp, prefix);
    std::string error;
    if (!owned_folder_create(tmp, prefix, g_folder, error)) {
        std::fprintf(stderr, "fuzz scratch folder: %s\n", error.c_str());
        std::abort();
    }
    // Registered only after creation succeeded; without captures the lambda converts to atexit's
    // plain function pointer.
    std::atexit([] { owned_folder_remove(g_folder); });
    return g_folder.of_path;
}
