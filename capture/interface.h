// SPDX-License-Identifier: BSD-3-Clause
// The capture pipeline object: it creates the named pipe, the process manager, the decoder and
// the pipe reader, and runs the consumer thread that takes packets off the two queues (replay
// first) and dispatches each through the decoder into the four models. The packet queues are
// in packet_queue.h, the row handlers in dispatch.cpp, the replay of a loaded capture in
// replay.cpp.
//
// Rules of use:
// - Create one interface_io on the GUI thread; the constructor sets `interfaceApi`. It works in
//   the current working directory (the pipe name and the decoder's data/ files are relative),
//   so a test that runs it inside a TempCwd gets a pipe and files of its own.
// - The process manager and everything named procMng*, startTrace, stopTrace and the replay
//   controls startReplay / stopReplay run on the GUI thread. data_handler, the row
//   handlers, parse_end_handler and consumer run on the consumer thread only; so does every
//   use of `parser` apart from its packet store (read by the replay thread) and its capture
//   data file wrappers (serialised by the decoder's own lock).
// - The models are the globals of capture/view_models.h; they must outlive the consumer's use
//   of them. A null model has its rows released instead of appended.
// - stopThread() may be called from any thread; it sets `stopRequest` under mtx and wakes the
//   consumer, which leaves its loop after the packet in progress (or at once when idle); the
//   packets it had taken with that one go back to their queue.
// - The replay queue also carries two markers (null data): the start of a replay, at which the
//   consumer resets the decoder, and the end of one, at which the capture has ended (the decoder
//   decodes what it still holds back and shows what is still open). The live queue carries the
//   pipe reader's end marker (kLiveEndMarker: the capture program went away, Stop Trace or its
//   own end), which ends the live capture the same way. All act in queue order, on the consumer
//   thread.
// - The destructor kills the capture program, stops a replay, stops the consumer thread and
//   waits for it, then closes the capture data file and deletes the decoder; the pipe reader is
//   process-wide and outlives the object.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "capture/dispatch.h"
#include "capture/packet_queue.h"
#include "capture/pipe_reader.h"
#include "storage/bus_speed.h"

class ProcManager;
class dataParse;

// Replay queue entries without a packet (their data is null): len says which.
enum ReplayMarker : uint64_t {
    kReplayStartMarker = 1, // a replay begins: reset the decoder and drop what it forgot
    kReplayEndMarker = 2, // a replay has queued its last packet: the capture has ended
};
// Appends a marker to replay_buffer behind the packets already queued. Markers do not wait for the
// queue bound: each replay adds at most two.
void replay_producer_marker(ReplayMarker marker);

class interface_io : public QThread
{
    Q_OBJECT
public:
    // Sees every packet data_handler receives (bytes, length, timestamp), on the consumer thread.
    using PacketObserver = std::function<void(const unsigned char*, unsigned long, unsigned long)>;

    // Creates the pipe, the process manager, the decoder (which creates the live capture data
    // file) and the reader thread, then starts the consumer thread. A refused stream key ends
    // the process with status 1 (no record could be read).
    explicit interface_io(QObject* parent = nullptr, PacketObserver observer = PacketObserver());
    // Kills the capture program, stops a replay, stops and joins the consumer thread, closes the
    // capture data file and deletes the decoder and the manager.
    ~interface_io() override;

    // Asks the consumer to leave its loop; see the rules of use.
    void stopThread();

    // The capture before is over for the views (Open, or Clear without a capture program
    // running): live packets still queued, still in the pipe, or arriving until the next
    // startTrace() are released undecoded (counted in liveDiscarded), and the decoder forgets
    // what it was assembling. Returns once the packet in progress, if any, is dispatched, so
    // the caller may clear the models after it. GUI thread.
    void discardLive();
    // True from startTrace until stopTrace or the capture program's end. GUI thread.
    bool traceActive() const { return m_traceActive; }
    // The pipe this pipeline reads, absolute, as the capture program is told it.
    const std::string& pipePath() const { return m_pipePath; }
    // Why the pipe reader could not start (the pipe refused, the stream key refused); empty
    // when it runs. Without it no capture can be read: Start Trace is refused with this text.
    const std::string& pipeError() const { return m_pipeError; }
    // Live packets released undecoded by discardLive's gate. Any thread.
    uint64_t liveDiscarded() const { return m_liveDiscarded.load(std::memory_order_relaxed); }

