// SPDX-License-Identifier: BSD-3-Clause
// Locating the simulated usb_sniffer relative to the running program.
#include "capture/simulated_program.h"

#include "build_config.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace
{

// In the order they are tried: relative to the folder of the running program (an installed
// program in bin/, the build tree, the extcap in Wireshark's folder), then where the configured
// prefix and the packages put it, for a copy of the extcap in a personal extcap folder.
const char* const kPlaces[]
    = { QUILLON_SIM_FROM_BIN, "../sim", QUILLON_SIM_FROM_EXTCAP, QUILLON_SIM_INSTALLED, QUILLON_SIM_PACKAGED };

std::string placeDir(const std::string& base, const char* place)
{
    return place[0] == '/' ? std::string(place) : base + "/" + place;
}

std::string programDir()
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    const std::string path(exe, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

std::string simulated_program_dir()
{
    const std::string base = programDir();
    if (base.empty())
        return std::string();
    for (const char* place : kPlaces) {
        const std::string dir = placeDir(base, place);
        char resolved[PATH_MAX];
        if (access((dir + "/usb_sniffer").c_str(), X_OK) == 0 && realpath(dir.c_str(), resolved) != nullptr)
            return resolved;
    }
    return std::string();
}

bool put_simulated_program_first_on_path(std::string& error)
{
    const std::string dir = simulated_program_dir();
    if (dir.empty()) {
        std::string places;
        for (const char* place : kPlaces)
            places += (places.empty() ? "" : ", ") + placeDir(programDir(), place);
        error = "the simulated usb_sniffer is not installed (looked in " + places + ")";
        return false;
    }
    const char* path = std::getenv("PATH");
    const std::string value = path != nullptr && *path != '\0' ? dir + ":" + path : dir;
    setenv("PATH", value.c_str(), 1);
    return true;
}
