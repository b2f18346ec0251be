// SPDX-License-Identifier: BSD-3-Clause
// Record framing into chunks and their atomic writes.
#include "sim/record_writer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "capture/stream_format.h"

namespace
{

// A whole record: 20 header bytes and the largest packet.
constexpr size_t kMaxRecordBytes = 20 + kMaxPacketBytes;
// A quick exit waits at most this many 100 ms polls to finish a partly written chunk.
constexpr int kExitPatiencePolls = 20;

} // namespace

RecordWriter::RecordWriter(int fd, std::string key, size_t bufferBytes)
    : m_fd(fd)
    , m_key(std::move(key))
    , m_buf(bufferBytes < 2 * kMaxRecordBytes ? 2 * kMaxRecordBytes : bufferBytes)
{
}

void RecordWriter::closeChunk()
{
    if (m_used > m_chunkStart) {
        m_chunkEnds.push_back(m_used);
        m_chunkStart = m_used;
    }
}

bool RecordWriter::append(const SimEvent& event)
{
    if (m_failed)
        return false;
    if (m_buf.size() - m_used < kMaxRecordBytes && !flush())
        return false;

    unsigned char* at = m_buf.data() + m_used;
    size_t n = 0;
    switch (event.kind) {
    case SimEventKind::Packet:
        n = build_stream_record(at, event.bytes, event.len, event.timestamp_ns, m_key.c_str());
        break;
    case SimEventKind::CutRecord: {
        const size_t whole = build_stream_record(at, event.bytes, event.len, event.timestamp_ns, m_key.c_str());
        n = event.cut_bytes < whole ? event.cut_bytes : whole;
        break;
    }
    case SimEventKind::Garbage:
        n = event.len <= kMaxRecordBytes ? event.len : kMaxRecordBytes;
        std::memcpy(at, event.bytes, n);
        break;
    }
    if (n == 0)
        return true;
    // Start a new chunk when this record would push the current one past PIPE_BUF; a record
    // larger than PIPE_BUF is a chunk of its own.
    if (m_used + n - m_chunkStart > PIPE_BUF)
        closeChunk();
    m_used += n;
    if (m_used - m_chunkStart >= PIPE_BUF)
        closeChunk();
    return true;
}

bool RecordWriter::flush()
{
    if (m_failed)
        return false;
    closeChunk();
    return writeChunks(true);
}

bool RecordWriter::flushWithoutBlocking()
{
    if (m_failed)
        return false;
    closeChunk();
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    const bool ok = writeChunks(false);
    if (flags >= 0)
        fcntl(m_fd, F_SETFL, flags);
    // Whatever the pipe did not take is dropped whole.
    m_used = 0;
    m_chunkStart = 0;
    m_chunkEnds.clear();
    return ok;
}

bool RecordWriter::writeChunks(bool block)
{
    size_t begin = 0;
    size_t written = 0; // of the chunk in progress; non-zero only after a partial write
    size_t next = 0;
    int patience = 0;
    while (next < m_chunkEnds.size()) {
        const size_t end = m_chunkEnds[next];
        const ssize_t r = ::write(m_fd, m_buf.data() + begin + written, end - begin - written);
        if (r > 0) {
            written += static_cast<size_t>(r);
            if (begin + written == end) {
                begin = end;
                written = 0;
                ++next;
            }
            continue;
        }
        if (r < 0 && errno == EINTR) {
            if (written == 0 && m_stop != nullptr && *m_stop != 0)
                break;
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!block && written == 0)
                break;
            // Only a chunk larger than PIPE_BUF (or a file) can be partly written; finish it
            // so that no half record is left behind, but do not wait for ever on a quick exit.
            if (!block && ++patience > kExitPatiencePolls)
                break;
            pollfd p { m_fd, POLLOUT, 0 };
            poll(&p, 1, 100);
            continue;
        }
        m_failed = true;
        m_error = r == 0 ? std::string("write wrote nothing") : std::string(std::strerror(errno));
        return false;
    }
    // Keep what was not written (non-blocking flush stopped early), shifted to the front.
    if (begin > 0) {
        std::memmove(m_buf.data(), m_buf.data() + begin, m_used - begin);
        m_used -= begin;
        for (size_t& e : m_chunkEnds)
            e -= begin;
    }
    m_chunkEnds.erase(m_chunkEnds.begin(), m_chunkEnds.begin() + static_cast<std::ptrdiff_t>(next));
    m_chunkStart = m_used;
    return true;
}
