// SPDX-License-Identifier: BSD-3-Clause
// Making, pointing at and removing one window's run folders.
#include "capture/run_files.h"

#include <unistd.h>

#include "capture/pipe_reader.h"
#include "storage/file_map.h"
#include "storage/user_dirs.h"

namespace
{

// Each prefix goes both to the removal of stale folders and to the creation of the new one, so the
// two calls must keep using the same text.
constexpr char kDataPrefix[] = "run-";
constexpr char kPipePrefix[] = "window-";

} // namespace

RunFiles::~RunFiles()
{
    remove();
}

bool RunFiles::open(const std::string& dataParent, std::string& error)
{
    const std::string runtime = quillon_runtime_dir();
    if (!make_private_dir(runtime, error)) {
        error = "the folder for the capture pipe cannot be made: " + error;
        return false;
    }
    owned_folders_remove_stale(runtime, kPipePrefix);
    // For process id 1234 the folder names begin with window-1234- and run-1234-.
    const std::string pid = std::to_string(getpid()) + "-";
    if (!owned_folder_create(runtime, kPipePrefix + pid, m_pipe, error)) {
        error = "the folder for the capture pipe cannot be made: " + error;
        return false;
    }
    std::string cache = dataParent.empty() ? quillon_cache_dir() : dataParent;
    if (cache.empty())
        cache = quillon_runtime_dir() + "/cache"; // no HOME at all: beside the pipe
    if (!make_private_dir(cache, error)) {
        error = "the folder for the row files cannot be made: " + error;
        // The pipe folder exists by now, so a failure from here on has to take it away again.
        remove();
        return false;
    }
    owned_folders_remove_stale(cache, kDataPrefix);
    if (!owned_folder_create(cache, kDataPrefix + pid, m_data, error)) {
        error = "the folder for the row files cannot be made: " + error;
        remove();
        return false;
    }
    // The process-wide paths are set only once both folders exist, so a failed open() leaves them
    // as they were.
    m_pipePath = m_pipe.of_path + "/" + kPipeName;
    set_capture_pipe_path(m_pipePath);
    hs_set_data_dir(m_data.of_path);
    return true;
}

void RunFiles::remove()
{
    // Only the folders go: m_pipePath and the process-wide paths keep their values.
    owned_folder_remove(m_data);
    owned_folder_remove(m_pipe);
}