    // Stores the bus speed chosen in the Trace Config dialog.
    static void set_trace_speed(BusSpeed speed);
    // Starts usb_sniffer for trace_speed on the pipe; returns an empty text (the outcome arrives
    // through the process manager's state changes), or pipeError() without starting anything
    // when there is no pipe to read.
    QString startTrace();

    // Creates the process manager and connects its state and signal reports.
    void procMngInit();
    // Starts usb_sniffer "-s" speed "-c" "-f" pipeName, unless it is already starting or running.
    void procMngStart(QString speed, QString pipeName);
    // Sends SIGKILL to the capture program (logged; refused with a warning when none runs).
    void procMngStop();

    // The per-packet dispatch: records the packet when recordFlag is set, runs the decoder
    // (again while it answers 0x80) and moves its rows into the models; returns 0. The consumer
    // itself does not go by the flag, which both producers write: it records exactly the packets
    // it took from the live queue.
    // index is the packet's capture index (storage/capture_index.h), kept in its rows.
    int data_handler(const void* packet, unsigned long len, unsigned long timestamp, uint64_t index = kNoCaptureIndex);
    // Moves the Package View, Data View and Enumeration View rows of the last decoder call.
    void package_handler();
    // Moves the decoder's finished Enumeration View tables, oldest first.
    void parse_handler();
    // Transaction mode: assembles transactions shown as top-level rows of the Transfers View.
    void transaction_handler(unsigned char code);
    // Transfer mode: assembles transfers with their transactions and packets.
    void transfer_handler(unsigned char code);
    // The capture has ended: decodes what the decoder still holds back (again while it
    // answers 0x80) with the same dispatch of rows, then shows the open transaction and every
    // open transfer with its transactions, ended "Failed" unless complete.
    void parse_end_handler();
    // Sends the status text a result left pending within the interval (nothing when none is).
    // Consumer thread; the consumer calls it whenever it finds the queues empty.
    void flushStatus();
    // The status text goes out at most this often while packets flow.
    static constexpr std::chrono::milliseconds kStatusInterval { 50 };
    // The consumer loop; returns when stopRequest is seen (after the packet in progress, the
    // rest of its batch put back on its queue), after clearing it.
    void consumer();

    // Starts the replay of the decoder's packet store on the replay thread (created on first
    // use). The caller stops an earlier replay first (stopReplay).
    void startReplay();
    // Stops a replay in progress after its current packet and disposes of the replay thread;
    // packets it has queued are still decoded, followed by its end marker.
    void stopReplay();
    // The replay loop, on the replay thread: queues the start marker, every stored packet in
    // order while replayStop is clear, then the end marker when it queued any packet.
    void replay_handler();

    // Bus speed of the next capture; full speed at first.
    static BusSpeed trace_speed;

    ProcManager* procMng; // created by procMngInit(), owned
    dataParse* parser; // the decoder, owned; the same object as the global DataParse
    std::atomic<bool> stopRequest; // written under mtx, read by the consumer
    std::atomic<bool> replayStop; // the replay loop must stop
    QThread* replayThread; // replay thread, created on first use; GUI thread only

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
    // data_handler's body; record says whether the packet goes into the capture data file.
    int dispatchPacket(const void* packet, unsigned long len, unsigned long timestamp, uint64_t index, bool record);
    // The status text and the Transfers View assembly for one decoder result.
    void dispatchResult(int rc);
    // Logs the running packet count at debug level; cheap enough to call per packet.
    void logPacketCount(bool queuesEmpty);
    // Emits the status text with the decoder's packet count now.
    void sendStatus();
    // One entry the consumer took: a replay marker acted on, a packet too long for the
    // working size dropped (logged), or a packet dispatched; its data is released.
    void consume(DataPacket& entry, bool fromReplay, bool queuesEmpty);

