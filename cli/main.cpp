// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli's entry point: parses the command line and runs one subcommand.
#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "build_config.h"
#include "capture/simulated_program.h"
#include "cli/cli_log.h"
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "storage/file_replace.h"

namespace
{

int runCommand(int argc, char** argv, const CliOptions& opts)
{
    if (opts.command == CliCommand::Convert)
        return cli_convert(opts);
    // The pipeline is a QThread and the process manager a QProcess.
    QCoreApplication app(argc, argv);
    cli_install_log_handler();
    switch (opts.command) {
    case CliCommand::Decode:
        return cli_decode(opts);
    case CliCommand::Capture:
        return cli_capture(opts);
    case CliCommand::Bench:
        return cli_bench(opts);
    case CliCommand::Convert:
    case CliCommand::None:
        break;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that goes away (`quillon-cli decode big.pcap | head`) must not kill the program
    // before it has removed its temporary directory; the failed write is seen and handled.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) exceeded must be an ordinary write error, reported with
    // the rows it cost, not a silent end with status 153.
    std::signal(SIGXFSZ, SIG_IGN);
    CliOptions opts;
    std::string error;
    switch (parse_cli_options(argc, argv, opts, error)) {
    case CliParse::Help:
        std::fputs(cli_usage(opts.command), stdout);
        return 0;
    case CliParse::Version:
        std::printf("quillon-cli %s\n", QUILLON_VERSION);
        return 0;
    case CliParse::Bad:
        std::fprintf(stderr, "quillon-cli: %s\n\n%s", error.c_str(), cli_usage(opts.command));
        return 2;
    case CliParse::Run:
        break;
    }
    cli_install_stop_signals();
    // Temporary files of a convert or capture -w that was killed before it could remove them.
    remove_abandoned_partial_files();
    if (opts.simulate && !put_simulated_program_first_on_path(error)) {
        std::fprintf(stderr, "quillon-cli: %s\n", error.c_str());
        return 1;
    }
    const int status = runCommand(argc, argv, opts);
    // What a command printed through stdio last (bench's figures) goes out here; a reader that
    // went away ends it as it ends every command.
    if (std::fflush(stdout) != 0 && errno == EPIPE)
        cli_note_reader_gone();
    return cli_exit_status(status);
}
