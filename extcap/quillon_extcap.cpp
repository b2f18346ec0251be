// SPDX-License-Identifier: BSD-3-Clause
// quillon-extcap: a Wireshark extcap program. Wireshark asks it for its interfaces, their link
// types and their options, then runs it with --capture --fifo F: it starts usb_sniffer -s SPEED
// -c -f usbrawdata.tavlo exactly as Start Trace does (the process manager, the pipe and its
// reader) in a temporary folder of its own, and writes every packet into F as pcapng, with the
// link type of the bus speed, until Wireshark stops it (SIGTERM), the capture program ends or
// Wireshark closes F.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "build_config.h"
#include "capture/packet_queue.h"
#include "capture/pipe_reader.h"
#include "capture/process_kill.h"
#include "capture/procmng.h"
#include "capture/simulated_program.h"
#include "capture/stream_format.h"
#include "cli/cli_log.h"
#include "cli/scratch_dir.h"
#include "cli/stop_signals.h"
#include "storage/capture_files.h"

namespace
{

constexpr char kInterface[] = "quillon";
constexpr char kInterfaceDisplay[] = "Quillon USB 2.0 capture";
// How often the main thread looks at the stop conditions.
constexpr int kTickMs = 10;
// Packets reach Wireshark at least this often while they arrive in a steady stream.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

struct ExtcapOptions {
    bool interfaces = false;
    bool dlts = false;
    bool config = false;
    bool capture = false;
    bool simulate = false;
    bool help = false;
    bool version = false;
    // Present when Wireshark passed --extcap-capture-filter: it checks a filter by running us
    // with it and no --capture, and passes a non-empty one with --capture.
    bool hasFilter = false;
    std::string filter;
    std::string interface;
    std::string fifo;
    std::string speed = "hs";
};

// The speed of a --speed code; Unknown for any other text.
BusSpeed speedOfCode(const std::string& code)
{
    BusSpeed speed = BusSpeed::Unknown;
    bus_speed_from_code(code, &speed);
    return speed;
}

// Wireshark's arguments; unknown ones (a newer Wireshark's additions, --extcap-version=4.0)
// are ignored as extcap programs are expected to.
bool parse(int argc, char** argv, ExtcapOptions& o, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const size_t eq = arg.find('=');
        const bool inlineValue = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inlineValue) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const auto takeValue = [&]() {
            if (inlineValue)
                return true;
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (arg == "--extcap-interfaces")
            o.interfaces = true;
        else if (arg == "--extcap-dlts")
            o.dlts = true;
        else if (arg == "--extcap-config")
            o.config = true;
        else if (arg == "--capture")
            o.capture = true;
        else if (arg == "--simulate")
            o.simulate = true;
        else if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--version")
            o.version = true;
        else if (arg == "--extcap-interface") {
            if (!takeValue())
                return false;
            o.interface = value;
        } else if (arg == "--fifo") {
            if (!takeValue())
                return false;
            o.fifo = value;
        } else if (arg == "--speed") {
            if (!takeValue())
                return false;
            o.speed = value;
            if (speedOfCode(value) == BusSpeed::Unknown) {
                error = "--speed: '" + value + "' is not ls, fs or hs";
                return false;
            }
        } else if (arg == "--extcap-capture-filter") {
            if (!takeValue())
                return false;
            o.hasFilter = true;
            o.filter = value;
        } else if (arg == "--extcap-control-in" || arg == "--extcap-control-out") {
            if (!takeValue())
                return false;
        }
    }
    return true;
}

void printInterfaces()
{
    std::printf("extcap {version=%s}{display=Quillon USB 2.0 analyser}\n", QUILLON_VERSION);
    std::printf("interface {value=%s}{display=%s}\n", kInterface, kInterfaceDisplay);
}

// The link type the capture writes for the chosen speed (--speed, high speed when absent, as
// Wireshark asks before any option is chosen).
void printDlts(const std::string& speed)
{
    const char* const name = speed == "ls" ? "LOW" : speed == "fs" ? "FULL" : "HIGH";
    const char* const display = speed == "ls" ? "low" : speed == "fs" ? "full" : "high";
    std::printf("dlt {number=%u}{name=USB_2_0_%s_SPEED}{display=USB 2.0 %s-speed packets}\n",
        capture_link_type_for_speed(speedOfCode(speed)), name, display);
}

constexpr char kUsage[]
    = "usage: quillon-extcap --extcap-interfaces | --extcap-interface %s (--extcap-dlts [--speed ls|fs|hs] |\n"
      "       --extcap-config | --capture --fifo FIFO [--speed ls|fs|hs] [--simulate])\n"
      "A Wireshark extcap program: copy or link it into Wireshark's extcap folder.\n";
