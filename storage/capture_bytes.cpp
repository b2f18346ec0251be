// SPDX-License-Identifier: BSD-3-Clause
// Reading an opened capture file back by offset (see capture_bytes.h).
#include "storage/capture_bytes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// 256 KiB per read: some thousands of packets of a busy bus, and a read the page cache serves
// in a few tens of microseconds.
constexpr size_t kWindowBytes = size_t(256) << 10;

std::atomic<uint64_t> g_nextId { 1 };

// The bytes of one file a thread read last: [start, start + len) of the file of that id.
struct ReadWindow {
    uint64_t id = 0;
    uint64_t start = 0;
    size_t len = 0;
    std::unique_ptr<unsigned char[]> bytes;
};
thread_local ReadWindow t_window;

// Reads up to n bytes at offset, on through short reads and signals; the bytes read, or -1.
ssize_t read_fully(int fd, unsigned char* out, size_t n, uint64_t offset)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

std::shared_ptr<const CaptureFileBytes> CaptureFileBytes::adopt(int fd, const std::string& name, uint64_t size)
{
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    return std::shared_ptr<const CaptureFileBytes>(
        new CaptureFileBytes(own, name, size, g_nextId.fetch_add(1, std::memory_order_relaxed)));
}

CaptureFileBytes::CaptureFileBytes(int fd, std::string name, uint64_t size, uint64_t id)
    : m_fd(fd)
    , m_name(std::move(name))
    , m_size(size)
    , m_id(id)
{
}

CaptureFileBytes::~CaptureFileBytes()
{
    ::close(m_fd);
}

bool CaptureFileBytes::read(uint64_t offset, unsigned char* out, size_t n) const
{
    if (n == 0)
        return true;
    if (n > kWindowBytes || offset + n < offset) {
        errno = EINVAL;
        return false;
    }
    ReadWindow& w = t_window;
    if (w.id != m_id || offset < w.start || offset + n > w.start + w.len) {
        if (!w.bytes)
            w.bytes.reset(new unsigned char[kWindowBytes]);
        // A read before the window is a walk backwards: the new window ends at the packet, so
        // the packets before it are in it too.
        const bool backwards = w.id == m_id && offset < w.start;
        const uint64_t start = backwards && offset + n > kWindowBytes ? offset + n - kWindowBytes
            : backwards                                               ? 0
                                                                      : offset;
        w.id = 0;
        const ssize_t got = read_fully(m_fd, w.bytes.get(), kWindowBytes, start);
        if (got < 0)
            return false;
        w.id = m_id;
        w.start = start;
        w.len = static_cast<size_t>(got);
        if (offset + n > w.start + w.len) {
            errno = 0;
            return false;
        }
    }
    std::memcpy(out, w.bytes.get() + (offset - w.start), n);
    return true;
}