    // The row handlers' pieces (dispatch.cpp).
    // Step 1 of both handlers: queues the packet row under the transaction it belongs to and
    // completes or opens transactions as code says; mode is the call's.
    void assemble(unsigned char code, AssemblyMode mode);
    // Moves the decoder's Transfers View packet row into target's queue; a half-set pair stays
    // in its slots (logged when logHalfPair).
    void queuePacketRow(OpenTransaction& target, bool logHalfPair);
    // Appends one packet row to target's queue (or under its early row).
    void queueRow(OpenTransaction& target, const _table_data& row);
    // Completes the open transaction in the mode it was opened in (callMode when none is open):
    // shown on its own, or under its transfer's row (placed now when it is the first), or
    // released when it has no info.
    void completeTransaction(AssemblyMode callMode);
    // Shows the open transaction of mode before its end (kHeldPacketLimit), in transfer mode
    // under its transfer, shown for it; its held packet rows go under it.
    void showOpenTransaction(AssemblyMode mode);
    // After a decoder call that returned rc: the start fields the decoder built late for the
    // open transaction (dataParse::deferredStartBuilt), into its held start.
    void adoptDeferredStart(int rc);
    // Opens a transaction in mode with the decoder's start lists.
    void startTransaction(AssemblyMode mode);
    // Completes the open transfer of key: its row gets its final text (appended now when none
    // of its transactions completed), or it is released without info.
    void completeTransfer(uint16_t key);
    // Opens the transfer of key with the decoder's start list.
    void startTransfer(uint16_t key);
    // Places the open transfer's row, open: its start info and the decoder's fields so far.
    void placeTransfer(uint16_t key, OpenTransfer& transfer);
    // Appends a completed transaction under transferRow, its packets below it; the lists go to
    // the model.
    void appendTransaction(const RowHandle& transferRow, transactionT& transaction);
    // Class commands (dispatch.cpp): takes the decoder's command begun or ended in its last call,
    // and closes a command whose end's transfer completed earlier.
    void command_handler();
    // Places the open row of the command addr began, from the decoder's command slots.
    void placeCommand(uint8_t addr);
    // Closes the command whose end was carried by the transfer key, when there is one.
    void closeEndedCommand(uint16_t key);
    // Gives the command of addr its final text (without an end: its open text) and forgets it.
    void closeCommand(uint8_t addr);
    // Replay start marker: the decoder starts from a clean protocol state, and the rows it was
    // still assembling belong to the capture before and are released.
    void replayStartHandler();

    AssemblyState m_assembly; // consumer thread only

    PacketObserver m_observer; // set before the consumer starts, never changed
    std::string m_pipePath; // set by the constructor, never changed
    std::string m_pipeError; // set by the constructor, never changed
    // Live packets are decoded only while set: cleared by discardLive, set by startTrace.
    std::atomic<bool> m_liveOpen { true };
    std::atomic<uint64_t> m_liveDiscarded { 0 };
    bool m_traceActive = false; // GUI thread
    // Held by the consumer for each packet it dispatches, and by discardLive to wait for the
    // packet in progress; taken before any model mutex.
    std::mutex m_dispatchLock;
    uint64_t m_packetCount = 0; // consumer thread only
    uint64_t m_loggedCount = 0; // consumer thread only
    std::chrono::steady_clock::time_point m_lastStatus {}; // last status text sent; consumer thread
    bool m_statusPending = false; // a result's status text waits for the interval; consumer thread
};

// The single pipeline object, set by its constructor.
extern interface_io* interfaceApi;
