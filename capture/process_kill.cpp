// SPDX-License-Identifier: BSD-3-Clause
// Kills processes by their /proc comm name, matched without regard to letter case.
#include "capture/process_kill.h"

#include <QDebug>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

namespace
{

bool isAllDigits(const char* s)
{
    if (*s == '\0')
        return false;
    for (; *s != '\0'; ++s) {
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    }
    return true;
}

// The first line of /proc/<pid>/comm into out (without its newline); false when unreadable.
bool readComm(pid_t pid, char* out, size_t size)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return false;
    const bool got = std::fgets(out, static_cast<int>(size), f) != nullptr;
    std::fclose(f);
    if (!got)
        return false;
    out[std::strcspn(out, "\n")] = '\0';
    return true;
}

// The real user id on the "Uid:" line of /proc/<pid>/status (the owner of /proc/<pid> itself
// is root for a process that is not dumpable); -1 when unreadable.
long realUid(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long uid = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "Uid:", 4) == 0) {
            uid = std::strtol(line + 4, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return uid;
}

} // namespace

bool KillProcessByName(const char* name)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        std::printf("cannot open /proc: %s\n", strerror(errno));
        return false;
    }
    const pid_t self = getpid();
    bool killed = false;
    while (const dirent* entry = readdir(proc)) {
        if (!isAllDigits(entry->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == self)
            continue;
        char comm[256]; // at most 255 characters of the first line
        if (!readComm(pid, comm, sizeof comm))
            continue;
        if (strcasecmp(comm, name) != 0)
            continue;
        // Another user's capture program is none of ours to stop.
        if (realUid(pid) != static_cast<long>(getuid())) {
            qDebug("process %d (%s) belongs to another user: left running", static_cast<int>(pid), comm);
            continue;
        }
        if (kill(pid, SIGKILL) != 0) {
            qDebug("cannot kill process %s (pid %d): %s\n", name, static_cast<int>(pid), strerror(errno));
        } else {
            qDebug("killed process %s (pid %d)\n", name, static_cast<int>(pid));
            killed = true;
        }
    }
    closedir(proc);
    qDebug(killed ? "find api!!!\n" : "not find api!!!\n");
    return killed;
}
