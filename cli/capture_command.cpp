// quillon-cli capture: a live capture exactly as Start Trace runs it (the same usb_sniffer
// command line through the process manager, the same pipe, reader, queues, recorder and
// dispatch), stopped after a packet count, a time or a signal, then printed and optionally
// written to a file.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "capture/interface.h"
#include "capture/pipe_reader.h"
#include "capture/procmng.h"
#include "cli/capture_input.h"
#include "cli/cli_log.h"
#include "cli/commands.h"
#include "cli/headless_pipeline.h"
#include "cli/scratch_dir.h"
#include "cli/view_printer.h"
#include "decoder/dataparse.h"
#include "storage/capture_files.h"
#include "storage/dataio.h"

namespace
{

// How often the main thread looks at the stop conditions while the capture runs.
constexpr int kTickMs = 10;
// How long a killed capture program may take to be reaped before we go on without it.
constexpr auto kReapLimit = std::chrono::seconds(5);
// The pipeline counts as drained once nothing has moved for this long: the reader reads the
// pipe as soon as there is anything in it, so a quiet pipe this long has nothing left in flight.
constexpr auto kQuietTime = std::chrono::milliseconds(200);

std::atomic<bool> g_interrupted { false };

// The first signal ends the capture; a second one ends the program at once, for a user who
// does not want to wait for the queues to drain.
extern "C" void onStopSignal(int signal)
{
    if (g_interrupted.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

// SIGINT and SIGTERM end the capture as a count or a duration would; the previous handlers
// come back with the destructor.
class StopSignals
{
public:
    StopSignals()
    {
        struct sigaction sa {
        };
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &m_oldInt);
        sigaction(SIGTERM, &sa, &m_oldTerm);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction m_oldInt {
    };
    struct sigaction m_oldTerm {
    };
};

// The pipe's unread byte count, through a read end of our own that never reads.
class PipeLevel
{
public:
    PipeLevel()
        : m_fd(::open(kPipeName, O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~PipeLevel()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PipeLevel(const PipeLevel&) = delete;
    PipeLevel& operator=(const PipeLevel&) = delete;

    // 0 when it cannot be told: the quiet time alone then decides.
    int waiting() const
    {
        int n = 0;
        return m_fd >= 0 && ioctl(m_fd, FIONREAD, &n) == 0 ? n : 0;
    }

private:
    int m_fd;
};

// After the capture program has gone: waits until the pipe and the queues are empty and no
// packet has been dispatched for kQuietTime, or until the packet count has been reached while
// the consumer worked through what was queued.
void waitForQuietPipeline(HeadlessPipeline& pipeline, const PipeLevel& pipe)
{
    uint64_t seen = pipeline.dispatched();
    auto quietSince = std::chrono::steady_clock::now();
    while (!pipeline.limitReached()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t now = pipeline.dispatched();
        if (now != seen || pipe.waiting() > 0 || !HeadlessPipeline::queuesEmpty()) {
            seen = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince >= kQuietTime) {
            return;
        }
    }
}

// Writes the recorded capture data file to out (absolute; named shownAs in messages): copied
// for .tavlo, converted otherwise.
bool writeRecording(const std::string& recorded, const std::string& out, const std::string& shownAs)
{
    const CaptureFileFormat format = capture_format_by_extension(out);
    if (format == CaptureFileFormat::Quillon) {
        std::error_code ec;
        std::filesystem::copy_file(recorded, out, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            cli_report(shownAs + ": cannot write: " + ec.message());
        return !ec;
    }
    CaptureFileWriter writer;
    std::string error;
    if (!writer.open(out, format, error)) {
        cli_report(cli_named_as(error, out, shownAs));
        return false;
    }
    bool written = true;
    const bool read = cli_read_capture(
        recorded,
        [&](const unsigned char* bytes, uint32_t len, uint64_t ts) {
            written = writer.write(bytes, len, ts, error);
            return written;
        },
        nullptr);
    if (!written)
        cli_report(cli_named_as(error, out, shownAs));
    const bool closed = writer.close(error);
    if (!closed)
        cli_report(cli_named_as(error, out, shownAs));
    return read && written && closed;
}

// What became of the capture program.
struct ProgramReport {
    bool started = false;
    bool ended = false;
    QString error; // the first error the process manager reported
};

} // namespace

int cli_capture(const CliOptions& opts)
{
    ScratchDirectory scratch;
    if (!scratch.ok()) {
        cli_report(scratch.error());
        return 1;
    }
    StopSignals stopSignals;
    g_interrupted.store(false);
    int status = 0;
    {
        HeadlessPipeline pipeline;
        pipeline.stopAfter(opts.count);
        interface_io& io = pipeline.io();
        const PipeLevel pipe;

        ProgramReport program;
        QObject::connect(io.procMng, &ProcManager::processStarted, [&program] { program.started = true; });
        QObject::connect(io.procMng, &ProcManager::processError, [&program](const QString& error) {
            if (program.error.isEmpty())
                program.error = error;
        });
        QObject::connect(&io, &interface_io::captureProgramStopped, [&program] { program.ended = true; });

        interface_io::set_trace_speed(opts.speed);
        io.startTrace();

        const auto start = std::chrono::steady_clock::now();
        const auto duration = std::chrono::duration<double>(opts.durationSeconds);
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const bool timeUp = opts.durationSeconds > 0 && std::chrono::steady_clock::now() - start >= duration;
            if (timeUp || pipeline.limitReached() || program.ended || g_interrupted.load())
                loop.quit();
        });
        tick.start(kTickMs);
        loop.exec();
        tick.stop();

        // Stop Trace: SIGKILL, then wait until the process manager has reaped the program. Its
        // report of the kill ("crashed") is our own doing.
        // Ctrl+C reaches the whole foreground process group, the capture program included: its
        // end after a stop signal is no news.
        const bool endedByItself = program.ended && !g_interrupted.load();
        cli_log_quiet(true);
        if (io.procMng->processState() != ProcManager::NotRunning)
            io.stopTrace();
        const auto reapStart = std::chrono::steady_clock::now();
        while (io.procMng->processState() != ProcManager::NotRunning
            && std::chrono::steady_clock::now() - reapStart < kReapLimit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs);
        cli_log_quiet(false);

        if (!program.started) {
            cli_report("usb_sniffer could not be started"
                + (program.error.isEmpty() ? std::string() : ": " + program.error.toStdString()) + " (is it on PATH?)");
            status = 1;
        }
        // The capture program may end (or be stopped) with packets still queued, among which
        // the count can still be reached.
        waitForQuietPipeline(pipeline, pipe);
        if (program.started && endedByItself && !pipeline.limitReached()) {
            cli_report("usb_sniffer ended by itself after " + std::to_string(pipeline.dispatched()) + " decoded packets"
                + (opts.count != 0 ? ", before the " + std::to_string(opts.count) + " asked for" : std::string()));
            status = 1;
        }
        if (pipeline.limitReached()) {
            // The count is exact: what arrived after the last counted packet is not decoded.
            pipeline.finishNow();
        } else {
            pipeline.drainAndFinish();
        }
        pipeline.endOfCapture();

        // Written before the views are printed, so that a reader of the output who stops early
        // (a closed pipe) still gets the recording.
        if (!opts.output.empty() && program.started) {
            // The consumer has ended, so closing the live file cannot race the recorder.
            io.parser->close_data_file();
            const std::string recorded = scratch.path() + "/data/" + kHdLiveFileName;
            if (!writeRecording(recorded, scratch.userPath(opts.output), opts.output))
                status = 1;
        }
        if (!cli_print_views(pipeline, opts.views, opts.format, stdout))
            status = 1;
        if (pipeline.reportLosses())
            status = 1;
        pipeline.reportPipe();
        cli_log_quiet(true);
    }
    return status;
}
