// SPDX-License-Identifier: BSD-3-Clause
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

#include "capture/view_models.h"

class interface_io;
class LargeTreeModel;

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

    LargeTreeModel* m_models[kViewSlotCount] = {}; // by ViewSlot; owned
    interface_io* m_io = nullptr; // owned
    std::atomic<uint64_t> m_dispatched { 0 };
    std::atomic<uint64_t> m_limit { 0 };
    std::atomic<bool> m_limitReached { false };
    std::atomic<uint64_t> m_timeOrigin { 0 };
    PacketObserver m_observer; // set before the consumer starts, never changed
};
