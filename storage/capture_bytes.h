// SPDX-License-Identifier: BSD-3-Clause
// The bytes of an opened capture file, read back by offset when a packet is needed again: the
// packet store of an opened capture keeps where each packet lies, not its bytes, so the memory
// of an opened capture does not grow with the file. Reads go through the page cache (pread into
// a window per thread), never through a mapping: a file cut short while it is open then makes
// a read fail, where a mapping would raise SIGBUS on the first touch of a lost page.
//
// Rules of use: made by the capture file reader from its own descriptor; immutable afterwards
// and shared by shared_ptr; read() may be called from any number of threads at once (each
// thread reads through a window of its own). The descriptor keeps the file that was opened even
// when its name is renamed over or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CaptureFileBytes
{
public:
    // Takes a duplicate of fd (a regular file, opened for reading); null with errno set when no
    // descriptor is left. name is for messages.
    static std::shared_ptr<const CaptureFileBytes> adopt(int fd, const std::string& name, uint64_t size);
    ~CaptureFileBytes();
    CaptureFileBytes(const CaptureFileBytes&) = delete;
    CaptureFileBytes& operator=(const CaptureFileBytes&) = delete;

    // Copies the n bytes at offset into out; false when the file holds fewer bytes there now (it
    // was cut short since it was opened: errno 0) or the read fails (errno set). A thread's
    // consecutive reads forward or backward through the file cost one system call per window.
    bool read(uint64_t offset, unsigned char* out, size_t n) const;

    const std::string& name() const { return m_name; }
    // The file's length when it was opened.
    uint64_t sizeAtOpen() const { return m_size; }

private:
    CaptureFileBytes(int fd, std::string name, uint64_t size, uint64_t id);

    int m_fd;
    std::string m_name;
    uint64_t m_size;
    uint64_t m_id; // unique in the process: a thread's window names the file it holds bytes of
};
