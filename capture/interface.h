// The capture pipeline object: it creates the named pipe, the process manager and the pipe
// reader, and runs the consumer thread that takes packets off the two queues (replay first)
// and hands each to data_handler. The packet queues themselves are in packet_queue.h.
//
// Rules of use:
// - Create one interface_io on the GUI thread; the constructor sets `interfaceApi`. It works in
//   the current working directory (the pipe name is relative), so a test that runs it inside a
//   TempCwd gets a pipe of its own.
// - The process manager and everything named procMng*, startTrace and stopTrace run on the GUI
//   thread. data_handler and consumer run on the consumer thread only.
// - stopThread() may be called from any thread; it sets `stopRequest` under mtx and wakes the
//   consumer, which leaves its loop after the packet in progress (or at once when idle).
// - The destructor kills the capture program, stops the consumer thread and waits for it; the
//   pipe reader is process-wide and outlives the object.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>

#include "capture/packet_queue.h"
#include "capture/pipe_reader.h"

class ProcManager;
class dataParse;

class interface_io : public QThread
{
    Q_OBJECT
public:
    // Sees every packet data_handler receives (bytes, length, timestamp), on the consumer thread.
    using PacketObserver = std::function<void(const unsigned char*, unsigned long, unsigned long)>;

    // Creates the pipe, the process manager and the reader thread, then starts the consumer
    // thread. A refused stream key ends the process with status 1 (no record could be read).
    explicit interface_io(QObject* parent = nullptr, PacketObserver observer = PacketObserver());
    // Kills the capture program, stops and joins the consumer thread, deletes the manager.
    ~interface_io() override;

    // Asks the consumer to leave its loop; see the rules of use.
    void stopThread();

    // Stores the bus speed chosen in the Trace Config dialog (1 ls, 2 fs, 3 hs).
    static void set_trace_speed(int speed);
    // Starts usb_sniffer for trace_speed on the pipe; returns an empty text (the outcome arrives
    // through the process manager's state changes).
    QString startTrace();

    // Creates the process manager and connects its state and signal reports.
    void procMngInit();
    // Starts usb_sniffer "-s" speed "-c" "-f" pipeName, unless it is already starting or running.
    void procMngStart(QString speed, QString pipeName);
    // Sends SIGKILL to the capture program (logged; refused with a warning when none runs).
    void procMngStop();

    // The per-packet entry of the consumer; returns 0.
    int data_handler(const void* packet, unsigned long len, unsigned long timestamp);
    // The consumer loop; returns when stopRequest is seen, after clearing it.
    void consumer();

    // Bus speed of the next capture: 1 low, 2 full (initial), 3 high.
    static int trace_speed;

    ProcManager* procMng; // created by procMngInit(), owned
    dataParse* parser; // the decoder, not owned here (none until the decoder is wired in)
    std::atomic<bool> stopRequest; // written under mtx, read by the consumer
    std::atomic<bool> replayStop; // the replay loop must stop
    QThread* sThread; // replay thread, created on first use

    // Replay (save_package_proc, save_package_stop, save_package_handler) and the row
    // handlers of the dispatch are added next to data_handler.

public slots:
    // Stops the capture program through procMngStop().
    void stopTrace();

signals:
    // Status text for the main window, emitted on the consumer thread.
    void state_msg_snd(QString msg);
    // The capture program is no longer running (any reason); the window resets its actions.
    void captureProgramStopped();

protected:
    // The consumer thread body: logs ">>>>run!!!" and runs consumer().
    void run() override;

private:
    // Logs the running packet count at debug level; cheap enough to call per packet.
    void logPacketCount(bool queuesEmpty);

    PacketObserver m_observer; // set before the consumer starts, never changed
    uint64_t m_packetCount = 0; // consumer thread only
    uint64_t m_loggedCount = 0; // consumer thread only
};

// The single pipeline object, set by its constructor.
extern interface_io* interfaceApi;
