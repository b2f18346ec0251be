// SPDX-License-Identifier: BSD-3-Clause
// Buffered writing of framed records into the capture pipe. Records are gathered into
// chunks of at most PIPE_BUF bytes that end on record boundaries, and each chunk goes out in
// one write(2): the kernel writes such a chunk into a pipe whole or not at all, so a signal
// can never leave half a record behind.
//
// Rules of use: single-threaded; the writer does not own the descriptor. A failed write
// leaves the writer failed (error() says why); later calls do nothing and return false.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/traffic.h"

class RecordWriter
{
public:
    // key: the 12-character stream key; bufferBytes: how much to gather before writing.
    RecordWriter(int fd, std::string key, size_t bufferBytes = 64 * 1024);

    // Frames the event (a Packet whole, a CutRecord up to its cut, Garbage as raw bytes) into
    // the buffer, writing the buffer out first when it is full. False on a write failure.
    bool append(const SimEvent& event);
    // Writes every buffered chunk, blocking while the pipe is full. False on a write failure.
    bool flush();
    // Writes buffered chunks while the pipe takes them without blocking and drops the rest
    // (for a quick exit on a signal); chunks are never split. False on a write failure.
    bool flushWithoutBlocking();

    // While *stop is non-zero, a blocked write that a signal interrupts gives up instead of
    // waiting on (the chunks not yet written stay buffered). The flag belongs to the caller.
    void setStopFlag(const volatile sig_atomic_t* stop) { m_stop = stop; }

    size_t buffered() const { return m_used; }
    const std::string& error() const { return m_error; }

private:
    bool writeChunks(bool block);
    void closeChunk();

    int m_fd;
    std::string m_key;
    std::vector<unsigned char> m_buf;
    size_t m_used = 0;
    size_t m_chunkStart = 0;
    std::vector<size_t> m_chunkEnds; // closed chunks, ascending
    const volatile sig_atomic_t* m_stop = nullptr;
    bool m_failed = false;
    std::string m_error;
};
