// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli capture: a live capture exactly as Start Trace runs it (the same usb_sniffer
// command line through the process manager, the same pipe, reader, queues, recorder and
// dispatch), stopped after a packet count, a time or a signal. Rows are printed while they
// arrive, and -w writes the packets while they arrive: into a FIFO or standard output for a
// reader that follows the capture (tshark -r -), or into a file beside the one named that
// takes its place when the capture ends, so that a capture that never happens leaves an
// earlier file of that name as it was.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "build_config.h"
#include "capture/interface.h"
#include "capture/pipe_reader.h"
#include "capture/procmng.h"
#include "cli/capture_input.h"
#include "cli/cli_log.h"
#include "cli/commands.h"
#include "cli/headless_pipeline.h"
#include "cli/scratch_dir.h"
#include "cli/stop_signals.h"
#include "cli/view_printer.h"
#include "storage/capture_files.h"

namespace
{

// How often the main thread looks at the stop conditions while the capture runs.
constexpr int kTickMs = 10;
// Rows and -w packets are handed to the system this often: well within the second a reader
// following the capture may wait, and rare enough to cost nothing.
constexpr auto kFlushInterval = std::chrono::milliseconds(200);
// How long a killed capture program may take to be reaped before we go on without it.
constexpr auto kReapLimit = std::chrono::seconds(5);
// The pipeline counts as drained once nothing has moved for this long: the reader reads the
// pipe as soon as there is anything in it, so a quiet pipe this long has nothing left in flight.
constexpr auto kQuietTime = std::chrono::milliseconds(200);
// After the capture program has gone, bytes in the pipe that give no packet for this long come
// from a writer that is not ours to wait for; the consumer dispatches thousands a millisecond.
constexpr auto kDrainStallLimit = std::chrono::seconds(2);

// The pipe's unread byte count, through a read end of our own that never reads.
class PipeLevel
{
public:
    explicit PipeLevel(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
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
// the consumer worked through what was queued. A stop signal ends the wait at once, and so does
// a pipe that keeps filling while nothing is dispatched for kDrainStallLimit: another writer (a
// child the capture program left behind) whose bytes are refused and never end.
void waitForQuietPipeline(HeadlessPipeline& pipeline, const PipeLevel& pipe)
{
    uint64_t seen = pipeline.dispatched();
    auto quietSince = std::chrono::steady_clock::now();
    auto lastDispatch = quietSince;
    while (!pipeline.limitReached() && !cli_stop_flag()->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t now = pipeline.dispatched();
        const auto time = std::chrono::steady_clock::now();
        if (now != seen) {
            seen = now;
            quietSince = lastDispatch = time;
        } else if (pipe.waiting() > 0 || !HeadlessPipeline::queuesEmpty()) {
            quietSince = time;
            if (time - lastDispatch >= kDrainStallLimit)
                return;
        } else if (time - quietSince >= kQuietTime) {
            return;
        }
    }
}

// The -w output, written by the consumer thread as it dispatches each packet (the packets the
// recorder records) and flushed by the main thread.
class LiveWriter
{
public:
    // Prepares out (absolute, or "-" for standard output; named shownAs in messages), which
    // is opened with the first packet (or at close, for a capture without packets).
    // False, with the failure reported, when out is bound to be refused.
    bool open(const std::string& out, const std::string& shownAs, CaptureFileFormat format, BusSpeed speed)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_out = out;
        m_shownAs = shownAs;
        m_format = format;
        m_speed = speed;
        m_toStdout = out == kStdStream;
        std::string error;
        if (format == CaptureFileFormat::Unknown)
            error = shownAs + ": unknown capture format (use .tavlo, .pcap or .pcapng)";
        else if (out != kStdStream)
            file_replace_check(out, error);
        m_ok = error.empty();
        if (!m_ok)
            cli_report(error);
        return m_ok;
    }
    // Consumer thread. Packets the recorder would not record (too long) are not written either.
    void write(const unsigned char* bytes, unsigned long len, unsigned long timestamp)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_ok || len > kCaptureMaxPacket || !openLocked())
            return;
        std::string error;
        if (!m_writer.write(bytes, static_cast<uint32_t>(len), timestamp, error)) {
            m_ok = false;
            m_error = error;
        }
    }
    void flush()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string error;
        if (m_ok && !m_writer.flush(error)) {
            m_ok = false;
            m_error = error;
        }
    }
    // True when every packet was written; reports the first failure otherwise. Without keep
    // (no capture happened) a file never opened stays as it was.
    bool close(bool keep = true)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string error;
        if (keep && m_ok)
            openLocked();
        if (m_open && !m_writer.close(error) && m_ok) {
            m_ok = false;
            m_error = error;
        }
        m_open = false;
        // A reader of standard output that went away has all it wanted: no complaint.
        if (!m_ok && m_toStdout && m_writer.failedErrno() == EPIPE)
            cli_note_reader_gone();
        else if (!m_ok)
            cli_report(m_error);
        return m_ok;
    }
    // A reader of standard output that went away ends the capture as a count would.
    bool readerGone() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_ok && m_toStdout && m_writer.failedErrno() == EPIPE;
    }
    bool failed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_ok;
    }

