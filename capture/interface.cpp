// SPDX-License-Identifier: BSD-3-Clause
// The capture pipeline object: construction of the pipe, process manager, decoder and reader,
// the consumer thread with its take from the two queues, and the trace operations that drive
// the capture program.
#include "capture/interface.h"

#include <QDebug>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "capture/process_kill.h"
#include "capture/procmng.h"
#include "decoder/dataparse.h"

BusSpeed interface_io::trace_speed = BusSpeed::Full;
interface_io* interfaceApi = nullptr;

namespace
{

// The running packet count is logged this often, and whenever the queues run dry.
constexpr uint64_t kCountLogInterval = 100000;

const char* stateLabel(ProcManager::ProcessState s)
{
    switch (s) {
    case ProcManager::NotRunning:
        return "not running";
    case ProcManager::Starting:
        return "starting";
    case ProcManager::Running:
        return "running";
    case ProcManager::Stopping:
        return "stopping";
    }
    return "";
}

} // namespace

interface_io::interface_io(QObject* parent, PacketObserver observer)
    : QThread(parent)
    , procMng(nullptr)
    , parser(nullptr)
    , stopRequest(false)
    , replayStop(false)
    , replayThread(nullptr)
    , m_observer(std::move(observer))
{
    d_m_stopFlag.store(0);
    interfaceApi = this;
    set_queue_byte_bound(queue_byte_bound_setting());
    // Absolute, so the capture program finds it whatever its working directory.
    m_pipePath = capture_pipe_absolute_path();
    pipe_create(m_pipePath.c_str());
    procMngInit();
    parser = new dataParse(nullptr);
    qDebug() << "interface start";
    if (!data_package_proc(m_pipePath, m_pipeError))
        qWarning().noquote() << "no capture can be read:" << QString::fromStdString(m_pipeError);
    start(QThread::InheritPriority);
}

interface_io::~interface_io()
{
    qDebug() << "WorkerThread destructor - stopping thread";
    procMngStop();
    if (replayThread != nullptr)
        stopReplay();
    // A QThread destroyed while running aborts the process, so the consumer is ended first.
    stopThread();
    wait();
    delete procMng;
    procMng = nullptr;
    // The decoder leaves its capture data file to its owner.
    parser->close_data_file();
    if (DataParse == parser)
        DataParse = nullptr;
    delete parser;
    parser = nullptr;
    if (interfaceApi == this)
        interfaceApi = nullptr;
}

void interface_io::stopThread()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        stopRequest.store(true);
    }
    // Wakes a consumer waiting on empty queues, so it leaves by itself instead of being
    // terminated.
    cv_consumer.notify_all();
}

void interface_io::set_trace_speed(BusSpeed speed)
{
    trace_speed = speed;
}

void interface_io::discardLive()
{
    // The packet in progress is finished first; after this no live packet of the capture
    // before reaches a model or the decoder.
    std::lock_guard<std::mutex> dispatching(m_dispatchLock);
    size_t released;
    {
        std::lock_guard<std::mutex> lock(mtx);
        m_liveOpen.store(false);
        released = queue_release_all_locked(buffer);
    }
    cv_producer.notify_all();
    m_liveDiscarded.fetch_add(released, std::memory_order_relaxed);
    replayStartHandler();
}

QString interface_io::startTrace()
{
    if (!m_pipeError.empty())
        return QString::fromStdString(m_pipeError);
    m_liveOpen.store(true);
    m_traceActive = true;
    procMngStart(
        QString::fromLatin1(bus_speed_code(trace_speed)), QFile::decodeName(QByteArray::fromStdString(m_pipePath)));
    return QString();
}

void interface_io::stopTrace()
{
    m_traceActive = false;
    procMngStop();
}

void interface_io::procMngInit()
{
    procMng = new ProcManager();
    connect(
        procMng, &ProcManager::processStateChanged, procMng,
        [this](ProcManager::ProcessState s) {
            if (s == ProcManager::NotRunning) {
                m_traceActive = false;
                emit captureProgramStopped();
            }
            qDebug() << "capture program state:" << stateLabel(s);
        },
        Qt::DirectConnection);
    connect(
        procMng, &ProcManager::signalSent, procMng,
        [](int signal, bool success) {
            qDebug() << "capture program: signal" << signal << (success ? "sent" : "not sent");
        },
        Qt::DirectConnection);
}

void interface_io::procMngStart(QString speed, QString pipeName)
{
    if (procMng == nullptr)
        return;
    // The owner mark lets a later start tell this running capture from an orphan.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kCaptureOwnerVariable), QString::fromStdString(capture_owner_mark()));
    procMng->setEnvironment(environment);
    procMng->start(QStringLiteral("usb_sniffer"),
        QStringList { QStringLiteral("-s"), speed, QStringLiteral("-c"), QStringLiteral("-f"), pipeName });
}

void interface_io::procMngStop()
{
    if (procMng == nullptr)
        return;
    qDebug() << "stopping the capture program: sending SIGKILL...";
    procMng->sendKill();
}

void interface_io::logPacketCount(bool queuesEmpty)
{
    const bool due = m_packetCount % kCountLogInterval == 0 || (queuesEmpty && m_packetCount != m_loggedCount);
    if (!due || m_packetCount == m_loggedCount)
        return;
    m_loggedCount = m_packetCount;
    qDebug(">>>data_handler packets: %llu", static_cast<unsigned long long>(m_packetCount));
}

void interface_io::consumer()
{
    auto batch = std::make_unique<TakenBatch>();
    while (!stopRequest.load()) {
        if (!consumer_take(*batch, &stopRequest))
            continue;
        // discardLive waits here for the batch in progress to be finished.
        std::lock_guard<std::mutex> dispatching(m_dispatchLock);
        for (size_t i = 0; i < batch->count; ++i) {
            // A stop ends the loop after the packet in progress; the rest stay queued.
            if (i > 0 && stopRequest.load()) {
                consumer_return(*batch, i);
                break;
            }
            consume(batch->entries[i], batch->fromReplay, batch->queuesEmpty && i + 1 == batch->count);
            consumer_finished_one();
        }
        if (batch->queuesEmpty)
            flushStatus();
    }
    stopRequest.store(false);
    qDebug() << "consumer exit!!!";
}

void interface_io::consume(DataPacket& entry, bool fromReplay, bool queuesEmpty)
{
    // Markers: the replay's start and end, and the end of a live capture.
    if (entry.data == nullptr && (fromReplay || entry.len == kLiveEndMarker)) {
        if (entry.len == kReplayStartMarker && fromReplay)
            replayStartHandler();
        else if (entry.len == kReplayEndMarker && fromReplay)
            parse_end_handler();
        // The end of a live capture that discardLive closed the views to is not theirs.
        else if (entry.len == kLiveEndMarker && !fromReplay && m_liveOpen.load())
            parse_end_handler();
        return;
    }
    if (entry.len > kConsumerBufferSize || (entry.data == nullptr && entry.len > 0)) {
        qDebug("packet dropped: %llu bytes exceed the %zu-byte working buffer",
            static_cast<unsigned long long>(entry.len), kConsumerBufferSize);
        packet_release(entry);
        return;
    }
    if (!fromReplay && !m_liveOpen.load()) {
        packet_release(entry);
        m_liveDiscarded.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Live packets are recorded, replayed ones are not.
    dispatchPacket(entry.data, entry.len, entry.timestamp, entry.index, !fromReplay);
    packet_release(entry);
    logPacketCount(queuesEmpty);
}

void interface_io::run()
{
    qDebug() << ">>>>run!!!";
    consumer();
}
