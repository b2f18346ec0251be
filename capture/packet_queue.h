// SPDX-License-Identifier: BSD-3-Clause
// The two bounded packet queues between the producers (pipe reader, replay) and the consumer
// thread: the queue entry, the process-wide queues with their lock and condition variables,
// and the push and take operations both sides use.
//
// Rules of use:
// - `mtx` guards `buffer`, `replay_buffer` and the queue bound. Nothing else is held with it. Both
//   sides move entries in batches where they can (producer_batch, consumer_take), so that the
//   lock is not taken once per packet.
// - A producer waits on its own condition variable (`cv_producer` live, `replay_cv_producer`
//   replay) while its queue holds queue_bound_locked() entries or queue_byte_bound() bytes or
//   more (what each entry really costs: packet_cost); the bounds apply to each queue
//   separately. Entries enter and leave a queue only through queue_push_locked,
//   queue_pop_locked, queue_release_all_locked and the consumer's batch take and return, which
//   keep its byte count; entries the consumer holds count against neither bound. Producers
//   notify `cv_consumer` after appending; the consumer notifies the producer of the queue it
//   took from after each removal.
// - An entry's `data` lies in a shared block of its producer's (capture/packet_block.h; the
//   pipe reader and the replay copy into blocks, no allocation per packet) or, without a block,
//   was allocated with new[] (producer, replay_producer); whoever removes the entry releases it with
//   packet_release().
// - `recordFlag` is written by the pipe reader (1) and the replay (0) before each push and read
//   by the dispatch on the consumer thread; it is a relaxed atomic byte, nothing is ordered by it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "capture/packet_block.h"
#include "storage/capture_index.h"

struct DataPacket {
    unsigned char* data; // the packet bytes: in block, or a new[] copy owned by the entry
    uint64_t len; // number of packet bytes
    uint64_t timestamp; // capture timestamp as the capture program delivers it
    uint64_t index; // capture index (storage/capture_index.h); 0 in a marker
    PacketBlock* block = nullptr; // the shared block data lies in; null for a new[] copy
};

// 10 x 1024 x 1024 entries per queue: deep enough to absorb long bursts, after which the
// back-pressure reaches the capture program through the pipe.
constexpr size_t kQueueBound = 10485760;
// The replay queue holds at most this many entries (fewer when the bound is lower): the replay
// reads packets already in memory and never has a burst to absorb, so queueing further ahead of
// the consumer only costs memory (some 40 bytes an entry), while 1 Mi entries keep it busy.
constexpr size_t kReplayAheadEntries = size_t(1) << 20;
// The consumer copies a packet into a working buffer of this size before decoding it.
constexpr size_t kConsumerBufferSize = 4096;
// 256 MiB per queue by default: about 65,000 of the largest packets or millions of short ones,
// seconds of a full high-speed bus; a longer burst waits in the capture program.
constexpr size_t kDefaultQueueBytes = size_t(256) << 20;
// What an entry's place in a queue costs: its deque slot with its share of the deque's 512-byte
// node (512 / sizeof(DataPacket) slots a node, with the node's heap header and its pointer in
// the map of nodes).
constexpr size_t kDequeSlotsPerNode = 512 / sizeof(DataPacket);
constexpr size_t kEntrySlotBytes = (512 + 16 + 8 + kDequeSlotsPerNode - 1) / kDequeSlotsPerNode;
// The heap block new[] gives n bytes under glibc's malloc: the request and the block's 8-byte
// size field rounded up to 16, and never less than 32 bytes. A 3-byte token costs 32, not 3.
constexpr size_t heap_block_bytes(size_t n)
{
    return n + 8 <= 32 ? 32 : (n + 8 + 15) & ~size_t(15);
}

// Created before main runs and never destroyed: the pipe reader never ends, and must not find
// its queue or lock destroyed while the process exits.
extern std::deque<DataPacket>& buffer; // live queue, filled by producer()
extern std::deque<DataPacket>& replay_buffer; // replay queue, filled by replay_producer()
extern std::mutex& mtx;
extern std::condition_variable& cv_producer;
extern std::condition_variable& replay_cv_producer;
extern std::condition_variable& cv_consumer;
extern std::atomic<unsigned char> recordFlag;