private:
    // Opens the output once; false (the error kept) when that failed. Caller holds m_mutex.
    bool openLocked()
    {
        if (m_open)
            return true;
        if (!m_ok || m_out.empty())
            return false;
        std::string error;
        const CaptureWriterInfo info = capture_writer_info(capture_link_type_for_speed(m_speed));
        m_open = m_out == kStdStream ? m_writer.openStream(stdout, m_shownAs, m_format, error, info)
                                     : m_writer.openInPlace(m_out, m_format, error, info);
        if (!m_open) {
            m_ok = false;
            m_error = error;
        }
        return m_open;
    }

    mutable std::mutex m_mutex; // guards everything below
    CaptureFileWriter m_writer;
    std::string m_out;
    CaptureFileFormat m_format = CaptureFileFormat::Unknown;
    BusSpeed m_speed = BusSpeed::Unknown;
    std::string m_shownAs;
    std::string m_error;
    bool m_ok = false;
    bool m_open = false;
    bool m_toStdout = false;
};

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
    int status = 0;
    const bool writing = !opts.output.empty();
    const bool toStdout = opts.output == kStdStream;
    LiveWriter live;

    if (writing
        && !live.open(scratch.userPath(opts.output), toStdout ? std::string("standard output") : opts.output,
            opts.outputFormat, opts.speed))
        return 1;
    {
        HeadlessPipeline pipeline(
            [&live, writing](const unsigned char* bytes, unsigned long len, unsigned long timestamp) {
                if (writing)
                    live.write(bytes, len, timestamp);
            });
        pipeline.stopAfter(opts.count);
        interface_io& io = pipeline.io();
        if (!io.pipeError().empty()) {
            cli_report(io.pipeError());
            live.close(false);
            return 1;
        }
        const PipeLevel pipe(io.pipePath());
        // With -w -, standard output carries the capture file; the rows are not printed.
        ViewPrinter printer(pipeline, toStdout ? 0u : opts.views, opts.format, stdout, packet_file_lookup(0));

        ProgramReport program;
        QObject::connect(io.procMng, &ProcManager::processStarted, [&program] { program.started = true; });
        QObject::connect(io.procMng, &ProcManager::processError, [&program](const QString& error) {
            if (program.error.isEmpty())
                program.error = error;
        });
        QObject::connect(&io, &interface_io::captureProgramStopped, [&program] { program.ended = true; });

        // Writers the pipe reader found scrambling with another key, before this capture.
        const uint64_t keyMismatchesBefore = pipe_reader_stats().keyMismatches;
        bool keyMismatch = false;

        interface_io::set_trace_speed(opts.speed);
        io.startTrace();

        const auto start = std::chrono::steady_clock::now();
        auto lastFlush = start;
        bool storageFull = false;
        uint64_t decodedWhenFull = 0;
        const auto duration = std::chrono::duration<double>(opts.durationSeconds);
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastFlush >= kFlushInterval) {
                lastFlush = now;
                printer.printArrived(false);
                std::fflush(stdout);
                if (writing)
                    live.flush();
            }
            const bool timeUp = opts.durationSeconds > 0 && now - start >= duration;
            // A capture program of another stream key sends nothing we can read: waiting on would
            // only end with nothing.
            keyMismatch = keyMismatch || pipe_reader_stats().keyMismatches > keyMismatchesBefore;
            // A full disk ends the capture: what follows could not be kept.
            if (!storageFull && pipeline.storageRefused()) {
                storageFull = true;
                decodedWhenFull = pipeline.dispatched();
            }
            if (timeUp || pipeline.limitReached() || program.ended || cli_stop_signal() != 0 || live.readerGone()
                || printer.failed() || storageFull || keyMismatch)
                loop.quit();
        });
        tick.start(kTickMs);
        loop.exec();
        tick.stop();

        // Stop Trace: SIGKILL, then wait until the process manager has reaped the program. Its
        // report of the kill ("crashed") is our own doing.
        // Ctrl+C reaches the whole foreground process group, the capture program included: its
        // end after a stop signal is no news.
        const bool endedByItself = program.ended && cli_stop_signal() == 0;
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
        if (storageFull) {
            cli_report("capture stopped after " + std::to_string(decodedWhenFull)
                + " decoded packets: the views or the capture data file cannot keep more (see below)");
            status = 1;
            // What is still queued could not be kept either.
            pipeline.finishNow();
        }
        // The capture program may end (or be stopped) with packets still queued, among which
        // the count can still be reached.
        if (!storageFull)
            waitForQuietPipeline(pipeline, pipe);
        // The reader judges a writer that went away at once, so a short wrong-key stream is
        // told too.
        keyMismatch = keyMismatch || pipe_reader_stats().keyMismatches > keyMismatchesBefore;
        if (keyMismatch) {
            cli_report("capture stopped after " + std::to_string(pipeline.dispatched())
                + " decoded packets: the capture program's records do not match the stream key (QUILLON_STREAM_KEY)");
            status = 1;
        }
        if (program.started && endedByItself && !pipeline.limitReached() && !keyMismatch) {
            cli_report("usb_sniffer ended by itself after " + std::to_string(pipeline.dispatched()) + " decoded packets"
                + (opts.count != 0 ? ", before the " + std::to_string(opts.count) + " asked for" : std::string()));
            status = 1;
        }
        if (pipeline.limitReached() || storageFull) {
            // The count is exact: what arrived after the last counted packet is not decoded.
            pipeline.finishNow();
        } else {
            pipeline.drainAndFinish();
        }
        pipeline.endOfCapture();

        // The consumer has ended: nothing writes any more. The file is completed before the
        // last rows are printed, so that a reader of the output who stops early (a closed pipe)
        // still gets the whole recording.
        if (writing && !live.close(program.started) && !live.readerGone())
            status = 1;
        printer.printArrived(true);
        if (!printer.finish())
            status = 1;
        if (pipeline.reportLosses())
            status = 1;
        pipeline.reportPipe();
        cli_log_quiet(true);
    }
    return cli_exit_status(status);
}
