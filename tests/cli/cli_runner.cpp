// SPDX-License-Identifier: BSD-3-Clause
// Child processes for the command-line tests: fork, exec, and both output streams read
// through poll so that neither pipe can fill up and stall the child.
#include "tests/cli/cli_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& c : changes)
            replaced = replaced || c.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

// argv and envp of a child, with the storage they point into.
struct ChildArgs {
    std::vector<std::string> argStore;
    std::vector<std::string> envStore;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ChildArgs(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        argStore.push_back(program);
        argStore.insert(argStore.end(), args.begin(), args.end());
        for (std::string& a : argStore)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        envStore = mergedEnvironment(env);
        for (std::string& e : envStore)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
    }
};

CliRun runChild(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
    const std::string& stdinPath = "/dev/null", bool stderrTerminal = false)
{
    CliRun run;
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0) {
        run.err = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    // A pseudo-terminal for standard error, where the program is to believe a user watches.
    if (stderrTerminal ? openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0 : pipe(errPipe) != 0) {
        run.err = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    ChildArgs child(program, args, env);

    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open(stdinPath.c_str(), O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : { outPipe[0], outPipe[1], errPipe[0], errPipe[1], devNull })
            close(fd);
        execvpe(program.c_str(), child.argv.data(), child.envp.data());
        std::fprintf(stderr, "exec %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    std::string* sinks[2] = { &run.out, &run.err };
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A terminal's master reads EIO once the last writer has gone.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace

std::string cli_program()
{
    return std::string(QUILLON_BUILD_DIR) + "/cli/quillon-cli";
}

CliRun run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    return runChild(cli_program(), args, env);
}

CliRun run_program(
    const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    return runChild(program, args, env);
}

CliRun run_cli_from(
    const std::string& stdinPath, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    return runChild(cli_program(), args, env, stdinPath);
}

CliRun run_cli_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    return runChild(cli_program(), args, env, "/dev/null", true);
}

pid_t start_program(const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::string>& env, const std::string& stdinPath, const std::string& stdoutPath,
    const std::string& stderrPath)
{
    ChildArgs child(program, args, env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(stdinPath.c_str(), O_RDONLY);
        const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvpe(program.c_str(), child.argv.data(), child.envp.data());
        std::fprintf(stderr, "exec %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    return pid;
}

int wait_program(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool program_on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return false;
}

std::vector<std::string> text_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string simulator_path_env(const std::string& extraArguments)
{
    namespace fs = std::filesystem;
    const fs::path bin = fs::current_path() / "bin";
    if (!fs::exists(bin / "cli_test_sniffer")) {
        fs::create_directories(bin);
        fs::copy_file(std::string(QUILLON_BUILD_DIR) + "/sim/usb_sniffer", bin / "cli_test_sniffer");
    }
    std::ofstream script(bin / "usb_sniffer");
    script << "#!/bin/sh\nexec \"" << (bin / "cli_test_sniffer").string() << "\" \"$@\" " << extraArguments << "\n";
    script.close();
    fs::permissions(bin / "usb_sniffer", fs::perms::owner_all, fs::perm_options::add);
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::string without_frames(const std::string& out)
{
    static const std::regex text(" \\| Frame=[0-9]+");
    static const std::regex typed("\"index\": [0-9]+, \"frame\": [0-9]+, ");
    static const std::regex line("\\[\"Frame\", \"[0-9]+\"\\], ");
    return std::regex_replace(std::regex_replace(std::regex_replace(out, text, ""), typed, ""), line, "");
}

std::string without_times(const std::string& out)
{
    static const std::regex time(" [0-9]+(\\.[0-9]+)? (ns|us|ms|s)   ");
    static const std::string start = "# capture starts ";
    std::string rows = out;
    if (rows.rfind(start, 0) == 0) {
        const size_t end = rows.find('\n');
        rows = end == std::string::npos ? std::string() : rows.substr(end + 1);
    }
    return std::regex_replace(rows, time, "T");
}
