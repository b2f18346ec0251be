// The capture pipeline object: construction of the pipe, process manager, decoder and reader,
// the consumer thread with its take from the two queues, and the trace operations that drive
// the capture program.
#include "capture/interface.h"

#include <QDebug>
#include <QStringList>
#include <cstring>

#include "capture/procmng.h"
#include "decoder/dataparse.h"

int interface_io::trace_speed = 2;
interface_io* interfaceApi = nullptr;

namespace
{

// The running packet count is logged this often, and whenever the queues run dry.
constexpr uint64_t kCountLogInterval = 100000;

// Speed code usb_sniffer takes after "-s": 1 low, 2 full, 3 high speed; anything else none.
QString speedCode(int speed)
{
    static const char* const codes[] = { "ls", "fs", "hs" };
    if (speed < 1 || speed > 3)
        return QString();
    return QString::fromLatin1(codes[speed - 1]);
}

const char* stateLabel(ProcManager::ProcessState s)
{
    switch (s) {
    case ProcManager::NotRunning:
        return "未运行";
    case ProcManager::Starting:
        return "启动中";
    case ProcManager::Running:
        return "运行中";
    case ProcManager::Stopping:
        return "停止中";
    }
    return "";
}

// What the consumer took off a queue.
enum class TakeKind {
    LivePacket,
    ReplayPacket,
    Marker, // a replay marker; len holds its ReplayMarker
    Rejected, // a packet the working buffer cannot hold; logged and released
    Stopped, // the stop request came while both queues were empty
};

struct TakenEntry {
    TakeKind kind;
    uint64_t len;
    uint64_t timestamp;
    bool queuesEmpty; // both queues were empty right after the removal
};

// Waits until a queue holds an entry or stop is set, takes the front entry of the replay queue
// if it has one, else of the live queue, copies a packet into work (kConsumerBufferSize bytes),
// releases the entry and wakes that queue's producer. The consumer needs to know which queue an
// entry came from (live packets are recorded, replayed ones are not) and to see the replay's
// markers in their place in the queue.
TakenEntry take_next(unsigned char* work, const std::atomic<bool>& stop)
{
    TakenEntry out {};
    DataPacket entry;
    bool fromReplay;
    {
        std::unique_lock<std::mutex> lock(mtx);
        cv_consumer.wait(lock, [&stop] { return !s_buffer.empty() || !buffer.empty() || stop.load(); });
        if (s_buffer.empty() && buffer.empty()) {
            out.kind = TakeKind::Stopped;
            return out;
        }
        fromReplay = !s_buffer.empty();
        std::deque<DataPacket>& queue = fromReplay ? s_buffer : buffer;
        entry = queue_pop_locked(queue);
        out.queuesEmpty = s_buffer.empty() && buffer.empty();
    }
    (fromReplay ? s_cv_producer : cv_producer).notify_one();
    out.len = entry.len;
    out.timestamp = entry.timestamp;
    if (entry.data == nullptr && (fromReplay || entry.len == kLiveEndMarker)) {
        out.kind = TakeKind::Marker;
        return out;
    }
    // The entry is off the queue and ours, so the copy needs no lock.
    if (entry.len > kConsumerBufferSize || (entry.data == nullptr && entry.len > 0)) {
        qDebug("packet dropped: %llu bytes exceed the %zu-byte working buffer",
            static_cast<unsigned long long>(entry.len), kConsumerBufferSize);
        packet_release(entry);
        out.kind = TakeKind::Rejected;
        return out;
    }
    if (entry.len > 0)
        std::memcpy(work, entry.data, entry.len);
    packet_release(entry);
    out.kind = fromReplay ? TakeKind::ReplayPacket : TakeKind::LivePacket;
    return out;
}

} // namespace

interface_io::interface_io(QObject* parent, PacketObserver observer)
    : QThread(parent)
    , procMng(nullptr)
    , parser(nullptr)
    , stopRequest(false)
    , replayStop(false)
    , sThread(nullptr)
    , m_observer(std::move(observer))
{
    d_m_stopFlag.store(0);
    interfaceApi = this;
    set_queue_byte_bound(queue_byte_bound_setting());
    pipe_create(kPipeName);
    procMngInit();
    parser = new dataParse(nullptr);
    qDebug() << "interface start";
    data_package_proc();
    start(QThread::InheritPriority);
}

interface_io::~interface_io()
{
    qDebug() << "WorkerThread destructor - stopping thread";
    procMngStop();
    if (sThread != nullptr)
        save_package_stop();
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

void interface_io::set_trace_speed(int speed)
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
    m_liveOpen.store(true);
    m_traceActive = true;
    procMngStart(speedCode(trace_speed), QString::fromLatin1(kPipeName));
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
            qDebug() << "进程状态:" << stateLabel(s);
        },
        Qt::DirectConnection);
    connect(
        procMng, &ProcManager::signalSent, procMng,
        [](int signal, bool success) { qDebug() << "发送信号" << signal << (success ? "成功" : "失败"); },
        Qt::DirectConnection);
}

void interface_io::procMngStart(QString speed, QString pipeName)
{
    if (procMng == nullptr)
        return;
    procMng->start(QStringLiteral("usb_sniffer"),
        QStringList { QStringLiteral("-s"), speed, QStringLiteral("-c"), QStringLiteral("-f"), pipeName });
}

void interface_io::procMngStop()
{
    if (procMng == nullptr)
        return;
    qDebug() << "发送终止信号(KILL)...";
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
    unsigned char work[kConsumerBufferSize];
    while (!stopRequest.load()) {
        const TakenEntry taken = take_next(work, stopRequest);
        switch (taken.kind) {
        case TakeKind::Stopped:
        case TakeKind::Rejected:
            break;
        case TakeKind::Marker: {
            std::lock_guard<std::mutex> dispatching(m_dispatchLock);
            if (taken.len == kReplayStartMarker)
                replayStartHandler();
            else if (taken.len == kReplayEndMarker)
                parse_end_handler();
            // The end of a live capture that discardLive closed the views to is not theirs.
            else if (taken.len == kLiveEndMarker && m_liveOpen.load())
                parse_end_handler();
            break;
        }
        case TakeKind::LivePacket:
        case TakeKind::ReplayPacket: {
            std::lock_guard<std::mutex> dispatching(m_dispatchLock);
            if (taken.kind == TakeKind::LivePacket && !m_liveOpen.load()) {
                m_liveDiscarded.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            dispatchPacket(work, taken.len, taken.timestamp, taken.kind == TakeKind::LivePacket);
            logPacketCount(taken.queuesEmpty);
            break;
        }
        }
    }
    stopRequest.store(false);
    qDebug() << "consumer exit!!!";
}

void interface_io::run()
{
    qDebug() << ">>>>run!!!";
    consumer();
}
