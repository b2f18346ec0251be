// SPDX-License-Identifier: BSD-3-Clause
// The capture stream reader: creates the named pipe, finds each framed record the capture
// program writes into it, undoes the header scrambling, assembles the timestamp and hands the
// packet to the live queue (packet_queue.h). Record format: capture/stream_format.h.
//
// Rules of use:
// - One thread per PipeReader runs data_package_handler; the struct is touched by no other
//   thread except its atomic counters and its stop flag. The process-wide reader is started
//   once by data_package_proc() and never ends.
// - The reader reads the pipe through its own read-ahead buffer and queues the records found in
//   one read under one lock, flushing them before it waits for more input, so a record is never
//   held back while the pipe is quiet.
// - When the writer goes away (end of file or hang-up), a record cut off by it is dropped: the
//   next writer's first record starts clean.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/packet_queue.h"
#include "capture/stream_format.h"

// Name of the pipe in the working directory unless set_capture_pipe_path chose another.
constexpr char kPipeName[] = "usbrawdata.tavlo";

// The pipe a pipeline made from now on reads, and tells its capture program about:
// kPipeName unless chosen. Set once at start, before a pipeline is made (the window puts its
// own pipe in the runtime folder, one per window).
const std::string& capture_pipe_path();
void set_capture_pipe_path(const std::string& path);
// capture_pipe_path() made absolute against the working directory.
std::string capture_pipe_absolute_path();

// Stops the process-wide reader when set; checked once per record and at each poll time-out.
// Nothing in the system sets it.
extern std::atomic<unsigned char> d_m_stopFlag;

struct PipeReader {
    // Takes ownership of fd (closed by the destructor); stop is not owned and must outlive it.
    PipeReader(int fd, std::string key, std::atomic<unsigned char>* stop);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    int pr_fd; // the pipe, opened read-only and non-blocking
    std::string pr_key; // 12-character stream key
    std::atomic<unsigned char>* pr_stop; // loop control; set again when the loop ends

    // 256 KiB read-ahead: a quarter of the enlarged pipe per read keeps wake-ups rare while the
    // records of one read still fit the batch queued under one lock.
    static constexpr size_t kAheadSize = 262144;
    std::unique_ptr<unsigned char[]> pr_ahead;
    size_t pr_head = 0; // next unread byte of pr_ahead
    size_t pr_tail = 0; // end of the valid bytes of pr_ahead
    uint64_t pr_bytesSinceHangup = 0; // bytes read since the writer last went away

    char pr_record[kPayloadBufferSize]; // one record's length field, then its payload
    std::vector<DataPacket> pr_pending; // records found but not yet queued (their bytes owned)
    PacketArena pr_arena; // where the records' packets are copied to
    uint64_t pr_writerRecords = 0; // records accepted from the present writer
    uint64_t pr_writerRefused = 0; // records refused from the present writer
    uint64_t pr_writerKeyRefused = 0; // of them, refused for what the key descrambles
    std::chrono::steady_clock::time_point pr_writerSince {}; // the present writer's first byte arrived
    bool pr_keyChecked = false; // the present writer's stream key has been judged

    // Readable from any thread.
    std::atomic<uint64_t> pr_delivered { 0 }; // records handed to the live queue
    std::atomic<uint64_t> pr_dropped { 0 }; // records refused for their length or packet size
    std::atomic<uint64_t> pr_hangups { 0 }; // times a writer went away after writing something
    // Writers whose records refused to descramble with our key ("no record matched the stream
    // key ..." is logged once for each).
    std::atomic<uint64_t> pr_keyMismatches { 0 };
};

// Removes an old file of that name and creates the pipe, owner-only (0600). Failures are
// logged as warnings; the caller goes on in every case.
void pipe_create(const char* path);
// Opens the pipe read-only and non-blocking (so no writer is needed); -1 with errno on failure,
// and *why (when given) says what is wrong with what stands at path.
int pipe_open(const char* path, std::string* why = nullptr);

// Reads up to the sync "qrst"; 1 when its four bytes have just been read, 0 when a read failed
// (end of input, error, or a stop request) first.
int data_find_head(PipeReader& reader);
// Reads len bytes into buf; returns the count read (0 to len; less when the writer went away
// or a stop was requested), or -1 on bad arguments or a read error.
int data_read_len(PipeReader& reader, char* buf, int len);

// The reader thread's body; arg is a PipeReader* (not owned). Returns null (0) when its stop
// flag is seen, after queueing what it had found.
void* data_package_handler(void* arg);

// What the process-wide readers have done since the process started; any thread.
struct PipeReaderStats {
    uint64_t delivered; // records handed to the live queue
    uint64_t refused; // records refused for their length or packet size
    uint64_t keyMismatches; // writers whose records did not match the stream key
};
PipeReaderStats pipe_reader_stats();

// Starts the process-wide reader on the pipe at path. False, with error naming what failed
// and why (the stream key refused, the pipe refused or missing, no thread), when it cannot
// start; the pipeline then reads nothing, and its owner tells the user.
bool data_package_proc(const std::string& path, std::string& error);
