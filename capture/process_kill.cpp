// SPDX-License-Identifier: BSD-3-Clause
// Kills processes by their /proc comm name, matched without regard to letter case.
#include "capture/process_kill.h"

#include "capture/pipe_reader.h"

#include <QDebug>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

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

// The number after key on its line of /proc/<pid>/status; -1 when unreadable.
long statusNumber(pid_t pid, const char* key)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    const size_t keyLen = std::strlen(key);
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, keyLen) == 0) {
            value = std::strtol(line + keyLen, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// The real user id on the "Uid:" line (the owner of /proc/<pid> itself is root for a process
// that is not dumpable); -1 when unreadable.
long realUid(pid_t pid)
{
    return statusNumber(pid, "Uid:");
}

// The whole of a small /proc file (cmdline, environ: NUL-separated); empty when unreadable.
std::string readProcFile(pid_t pid, const char* file)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return std::string();
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

std::vector<std::string> splitNul(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size())
        parts.push_back(text.substr(start));
    return parts;
}

// Field 22 of /proc/<pid>/stat (start time in clock ticks); the fields after the command name,
// which may hold blanks and parentheses, are counted from its last ')'. Empty when unreadable.
std::string startTime(pid_t pid)
{
    const std::string stat = readProcFile(pid, "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::string();
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // state is field 3; starttime is field 22.
    for (int n = 3; n <= 22; ++n) {
        if (!(fields >> field))
            return std::string();
    }
    return field;
}

// The argument that follows "-f" (the pipe the capture program writes), made absolute against
// the process's working directory; empty when there is none.
std::string pipeArgument(pid_t pid)
{
    const std::vector<std::string> args = splitNul(readProcFile(pid, "cmdline"));
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-f")
            continue;
        const std::string& pipe = args[i + 1];
        if (!pipe.empty() && pipe[0] == '/')
            return pipe;
        char cwdLink[64];
        std::snprintf(cwdLink, sizeof cwdLink, "/proc/%d/cwd", static_cast<int>(pid));
        char cwd[4096];
        const ssize_t n = readlink(cwdLink, cwd, sizeof cwd - 1);
        if (n <= 0)
            return std::string();
        cwd[n] = '\0';
        return std::string(cwd) + "/" + pipe;
    }
    return std::string();
}

// The parent's id on the "PPid:" line; -1 when unreadable.
long parentId(pid_t pid)
{
    return statusNumber(pid, "PPid:");
}

// What the owner mark in the process's environment says: 1 its owner is gone (or its id taken
// by a later process), 0 its owner runs, -1 no mark (or none we can read).
int ownerGone(pid_t pid)
{
    const std::string prefix = std::string(kCaptureOwnerVariable) + "=";
    for (const std::string& entry : splitNul(readProcFile(pid, "environ"))) {
        if (entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::istringstream mark(entry.substr(prefix.size()));
        long owner = 0;
        std::string started;
        if (!(mark >> owner >> started) || owner <= 0)
            return -1;
        return startTime(static_cast<pid_t>(owner)) != started ? 1 : 0;
    }
    return -1;
}

// True when path names a pipe of the name Quillon gives its pipes.
bool isOurPipeName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, kPipeName) == 0;
}

} // namespace

std::string capture_owner_mark()
{
    const std::string started = startTime(getpid());
    return started.empty() ? std::string() : std::to_string(getpid()) + " " + started;
}

int stop_stray_capture_programs(const char* name, const std::string& ownPipe)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        qWarning("cannot read /proc to look for stray capture programs: %s", strerror(errno));
        return 0;
    }
    const pid_t self = getpid();
    int stopped = 0;
    while (const dirent* entry = readdir(proc)) {
        if (!isAllDigits(entry->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        char comm[256];
        if (pid == self || !readComm(pid, comm, sizeof comm) || strcasecmp(comm, name) != 0)
            continue;
        if (realUid(pid) != static_cast<long>(getuid()))
            continue;
        const std::string pipe = pipeArgument(pid);
        const bool intoOurPipe = !ownPipe.empty() && pipe == ownPipe;
        // Without a mark (started by an older Quillon), an orphan is one whose parent is gone
        // (re-parented to init) and that writes a pipe of our name.
        const int gone = ownerGone(pid);
        const bool orphan = gone == 1 || (gone == -1 && parentId(pid) == 1 && isOurPipeName(pipe));
        if (!intoOurPipe && !orphan)
            continue;
        if (kill(pid, SIGKILL) != 0) {
            qWarning(
                "cannot stop the stray capture program %s (pid %d): %s", comm, static_cast<int>(pid), strerror(errno));
            continue;
        }
        qDebug("stopped the stray capture program %s (pid %d): %s", comm, static_cast<int>(pid),
            intoOurPipe ? "it writes into this window's pipe" : "the program that started it is gone");
        ++stopped;
    }
    closedir(proc);
    return stopped;
}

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
