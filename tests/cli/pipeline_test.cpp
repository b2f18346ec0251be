// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli in shell pipelines: "-" for standard input and output, FIFOs and /dev/stdin read
// as streams, SIGINT and SIGTERM ending every command cleanly (status 130 and 143, the
// temporary folder gone, an output file complete), progress on a terminal and silence without
// one, and `capture -w` writing a file that can be read while the capture runs. Also --version
// of both programs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "build_config.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

namespace fs = std::filesystem;

// Writes bytes into a FIFO from a thread of its own (opening a FIFO blocks until the other end
// opens); with holdOpen the write end stays open afterwards until release(), so the reader
// waits for more input.
class FifoFeeder
{
public:
    FifoFeeder(const std::string& path, Bytes bytes, bool holdOpen = false)
        : m_path(path)
    {
        mkfifo(path.c_str(), 0600);
        m_thread = std::thread([this, bytes = std::move(bytes), holdOpen] {
            FILE* f = std::fopen(m_path.c_str(), "wb");
            if (f == nullptr)
                return;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fflush(f);
            if (holdOpen) {
                while (!m_release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::fclose(f);
        });
    }
    ~FifoFeeder()
    {
        release();
        // A reader that never came would leave the open blocked: come as one.
        if (m_thread.joinable()) {
            const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
            m_thread.join();
            if (fd >= 0)
                close(fd);
        }
    }
    void release() { m_release.store(true); }

private:
    std::string m_path;
    std::atomic<bool> m_release { false };
    std::thread m_thread;
};

// Waits (up to a minute, for a loaded machine) until ready() holds.
template <typename Ready> bool waitFor(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

size_t entries(const std::string& dir)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

size_t lineCount(const std::string& path)
{
    const Bytes b = read_bytes(path);
    return static_cast<size_t>(std::count(b.begin(), b.end(), '\n'));
}

TEST(CliPipeline, BothProgramsPrintTheirVersion)
{
    const std::string app = std::string(QUILLON_BUILD_DIR) + "/app/quillon";
    for (const char* flag : { "--version", "-V" }) {
        SCOPED_TRACE(flag);
        const CliRun cli = run_cli({ flag });
        EXPECT_EQ(cli.status, 0);
        EXPECT_EQ(cli.out, std::string("quillon-cli ") + QUILLON_VERSION + "\n");
        // Before any window: no display is needed for it.
        const CliRun gui = run_program(app, { flag }, { "QT_QPA_PLATFORM=none-such", "DISPLAY=" });
        EXPECT_EQ(gui.status, 0) << gui.err;
        EXPECT_EQ(gui.out, std::string("quillon ") + QUILLON_VERSION + "\n");
    }
}

// Every way of handing a capture to decode gives the rows of the file itself.
TEST(CliPipeline, StandardInputFifosAndStandardOutputCarryCaptures)
{
    TempCwd cwd;
    const std::string mouse = capture_fixture("mouse.pcap");
    if (!fs::exists(mouse))
        GTEST_SKIP() << mouse << " not found";
    const CliRun expected = run_cli({ "decode", mouse, "--view", "transfers" });
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_FALSE(expected.out.empty());
    const Bytes pcap = read_bytes(mouse);

    // convert to standard output, in every format, and back through a pipe.
    for (const char* format : { "pcap", "pcapng", "tavlo" }) {
        SCOPED_TRACE(format);
        const CliRun out = run_cli({ "convert", mouse, "-", "-F", format });
        ASSERT_EQ(out.status, 0) << out.err;
        const Bytes stream(out.out.begin(), out.out.end());
        write_bytes(std::string("stream.") + format, stream);
        EXPECT_TRUE(packets_of(std::string("stream.") + format) == packets_of(mouse));
        {
            FifoFeeder feed("in.fifo", stream);
            const CliRun decoded = run_cli_from("in.fifo", { "decode", "-", "--view", "transfers" });
            EXPECT_EQ(decoded.status, 0) << decoded.err;
            // A .tavlo keeps the capture's own times; pcap and pcapng count from the first packet.
            EXPECT_TRUE(without_times(decoded.out) == without_times(expected.out));
        }
        fs::remove("in.fifo");
    }

    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool viaStdin; // the FIFO is standard input, else it is named on the command line
    };
    const Case cases[] = {
        { "decode - from a pipe", { "decode", "-", "--view", "transfers" }, true },
        { "decode /dev/stdin from a pipe", { "decode", "/dev/stdin", "--view", "transfers" }, true },
        { "decode a FIFO by name", { "decode", "in.fifo", "--view", "transfers" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FifoFeeder feed("in.fifo", pcap);
        const CliRun run = c.viaStdin ? run_cli_from("in.fifo", c.args) : run_cli(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out == expected.out);
        fs::remove("in.fifo");
    }
    {
        SCOPED_TRACE("decode - from a regular file");
        const CliRun run = run_cli_from(mouse, { "decode", "-", "--view", "transfers" });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == expected.out);
    }
    {
        SCOPED_TRACE("convert from a pipe into a file; bench from a pipe");
        {
            FifoFeeder feed("in.fifo", pcap);
            EXPECT_EQ(run_cli_from("in.fifo", { "convert", "-", "piped.pcapng" }).status, 0);
        }
        EXPECT_TRUE(packets_of("piped.pcapng") == packets_of(mouse));
        fs::remove("in.fifo");
        FifoFeeder feed("in.fifo", pcap);
        const CliRun bench = run_cli_from("in.fifo", { "bench", "-" });
        EXPECT_EQ(bench.status, 0) << bench.err;
        EXPECT_EQ(bench.out.rfind("standard input: " + std::to_string(packets_of(mouse).size()) + " packets\n", 0), 0u)
            << bench.out;
    }
    // A damaged stream is reported under the name the user gave it.
    Bytes cut(pcap.begin(), pcap.begin() + 30);
    FifoFeeder feed("cut.fifo", cut);
    const CliRun damaged = run_cli_from("cut.fifo", { "decode", "-" });
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err.rfind("quillon-cli: standard input: record 1: truncated", 0), 0u) << damaged.err;
}

// The pipelines of the README, with tshark on the other end of the pipe.
TEST(CliPipeline, TsharkPipesIntoAndOutOfQuillon)
{
    if (!program_on_path("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    TempCwd cwd;
    const std::string mouse = capture_fixture("mouse.pcap");
    if (!fs::exists(mouse))
        GTEST_SKIP() << mouse << " not found";
    const std::string cli = cli_program();
    const CliRun expected = run_cli({ "decode", mouse, "--view", "transfers" });
    ASSERT_EQ(expected.status, 0);
    // tshark writes pcapng to a pipe.
    const CliRun in = run_program(
        "sh", { "-c", "tshark -r '" + mouse + "' -w - 2>/dev/null | '" + cli + "' decode - --view transfers" });
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_TRUE(in.out == expected.out);
    // And reads what convert writes to one, every packet.
    const CliRun out = run_program("sh",
        { "-c",
            "'" + cli + "' convert '" + mouse + "' - -F pcapng | tshark -r - -T fields -e frame.number 2>/dev/null" });
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(text_lines(out.out).size(), packets_of(mouse).size());
    // A live capture straight into tshark: the capture file on standard output, no rows.
    const CliRun live = run_program("sh",
        { "-c", "'" + cli + "' capture --count 500 -w - -F pcap | tshark -r - -T fields -e usbll.pid 2>/dev/null" },
        { simulator_path_env() });
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_EQ(text_lines(live.out).size(), 500u);
}

// A signal ends a command waiting for input as its input's end would: nothing left in the
// temporary folder, output files complete, and the status says which signal it was.
TEST(CliPipeline, SignalsEndEveryCommandCleanly)
{
    TempCwd cwd;
    const std::vector<Packet> packets = sample_packets(50);
    const Bytes pcap = pcap_file(packets);
    fs::create_directories("tmp");
    const std::vector<std::string> env { "TMPDIR=" + cwd.path() + "/tmp" };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int signal;
        int status;
        const char* output; // a file that must be complete afterwards, or null
    };
    const Case cases[] = {
        { "decode, SIGTERM", { "decode", "-" }, SIGTERM, 143, nullptr },
        { "decode, SIGINT", { "decode", "-", "--format", "jsonl" }, SIGINT, 130, nullptr },
        { "convert, SIGINT", { "convert", "-", "out.pcapng" }, SIGINT, 130, "out.pcapng" },
        { "convert, SIGTERM", { "convert", "-", "out.tavlo" }, SIGTERM, 143, "out.tavlo" },
        { "bench, SIGTERM", { "bench", "-" }, SIGTERM, 143, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("in.fifo");
        if (c.output != nullptr)
            fs::remove(c.output);
        // The packets are in the pipe, but the pipe does not end: the command waits for more.
        FifoFeeder feed("in.fifo", pcap, true);
        const pid_t pid = start_program(cli_program(), c.args, env, "in.fifo", "out.txt", "err.txt");
        // The sign that it reads: its temporary folder, or the file that becomes the output
        // (".NAME.XXXXXX" beside it until it is complete), created with the first packet.
        const auto writingOutput = [&c] {
            for (const auto& entry : fs::directory_iterator("."))
                if (entry.path().filename().string().rfind(std::string(".") + c.output + ".", 0) == 0)
                    return true;
            return false;
        };
        ASSERT_TRUE(waitFor([&] { return c.output != nullptr ? writingOutput() : entries("tmp") > 0; }));
        kill(pid, c.signal);
        EXPECT_EQ(wait_program(pid), c.status);
        EXPECT_EQ(entries("tmp"), 0u) << "a temporary folder was left behind";
        EXPECT_EQ(read_bytes("err.txt"), Bytes()) << "an interrupted read is no damage";
        // A stream's rows are printed while it arrives: what was printed before the signal is
        // whole rows of the complete decode; the other commands print nothing.
        const Bytes out = read_bytes("out.txt");
        if (c.args.front() == "decode") {
            write_bytes("whole.pcap", pcap);
            std::vector<std::string> wholeArgs = c.args;
            wholeArgs[1] = "whole.pcap";
            const std::vector<std::string> all = text_lines(run_cli(wholeArgs).out);
            const std::string printed(out.begin(), out.end());
            EXPECT_TRUE(printed.empty() || printed.back() == '\n') << "a row was cut";
            for (const std::string& line : text_lines(printed))
                EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line;
        } else {
            EXPECT_EQ(out, Bytes());
        }
        if (c.output != nullptr) {
            bool whole = false;
            const std::vector<Packet> written = packets_of(c.output, &whole);
            EXPECT_TRUE(whole) << c.output << " is not complete";
            ASSERT_FALSE(written.empty());
            EXPECT_TRUE(std::equal(written.begin(), written.end(), packets.begin()));
            EXPECT_FALSE(writingOutput()) << "the temporary file was left beside " << c.output;
        }
    }
}

// A stream is decoded while it arrives: rows are printed while the writer still holds the
// stream open, and once it ends the output is what the same packets in a file give.
TEST(CliPipeline, AStreamIsDecodedWhileItArrives)
{
    TempCwd cwd;
    const Bytes pcap = pcap_file(sample_packets(200));
    write_bytes("whole.pcap", pcap);
    struct Case {
        const char* what;
        std::vector<std::string> args; // "IN" stands for the input's name
        bool viaStdin;
    };
    const Case cases[] = {
        { "a FIFO by name, package rows", { "decode", "IN", "--view", "package" }, false },
        { "standard input, jsonl transfers", { "decode", "-", "--view", "transfers", "--format", "jsonl" }, true },
        { "-r and every view", { "decode", "-r", "IN" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        std::vector<std::string> fileArgs = c.args;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "IN" || args[i] == "-") {
                args[i] = c.viaStdin ? "-" : "in.fifo";
                fileArgs[i] = "whole.pcap";
            }
        }
        const CliRun expected = run_cli(fileArgs);
        ASSERT_EQ(expected.status, 0) << expected.err;
        fs::remove("in.fifo");
        FifoFeeder feed("in.fifo", pcap, true);
        const pid_t pid
            = start_program(cli_program(), args, {}, c.viaStdin ? "in.fifo" : "/dev/null", "rows.txt", "err.txt");
        // The writer still holds the FIFO open: rows can only come from a decode that does not
        // wait for the end of its input.
        EXPECT_TRUE(waitFor([] { return lineCount("rows.txt") >= 20; })) << "no rows while the stream was open";
        feed.release();
        EXPECT_EQ(wait_program(pid), 0);
        EXPECT_EQ(read_bytes("err.txt"), Bytes());
        const Bytes rows = read_bytes("rows.txt");
        const std::string printed(rows.begin(), rows.end());
        if (c.args.size() > 3) {
            EXPECT_TRUE(printed == expected.out);
        } else {
            // With every view, rows of the views interleave under repeated headings: the same
            // rows, in each view's order.
            std::vector<std::string> got = text_lines(printed);
            std::vector<std::string> want = text_lines(expected.out);
            got.erase(
                std::remove_if(got.begin(), got.end(), [](const std::string& l) { return l.rfind("== ", 0) == 0; }),
                got.end());
            want.erase(
                std::remove_if(want.begin(), want.end(), [](const std::string& l) { return l.rfind("== ", 0) == 0; }),
                want.end());
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_TRUE(got == want);
        }
    }
}

// A reader of standard output that goes away (| head) ends every command quietly, with one
// status, and nothing left in the temporary folder.
TEST(CliPipeline, AReaderThatGoesAwayEndsEveryCommandWithOneStatus)
{
    TempCwd cwd;
    // Far more output than a pipe holds, so that the writer is still writing when head leaves.
    write_bytes("big.pcap", pcap_file(sample_packets(20000)));
    fs::create_directories("tmp");
    const std::string cli = "'" + cli_program() + "'";
    const std::vector<std::string> env { simulator_path_env(), "TMPDIR=" + cwd.path() + "/tmp" };
    const char* const lines[] = {
        "CLI decode big.pcap | head -1",
        "CLI decode big.pcap --view package --format jsonl | head -c 10",
        "cat big.pcap | CLI decode - --view transfers | head -1",
        "CLI convert big.pcap - -F pcapng | head -c 100",
        "cat big.pcap | CLI convert -qr - - -F tavlo | head -c 100",
        "CLI capture -w - -F pcap | head -c 100",
        "CLI capture --view package | head -1",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        std::string command = line;
        command.replace(command.find("CLI"), 3, cli);
        // The status of quillon-cli, wherever it stands in the pipe; head's output is dropped.
        const size_t at = std::string(line).find("CLI") == 0 ? 0 : 1;
        const CliRun run = run_program(
            "bash", { "-c", command + " >/dev/null; echo ${PIPESTATUS[" + std::to_string(at) + "]}" }, env);
        EXPECT_EQ(run.out, "141\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(entries("tmp"), 0u);
    }
}

// A full disk (here a file size limit, which refuses growth as a full disk does) ends decode,
// convert and capture as soon as it is met, with status 1, the count of what was lost and how
// far the command came; a capture without an end of its own ends too.
TEST(CliPipeline, AFullDiskEndsEveryCommandWithWhatItCost)
{
    TempCwd cwd;
    const std::vector<Packet> packets = sample_packets(60000);
    write_bytes("big.pcap", pcap_file(packets));
    fs::create_directories("tmp");
    const std::string cli = "'" + cli_program() + "'";
    const std::vector<std::string> env { simulator_path_env("--rate max"), "TMPDIR=" + cwd.path() + "/tmp" };
    const std::string total = " of " + std::to_string(packets.size()) + " packets";
    struct Case {
        const char* line; // CLI stands for quillon-cli
        std::string said; // the line that tells where it stopped
        bool rowsPrinted;
    };
    const Case cases[] = {
        { "CLI decode big.pcap --view package", "quillon-cli: decoding stopped after ", true },
        { "cat big.pcap | CLI decode - --view package", "quillon-cli: decoding stopped after ", false },
        { "CLI convert big.pcap out.pcapng", "quillon-cli: convert stopped at packet ", false },
        { "CLI capture --duration 3600 --view package", "quillon-cli: capture stopped after ", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string command = c.line;
        command.replace(command.find("CLI"), 3, cli);
        // 6 MiB a file: room for the row files' first 5 MiB, not for their first doubling.
        const CliRun run = run_program("bash", { "-c", "ulimit -f 6144; " + command }, env);
        EXPECT_EQ(run.status, 1) << run.err;
        const size_t at = run.err.find(c.said);
        ASSERT_NE(at, std::string::npos) << run.err;
        // It stopped before the end of its input, and said what was lost.
        if (std::string(c.line).find("decode big.pcap") != std::string::npos) {
            const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
            EXPECT_NE(line.find(total), std::string::npos) << line;
            EXPECT_EQ(line.find("after " + std::to_string(packets.size()) + " of"), std::string::npos) << line;
        }
        // Which file meets the limit first (a row file, the packet file, the capture data file
        // or the output) depends on how each grows; the loss is told either way.
        EXPECT_TRUE(run.err.find(" lost: ") != std::string::npos
            || run.err.find("write failed: File too large") != std::string::npos
            || run.err.find(" not recorded in the capture data file") != std::string::npos)
            << run.err;
        if (c.rowsPrinted) {
            EXPECT_FALSE(run.out.empty()) << "the rows kept are printed";
        }
        EXPECT_EQ(entries("tmp"), 0u);
    }
}

// Ctrl+C while a long output is being read slowly (a pager) ends the printing at once.
TEST(CliPipeline, ASignalCutsALongPrintingShort)
{
    TempCwd cwd;
    write_bytes("big.pcap", pcap_file(sample_packets(20000)));
    fs::create_directories("tmp");
    mkfifo("out.fifo", 0600);
    // The reader that never reads: the pipe fills and the program waits in its write.
    const int reader = open("out.fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid = start_program(cli_program(), { "decode", "big.pcap" }, { "TMPDIR=" + cwd.path() + "/tmp" },
        "/dev/null", "out.fifo", "err.txt");
    ASSERT_TRUE(waitFor([&] {
        int n = 0;
        return ioctl(reader, FIONREAD, &n) == 0 && n >= 60000;
    }));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_program(pid), 130);
    EXPECT_EQ(read_bytes("err.txt"), Bytes());
    EXPECT_EQ(entries("tmp"), 0u);
    close(reader);
}

// While capture runs, its -w file holds every packet up to the last whole one and its rows
// are printed; a signal then ends it with the file complete.
TEST(CliPipeline, CaptureWritesAndPrintsWhileItRuns)
{
    TempCwd cwd;
    fs::create_directories("tmp");
    std::vector<std::string> env { simulator_path_env(), "TMPDIR=" + cwd.path() + "/tmp" };
    for (const char* out : { "live.pcap", "live.pcapng", "live.tavlo" }) {
        SCOPED_TRACE(out);
        fs::remove(out);
        const pid_t pid = start_program(
            cli_program(), { "capture", "-w", out, "--view", "package" }, env, "/dev/null", "rows.txt", "err.txt");
        // Read while it is being written: each look at the file finds only whole packets
        // before a possibly cut last one, and their number grows.
        size_t seen = 0;
        ASSERT_TRUE(waitFor([&] {
            if (!fs::exists(out))
                return false;
            const std::vector<Packet> now = packets_of(out);
            EXPECT_GE(now.size(), seen);
            seen = now.size();
            return seen >= 200 && lineCount("rows.txt") >= 200;
        })) << "packets seen in the file: "
            << seen << ", rows printed: " << lineCount("rows.txt");
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_program(pid), 143);
        EXPECT_EQ(entries("tmp"), 0u);
        bool whole = false;
        const std::vector<Packet> written = packets_of(out, &whole);
        EXPECT_TRUE(whole);
        EXPECT_GE(written.size(), seen);
        // The rows printed as they came are the rows of what was written (a pcap's times count
        // from its first packet, a capture's as they came).
        const CliRun decoded = run_cli({ "decode", out, "--view", "package" });
        const Bytes rows = read_bytes("rows.txt");
        EXPECT_TRUE(without_times(decoded.out) == without_times(std::string(rows.begin(), rows.end())));
    }
}

TEST(CliPipeline, ProgressOnATerminalOnlyAndNotWhenQuiet)
{
    TempCwd cwd;
    // Long enough to take more than a quarter of a second, when the first progress line shows:
    // at well over a million packets a second, 300,000 transactions (some 900,000 packets).
    write_bytes("big.pcap", pcap_file(sample_packets(300000)));
    struct Case {
        std::vector<std::string> args;
        const char* prefix;
    };
    const Case cases[] = {
        { { "decode", "big.pcap", "--view", "parse" }, "decode: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const CliRun terminal = run_cli_on_terminal(c.args);
        EXPECT_EQ(terminal.status, 0);
        EXPECT_NE(terminal.err.find(c.prefix), std::string::npos) << terminal.err;
        EXPECT_NE(terminal.err.find(" packets/s"), std::string::npos) << terminal.err;
        EXPECT_NE(terminal.err.find("%"), std::string::npos) << terminal.err;
        // The line is erased at the end, so the output that follows starts clean.
        ASSERT_GE(terminal.err.size(), 4u);
        EXPECT_EQ(terminal.err.substr(terminal.err.size() - 4), "\r\033[K");

        std::vector<std::string> quietArgs = c.args;
        quietArgs.push_back("--quiet");
        const CliRun quiet = run_cli_on_terminal(quietArgs);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
        const CliRun piped = run_cli(c.args);
        EXPECT_EQ(piped.err, "");
    }
    // The rows are the same with or without a terminal.
    EXPECT_EQ(run_cli_on_terminal({ "decode", "big.pcap", "--view", "parse" }).out,
        run_cli({ "decode", "big.pcap", "--view", "parse" }).out);
}

} // namespace