// The bound producers wait at (kQueueBound unless changed). Caller must hold mtx.
size_t queue_bound_locked();
// Changes the bound of both queues; for tests that must reach it without ten million entries.
void set_queue_bound(size_t bound);
// The byte bound of each queue (kDefaultQueueBytes unless changed).
size_t queue_byte_bound();
// Changes the byte bound of both queues (at least one entry always fits); wakes the producers.
void set_queue_byte_bound(size_t bytes);
// The byte bound a setting asks for: QUILLON_QUEUE_MIB from the environment (a whole number of
// MiB, 1 or more), else kDefaultQueueBytes. A value that is not such a number is refused with a
// warning naming it, and the default is used.
size_t queue_byte_bound_setting();

// Bytes an entry counts for against the byte bound: what it really costs, its slot and its
// packet bytes (in a shared block) or the heap block of its own copy (none for a marker).
size_t packet_cost(const DataPacket& entry);
// The bytes queue holds now. Caller must hold mtx.
size_t queue_bytes_locked(const std::deque<DataPacket>& queue);
// True when a producer may append to queue now (below both bounds). Caller must hold mtx.
bool queue_has_room_locked(const std::deque<DataPacket>& queue);
// Appends and removes entries, keeping the queue's byte count. Caller must hold mtx.
void queue_push_locked(std::deque<DataPacket>& queue, const DataPacket& entry);
DataPacket queue_pop_locked(std::deque<DataPacket>& queue);
// Releases every entry of queue and returns how many packets (not markers) it held. Caller
// must hold mtx and wake the queue's producer.
size_t queue_release_all_locked(std::deque<DataPacket>& queue);

// What the live queue's bound did, for the status bar and the command-line summary.
struct LiveQueueStats {
    uint64_t heldBack; // times the pipe reader waited at a bound (the capture program was held back)
    uint64_t largestBytes; // the most bytes the live queue held
};
LiveQueueStats live_queue_stats();
// Clears the statistics (a new capture begins).
void live_queue_stats_reset();

// Releases an entry's packet bytes (its claim on its block, or its copy) and clears the pointers.
void packet_release(DataPacket& entry);

// A live queue entry without a packet (null data) with this len: the capture program's end of
// the pipe went away after it wrote something, so the live capture has ended once every
// record before it is decoded.
constexpr uint64_t kLiveEndMarker = 3;

// Copies the packet and appends it to the live queue, waiting while the queue is full.
void producer(const void* bytes, unsigned long size, unsigned long timestamp, uint64_t index = kNoCaptureIndex);
// Appends the live end marker behind the records already queued (it does not wait for room).
void producer_end_marker();
// Appends already-copied entries to the live queue under one lock, taking ownership of their
// data; waits at the bound before each entry exactly as producer() does, so the bound holds.
void producer_batch(DataPacket* entries, size_t count);
// Copies the packet and appends it to the replay queue, waiting while that queue is full.
void replay_producer(const void* bytes, unsigned long size, unsigned long timestamp, uint64_t index = kNoCaptureIndex);
// Appends already-copied entries to the replay queue under one lock, taking ownership of their
// data, waiting at the bound before each entry as replay_producer does; the wait also ends when
// *stop is set (read under mtx). The number of entries queued: the rest (from the first that
// found *stop set at a full queue) stay the caller's.
size_t replay_producer_batch(DataPacket* entries, size_t count, const std::atomic<bool>& stop);

// The most entries the consumer takes under one hold of mtx: the lock, and the producer's
// wake-up, are paid once per batch instead of once per packet.
constexpr size_t kTakeBatch = 256;

// Entries the consumer took off one queue, in queue order; each entry's data is the
// consumer's from then on (packet_release).
struct TakenBatch {
    DataPacket entries[kTakeBatch];
    size_t count = 0;
    bool fromReplay = false; // all came from the replay queue (else all from the live queue)
    bool queuesEmpty = false; // both queues were empty right after the removal
};

// Waits (on cv_consumer) until a queue holds an entry or *stop is set (stop may be null), then
// moves up to kTakeBatch entries off the front of the replay queue if it has any, else off the
// live queue (never from both), into batch and wakes that queue's producer. False, with
// batch.count 0, when *stop was set while both queues were empty. *stop is read under mtx;
// whoever sets it must do so under mtx and notify cv_consumer.
bool consumer_take(TakenBatch& batch, const std::atomic<bool>* stop);
// The consumer has finished one entry of its batch (dispatched or dropped it).
void consumer_finished_one();
// A stop request came in the middle of a batch: the entries from index `from` on go back to
// the front of the queue they came from, in their order, as if they had never been taken.
void consumer_return(TakenBatch& batch, size_t from);
// True when both queues are empty and the consumer has finished every entry it took: all that
// was queued has been dispatched.
bool queues_drained();