// The refusal of any capture filter (Wireshark shows it under its filter field): the capture
// program sends every packet of the bus, and nothing here would filter them.
constexpr char kNoFilters[] = "capture filters are not supported";

// Ends Wireshark's side of a capture that never starts: its capture process waits on the FIFO
// until a writer has opened and closed it, whether or not this program is still running.
void closeFifoUnwritten(const std::string& fifo)
{
    struct stat st;
    if (fifo.empty() || stat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
}

void printConfig()
{
    std::printf("arg {number=0}{call=--speed}{display=Bus speed}{tooltip=The bus speed usb_sniffer captures at, as "
                "in Quillon's Trace Config dialog}{type=selector}{required=true}\n");
    std::printf("value {arg=0}{value=ls}{display=Low speed (1.5 Mbit/s)}{default=false}\n");
    std::printf("value {arg=0}{value=fs}{display=Full speed (12 Mbit/s)}{default=false}\n");
    std::printf("value {arg=0}{value=hs}{display=High speed (480 Mbit/s)}{default=true}\n");
    std::printf("arg {number=1}{call=--simulate}{display=Simulated bus}{tooltip=Run Quillon's simulated usb_sniffer "
                "instead of the capture program on PATH}{type=boolflag}{default=false}\n");
}

// The consumer side of the live queue: takes each packet the pipe reader queued and writes it
// into the FIFO, handing what it wrote to Wireshark whenever the queue runs empty.
class FifoWriter
{
public:
    bool open(const std::string& fifo, BusSpeed speed, std::string& error)
    {
        return m_writer.openInPlace(
            fifo, CaptureFileFormat::Pcapng, error, capture_writer_info(capture_link_type_for_speed(speed)));
    }

    void run()
    {
        auto batch = std::make_unique<TakenBatch>();
        auto lastFlush = std::chrono::steady_clock::now();
        std::string error;
        while (consumer_take(*batch, &m_stop)) {
            for (size_t i = 0; i < batch->count; ++i) {
                DataPacket& entry = batch->entries[i];
                // Markers carry no packet; an oversized entry cannot be a USB 2.0 packet.
                if (entry.data != nullptr && entry.len <= kConsumerBufferSize && !m_failed.load()
                    && !m_writer.write(entry.data, static_cast<uint32_t>(entry.len), entry.timestamp, error)) {
                    m_error = error;
                    m_failed.store(true);
                }
                packet_release(entry);
                consumer_finished_one();
            }
            const auto now = std::chrono::steady_clock::now();
            if (!m_failed.load() && (batch->queuesEmpty || now - lastFlush >= kFlushInterval)) {
                if (!m_writer.flush(error)) {
                    m_error = error;
                    m_failed.store(true);
                }
                lastFlush = now;
            }
        }
        if (!m_failed.load() && !m_writer.close(error)) {
            m_error = error;
            m_failed.store(true);
        }
    }

    // Asks run() to end once the queue is empty; as consumer_take wants it, under mtx.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            m_stop.store(true);
        }
        cv_consumer.notify_all();
    }
    // True once a write failed: Wireshark closed the FIFO (EPIPE) or the disk is full.
    bool failed() const { return m_failed.load(); }
    const std::string& error() const { return m_error; }

private:
    CaptureFileWriter m_writer;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_failed { false };
    std::string m_error; // written by run() before m_failed is set
};

