// The window's capture pipeline without the window: the four models over their row files
// (the same file names the window uses), the pipeline object with its decoder, process manager,
// pipe, reader and consumer thread, and the waits that tell when everything queued has been
// dispatched into the models.
//
// Rules of use:
// - Construct in the working directory that is to hold the pipe and the "data" folder (a
//   ScratchDirectory), on the main thread, with a QCoreApplication alive; one at a time, since
//   the models and the pipeline object are process-wide globals.
// - The main thread plays the GUI thread: it starts and stops traces and replays, waits, and
//   reads the models once the consumer has ended (finishAfterReplay, drainAndFinish,
//   finishNow). Until then only the consumer thread touches the decoder and appends to the
//   models.
// - The destructor ends the consumer, deletes the pipeline object and then the models with
//   their row files.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class interface_io;
class LargeTreeModel;

// A packet the decoder numbered, as the views' rows name it by that number.
struct NumberedPacket {
    uint64_t captureIndex = 0; // 0-based position among the packets dispatched (the file's order)
    uint64_t timestampNs = 0;
    unsigned char pid = 0;
};

class HeadlessPipeline
{
public:
    // Sees every packet the consumer dispatches (bytes, length, timestamp), on the consumer
    // thread, before it is decoded.
    using PacketObserver = std::function<void(const unsigned char*, unsigned long, unsigned long)>;
    // Told the packets dispatched and the packets to replay while a replay runs; returning
    // false abandons it.
    using ReplayProgress = std::function<bool(uint64_t done, uint64_t total)>;

    explicit HeadlessPipeline(PacketObserver observer = PacketObserver());
    ~HeadlessPipeline();
    HeadlessPipeline(const HeadlessPipeline&) = delete;
    HeadlessPipeline& operator=(const HeadlessPipeline&) = delete;

    interface_io& io() { return *m_io; }
    // The model of one view (a CliView bit); null for anything else.
    LargeTreeModel* model(unsigned view) const;
    // Packets dispatched so far (live and replayed), counted on the consumer thread.
    uint64_t dispatched() const { return m_dispatched.load(std::memory_order_acquire); }

    // Count mode of a live capture: the consumer ends right after dispatching the packet that
    // makes `packets` (0: no limit). Set before the capture starts.
    void stopAfter(uint64_t packets) { m_limit.store(packets, std::memory_order_release); }
    // True once the consumer was asked to end because the limit was reached.
    bool limitReached() const { return m_limitReached.load(std::memory_order_acquire); }
    // The packet the decoder gave number (from 1); false when there is none (yet). Any thread.
    bool numberedPacket(uint64_t number, NumberedPacket& out) const;
    // The first damaged packet (one that failed its checks, which the decoder numbers not)
    // dispatched with this timestamp and PID byte; false when there is none. Any thread.
    bool damagedPacket(uint64_t timestamp, unsigned char pid, NumberedPacket& out) const;
    // What was subtracted from the capture's times before they were dispatched (a pcap's first
    // packet's time, as the replay shows it), for the times the jsonl rows give. Set before the
    // first packet is dispatched.
    void setTimeOrigin(uint64_t origin) { m_timeOrigin.store(origin, std::memory_order_release); }
    uint64_t timeOrigin() const { return m_timeOrigin.load(std::memory_order_acquire); }

    // Replays the decoder's packet store as Open does and returns once every packet and the
    // replay's end-of-capture step have been dispatched; the consumer has ended. Nothing
    // happens for an empty store. progress (may be empty) is asked about every millisecond;
    // when it says stop, the replay is abandoned and false returned.
    bool replayToEnd(const ReplayProgress& progress = ReplayProgress());
    // Waits until the live and replay queues are empty and the consumer has dispatched what it
    // took (or until the consumer has ended by itself, at the packet limit), then ends it.
    void drainAndFinish();
    // Ends the consumer after its packet in progress; packets still queued are released
    // undecoded.
    void finishNow();
    // The capture has ended: decodes and dispatches what the decoder still holds back. Only
    // once the consumer has ended (it runs on the calling thread).
    void endOfCapture();
    // Writes one line to standard error for each cause of rows lost in each view, with its
    // count, and one for packets the capture data file could not take; true when anything
    // was lost. Once the consumer has ended.
    bool reportLosses() const;
    // True once any view lost a row or the capture data file refused a packet (a full disk, a
    // file size limit): the run can no longer keep everything. Any thread, while the consumer
    // runs too.
    bool storageRefused() const;
    // After a live capture: one line to standard error when the pipe reader refused records
    // or the live queue held the capture program back (its bound was reached); nothing when
    // neither happened.
    void reportPipe() const;
    // True once the consumer thread has ended.
    bool consumerEnded() const;
    // True when the live and the replay queue are both empty and the consumer has dispatched
    // every entry it took off them.
    static bool queuesEmpty();

private:
    // Ends the consumer thread and waits for it.
    void stopConsumer();
    // Consumer thread: the decoder gave a packet its number.
    void noteNumbered(uint32_t number, unsigned char pid, uint64_t timestamp);

    LargeTreeModel* m_models[4] = {}; // Package, Transfers, Data, Parse View; owned
    interface_io* m_io = nullptr; // owned
    std::atomic<uint64_t> m_dispatched { 0 };
    std::atomic<uint64_t> m_limit { 0 };
    std::atomic<bool> m_limitReached { false };
    std::atomic<uint64_t> m_timeOrigin { 0 };
    PacketObserver m_observer; // set before the consumer starts, never changed

    // Packet numbers to capture positions: the packets dispatched but not numbered yet wait in
    // m_unnumbered; a numbered packet is the first of them with its timestamp and PID (the
    // decoder numbers in capture order; the ones before it were given no number). Nine bytes and
    // more a packet; the views keep far more of each on disk.
    mutable std::mutex m_numbersMutex; // guards the members below
    std::deque<NumberedPacket> m_unnumbered; // in dispatch order
    std::vector<NumberedPacket> m_numbered; // [number - 1]
    // The damaged packets, in dispatch order (their timestamps ascending while m_damagedSorted).
    std::vector<NumberedPacket> m_damaged;
    bool m_damagedSorted = true;
    uint64_t m_nextCaptureIndex = 0;
};