int capture(const ExtcapOptions& o)
{
    if (o.fifo.empty()) {
        std::fprintf(stderr, "quillon-extcap: --capture needs --fifo\n");
        return 2;
    }
    std::string error;
    if (o.simulate && !put_simulated_program_first_on_path(error)) {
        std::fprintf(stderr, "quillon-extcap: %s\n", error.c_str());
        return 1;
    }
    std::string key;
    if (!load_stream_key(key, error)) {
        std::fprintf(stderr, "quillon-extcap: stream key refused: %s\n", error.c_str());
        return 1;
    }
    ScratchDirectory scratch;
    if (!scratch.ok()) {
        std::fprintf(stderr, "quillon-extcap: %s\n", scratch.error().c_str());
        return 1;
    }
    // Wireshark has the FIFO open for reading already, so opening it does not block.
    FifoWriter writer;
    if (!writer.open(scratch.userPath(o.fifo), speedOfCode(o.speed), error)) {
        std::fprintf(stderr, "quillon-extcap: %s\n", error.c_str());
        return 1;
    }
    // Absolute: the capture program finds it whatever its working directory.
    const std::string pipePath = scratch.path() + "/" + kPipeName;
    pipe_create(pipePath.c_str());
    const int fd = pipe_open(pipePath.c_str());
    if (fd < 0) {
        std::fprintf(stderr, "quillon-extcap: %s: cannot open the pipe: %s\n", pipePath.c_str(), std::strerror(errno));
        return 1;
    }
    std::atomic<unsigned char> readerStop { 0 };
    PipeReader reader(fd, key, &readerStop);
    std::thread readerThread(data_package_handler, &reader);
    std::thread writerThread([&writer] { writer.run(); });

    int status = 0;
    {
        // Declared before the manager: its destructor still reports the kill to these.
        bool started = false;
        bool ended = false;
        QString programError;
        ProcManager program;
        QObject::connect(&program, &ProcManager::processStarted, [&started] { started = true; });
        QObject::connect(&program, &ProcManager::processError, [&programError](const QString& e) {
            if (programError.isEmpty())
                programError = e;
        });
        QObject::connect(&program, &ProcManager::processStateChanged, [&ended](ProcManager::ProcessState s) {
            if (s == ProcManager::NotRunning)
                ended = true;
        });
        // The owner mark tells a window starting meanwhile that this capture is not a stray.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCaptureOwnerVariable), QString::fromStdString(capture_owner_mark()));
        program.setEnvironment(environment);
        program.start(QStringLiteral("usb_sniffer"),
            { QStringLiteral("-s"), QString::fromStdString(o.speed), QStringLiteral("-c"), QStringLiteral("-f"),
                QFile::decodeName(QByteArray::fromStdString(pipePath)) });
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (ended || cli_stop_signal() != 0 || writer.failed())
                loop.quit();
        });
        tick.start(kTickMs);
        loop.exec();
        if (!started) {
            std::fprintf(stderr, "quillon-extcap: usb_sniffer could not be started%s%s (is it on PATH?)\n",
                programError.isEmpty() ? "" : ": ", programError.toLocal8Bit().constData());
            status = 1;
        }
        // Stop Trace kills the capture program; the manager's destructor waits for it. Its
        // report of the kill is our own doing.
        cli_log_quiet(true);
        if (program.processState() != ProcManager::NotRunning)
            program.sendKill();
    }
    // The reader queues what it has read before it sees the stop; the writer then writes the
    // rest of the queue and completes the stream.
    readerStop.store(1);
    readerThread.join();
    writer.stop();
    writerThread.join();
    // Wireshark closing the FIFO is how a capture of N packets ends: no error.
    if (writer.failed() && writer.error().find(std::strerror(EPIPE)) == std::string::npos) {
        std::fprintf(stderr, "quillon-extcap: %s\n", writer.error().c_str());
        status = 1;
    }
    return cli_exit_status(status);
}

} // namespace

int main(int argc, char** argv)
{
    // A FIFO whose reader went away must end the capture, not the program before it cleaned up.
    std::signal(SIGPIPE, SIG_IGN);
    ExtcapOptions o;
    std::string error;
    if (!parse(argc, argv, o, error)) {
        std::fprintf(stderr, "quillon-extcap: %s\n", error.c_str());
        return 2;
    }
    if (o.help) {
        std::printf(kUsage, kInterface);
        return 0;
    }
    if (o.version) {
        std::printf("quillon-extcap %s\n", QUILLON_VERSION);
        return 0;
    }
    if (o.interfaces) {
        printInterfaces();
        return 0;
    }
    if (!o.interface.empty() && o.interface != kInterface) {
        std::fprintf(
            stderr, "quillon-extcap: no interface '%s' (there is only '%s')\n", o.interface.c_str(), kInterface);
        return 2;
    }
    if (o.hasFilter && !o.capture) {
        // Wireshark's filter check: a line on standard output refuses the filter.
        if (!o.filter.empty())
            std::printf("%s\n", kNoFilters);
        return 0;
    }
    if (o.hasFilter && !o.filter.empty()) {
        std::fprintf(stderr, "quillon-extcap: %s\n", kNoFilters);
        closeFifoUnwritten(o.fifo);
        return 2;
    }
    if (o.dlts) {
        printDlts(o.speed);
        return 0;
    }
    if (o.config) {
        printConfig();
        return 0;
    }
    if (!o.capture) {
        std::fprintf(stderr, kUsage, kInterface);
        return 2;
    }
    cli_install_stop_signals();
    QCoreApplication app(argc, argv);
    // Wireshark shows whatever an extcap writes on standard error as a capture error: the
    // layers' traces stay off, warnings stay on.
    cli_install_log_handler();
    return capture(o);
}
