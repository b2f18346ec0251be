// SPDX-License-Identifier: BSD-3-Clause
// The pipe reader: pipe creation, the sync search and bounded reads over a read-ahead buffer,
// the record checks, and the reader thread.
#include "capture/pipe_reader.h"


#include <QDebug>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<unsigned char> d_m_stopFlag { 0 };

// The payload buffer bounds N through L: nothing that fits it can exceed the consumer's limit.
static_assert(kPayloadBufferSize - kPayloadHeaderBytes == kMaxPacketBytes,
    "a packet carried by a record that fits the payload buffer fits the consumer buffer");
static_assert(kMaxPacketBytes <= kConsumerBufferSize, "the reader never queues what the consumer rejects");

namespace
{

// Polls wake the reader every 100 ms while no writer is connected, to look at its stop flag.
constexpr int kPollTimeoutMs = 100;
// Once the writer has gone, poll reports hang-up at once; 10 ms between attempts keeps an idle
// reader off the processor without delaying the next capture program noticeably.
constexpr useconds_t kIdlePauseUs = 10000;
constexpr int kPipeBytes = 1 << 20; // the most an unprivileged process may ask for by default
constexpr int kLengthFieldBytes = 4;
// A writer whose first 16 KiB (a few hundred records of any kind), or whose first second of
// bytes, held no acceptable record but records refused for what the key descrambles is taken to
// scramble with another key. The second tells a slow stream (a quiet bus sends little).
constexpr uint64_t kStreamKeyCheckBytes = 16384;
constexpr auto kStreamKeyCheckTime = std::chrono::seconds(1);
constexpr int kRecordFramingBytes = 8; // sync and length field
constexpr int kMaxRecordLength = kRecordFramingBytes + kPayloadBufferSize;

uint32_t readLe32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 | static_cast<uint32_t>(u[2]) << 16
        | static_cast<uint32_t>(u[3]) << 24;
}

// Hands the records found so far to the live queue under one lock.
void flushPending(PipeReader& r)
{
    if (r.pr_pending.empty())
        return;
    const size_t n = r.pr_pending.size();
    recordFlag.store(1, std::memory_order_relaxed);
    producer_batch(r.pr_pending.data(), n);
    r.pr_pending.clear();
    r.pr_delivered.fetch_add(n, std::memory_order_relaxed);
}

// Says once per writer that its records do not descramble with our key: a stream in which
// records failed the checks of what the key descrambles (their packet size) and none was
// accepted, once checkBytes have arrived or a second has passed since its first byte (at once
// when the writer has gone, checkBytes 0). Records refused for their framing alone (too long,
// a header cut short) say nothing about the key and leave the judgement open.
void checkStreamKey(PipeReader& r, uint64_t checkBytes)
{
    if (r.pr_keyChecked || r.pr_bytesSinceHangup == 0)
        return;
    if (r.pr_bytesSinceHangup < checkBytes && std::chrono::steady_clock::now() - r.pr_writerSince < kStreamKeyCheckTime)
        return;
    if (r.pr_writerRecords > 0) {
        r.pr_keyChecked = true;
        return;
    }
    if (r.pr_writerKeyRefused == 0)
        return;
    r.pr_keyChecked = true;
    r.pr_keyMismatches.fetch_add(1, std::memory_order_relaxed);
    qWarning("no record matched the stream key in the first %llu bytes: is the capture program built with the "
             "same key?",
        static_cast<unsigned long long>(r.pr_bytesSinceHangup));
}

// The writer has gone: what is buffered belongs to a record it cut off. A writer that wrote
// something has ended its capture: the consumer learns it behind the last record.
void writerGone(PipeReader& r)
{
    checkStreamKey(r, 0);
    r.pr_keyChecked = false;
    r.pr_writerRecords = 0;
    r.pr_writerRefused = 0;
    r.pr_writerKeyRefused = 0;
    r.pr_head = r.pr_tail = 0;
    if (r.pr_bytesSinceHangup > 0) {
        r.pr_hangups.fetch_add(1, std::memory_order_relaxed);
        flushPending(r);
        producer_end_marker();
    }
    r.pr_bytesSinceHangup = 0;
    usleep(kIdlePauseUs);
}

// Refills the empty read-ahead with one read. Returns the bytes now buffered, 0 when the writer
// went away or a stop was requested, -1 on a read error. Queued records are flushed first, since
// the poll may wait.
int refill(PipeReader& r)
{
    r.pr_head = r.pr_tail = 0;
    flushPending(r);
    for (;;) {
        pollfd pfd { r.pr_fd, POLLIN, 0 };
        const int ready = poll(&pfd, 1, kPollTimeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                qDebug() << "sig1 break!continue";
                continue;
            }
            usleep(kIdlePauseUs); // a broken descriptor must not spin the reader
            return -1;
        }
        if (ready == 0) {
            if (r.pr_stop->load(std::memory_order_relaxed))
                return 0;
            // A writer that went quiet after a few records is judged by the time too.
            checkStreamKey(r, kStreamKeyCheckBytes);
            continue;
        }
        const ssize_t n = read(r.pr_fd, r.pr_ahead.get(), PipeReader::kAheadSize);
        if (n > 0) {
            if (r.pr_bytesSinceHangup == 0)
                r.pr_writerSince = std::chrono::steady_clock::now();
            r.pr_tail = static_cast<size_t>(n);
            r.pr_bytesSinceHangup += static_cast<uint64_t>(n);
            return static_cast<int>(n);
        }
        if (n == 0) {
            writerGone(r);
            return 0;
        }
        if (errno == EINTR) {
            qDebug() << "sig2 break!continue";
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (pfd.revents & (POLLHUP | POLLERR)) {
                writerGone(r);
                return 0;
            }
            continue;
        }
        usleep(kIdlePauseUs);
        return -1;
    }
}

// Counts one refused record.
void refuse(PipeReader& r)
{
    r.pr_dropped.fetch_add(1, std::memory_order_relaxed);
    ++r.pr_writerRefused;
}

// Counts one record refused for what the key descrambles: another key's records fail here.
void refuseDescrambled(PipeReader& r)
{
    refuse(r);
    ++r.pr_writerKeyRefused;
}

// Discards n bytes of the stream (fewer when the writer goes away first).
void skipBytes(PipeReader& r, size_t n)
{
    while (n > 0) {
        if (r.pr_head == r.pr_tail && refill(r) <= 0)
            return;
        const size_t take = std::min(n, r.pr_tail - r.pr_head);
        r.pr_head += take;
        n -= take;
    }
}

// Reads one record after its sync and queues its packet, or drops it. Drops for a length or size
// the buffers cannot take are logged; short and cut-off records are dropped silently.
void readRecord(PipeReader& r)
{
    char* rec = r.pr_record;
    if (data_read_len(r, rec, kLengthFieldBytes) < kLengthFieldBytes)
        return;
    const int32_t length = static_cast<int32_t>(readLe32(rec));
    const int64_t payloadLen = static_cast<int64_t>(length) - kRecordFramingBytes;
    if (payloadLen <= 0)
        return;
    if (payloadLen > kPayloadBufferSize) {
        refuse(r);
        if (length > kMaxSkippedRecordLength) {
            qDebug("record dropped: length %d exceeds %d", length, kMaxRecordLength);
            return;
        }
        // Searching inside the refused payload would turn records hidden in it into packets.
        qDebug("record dropped: length %d exceeds %d, skipped whole", length, kMaxRecordLength);
        skipBytes(r, static_cast<size_t>(payloadLen));
        return;
    }
    const int want = static_cast<int>(payloadLen);
    if (data_read_len(r, rec, want) != want)
        return;
    if (want < kPayloadHeaderBytes) {
        qDebug("record dropped: length %d is shorter than its %d-byte header", length,
            kRecordFramingBytes + kPayloadHeaderBytes);
        refuse(r);
        return;
    }
    // Records shorter than 14 payload bytes descramble stale buffer bytes past their end; those
    // are never looked at, since N must fit what the record carries.
    header_descramble(rec, r.pr_key.c_str());
    const uint64_t timestamp = static_cast<uint64_t>(readLe32(rec)) << 32 | readLe32(rec + 4);
    const int32_t size = static_cast<int32_t>(readLe32(rec + 8));
    const int carried = want - kPayloadHeaderBytes;
    if (size < 0) {
        qDebug("record dropped: packet size %d is negative", size);
        refuseDescrambled(r);
        return;
    }
    if (size > carried) {
        qDebug("record dropped: packet size %d exceeds the %d bytes carried (length %d)", size, carried, length);
        refuseDescrambled(r);
        return;
    }
    PacketBlock* block = nullptr;
    unsigned char* copy = r.pr_arena.copy(rec + kPayloadHeaderBytes, static_cast<size_t>(size), &block);
    if (copy == nullptr) {
        qWarning("record dropped: no memory for its %d packet bytes", size);
        refuse(r);
        return;
    }
    // The present writer's records are counted from 0: each run of the capture program is a
    // capture of its own, numbered as a capture file that starts with it numbers them.
    r.pr_pending.push_back(DataPacket { copy, static_cast<uint64_t>(size), timestamp, r.pr_writerRecords, block });
    ++r.pr_writerRecords;
}

} // namespace

PipeReader::PipeReader(int fd, std::string key, std::atomic<unsigned char>* stop)
    : pr_fd(fd)
    , pr_key(std::move(key))
    , pr_stop(stop)
    , pr_ahead(new unsigned char[kAheadSize])
{
    pr_pending.reserve(kAheadSize / 20); // the most records one read can hold (20 bytes each)
}

PipeReader::~PipeReader()
{
    for (DataPacket& p : pr_pending)
        packet_release(p);
    if (pr_fd >= 0)
        close(pr_fd);
}

namespace
{

std::string& pipe_path_setting()
{
    static std::string path = kPipeName;
    return path;
}

} // namespace

const std::string& capture_pipe_path()
{
    return pipe_path_setting();
}

void set_capture_pipe_path(const std::string& path)
{
    pipe_path_setting() = path;
}

std::string capture_pipe_absolute_path()
{
    const std::string& path = pipe_path_setting();
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

void pipe_create(const char* path)
{
    if (unlink(path) != 0 && errno != ENOENT)
        qWarning() << "cannot remove the old pipe:" << strerror(errno);
    // Owner-only: the capture program runs as the same user, nobody else may feed the pipe.
    if (mkfifo(path, 0600) != 0 && errno != EEXIST)
        qWarning() << "cannot create the pipe:" << strerror(errno);
}

namespace
{

// Opens path as our pipe: never through a symlink, and only a FIFO of this user that nobody
// else may open. Returns the descriptor, or -1 with why in reason.
int openOwnPipe(const char* path, std::string& reason)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = errno == ELOOP ? "it is a symbolic link" : strerror(errno);
        return -1;
    }
    struct stat st {
    };
    if (fstat(fd, &st) != 0)
        reason = strerror(errno);
    else if (!S_ISFIFO(st.st_mode))
        reason = "it is not a named pipe";
    else if (st.st_uid != geteuid())
        reason = "it belongs to user " + std::to_string(st.st_uid);
    else if ((st.st_mode & 077) != 0)
        reason = "other users may open it (mode " + QString::number(st.st_mode & 0777, 8).toStdString() + ")";
    else
        return fd;
    close(fd);
    return -1;
}

} // namespace

int pipe_open(const char* path, std::string* why)
{
    std::string reason;
    int fd = openOwnPipe(path, reason);
    struct stat st {
    };
    if (fd < 0 && lstat(path, &st) == 0) {
        // Something else stands at the pipe's name: put our own pipe there when we may.
        qWarning("pipe %s refused (%s): replacing it", path, reason.c_str());
        pipe_create(path);
        fd = openOwnPipe(path, reason);
    }
    if (fd < 0) {
        qWarning("pipe %s refused (%s): not read", path, reason.c_str());
        if (why != nullptr)
            *why = reason;
        errno = EPERM;
        return -1;
    }
    // A pipe of 1 MiB instead of 64 KiB lets the writer run ahead sixteen times longer before
    // either side has to wake the other; where the system refuses, the default size serves.
    fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    return fd;
}

int data_find_head(PipeReader& r)
{
    if (r.pr_fd < 0)
        return 0;
    int matched = 0;
    for (;;) {
        if (r.pr_head == r.pr_tail && refill(r) <= 0)
            return 0;
        while (r.pr_head < r.pr_tail) {
            const unsigned char b = r.pr_ahead[r.pr_head++];
            if (b == static_cast<unsigned char>(kStreamSync[matched])) {
                if (++matched == 4)
                    return 1;
            } else {
                // The restart keeps a 'q', so "qqrst" is still found.
                matched = b == 'q' ? 1 : 0;
            }
        }
    }
}

int data_read_len(PipeReader& r, char* buf, int len)
{
    if (buf == nullptr || len <= 0 || r.pr_fd < 0)
        return -1;
    int total = 0;
    while (total < len) {
        if (r.pr_head == r.pr_tail) {
            const int got = refill(r);
            if (got < 0)
                return -1;
            if (got == 0)
                return total;
        }
        const size_t take = std::min(static_cast<size_t>(len - total), r.pr_tail - r.pr_head);
        std::memcpy(buf + total, r.pr_ahead.get() + r.pr_head, take);
        r.pr_head += take;
        total += static_cast<int>(take);
    }
    return total;
}

void* data_package_handler(void* arg)
{
    PipeReader& r = *static_cast<PipeReader*>(arg);
    // The stop flag is cleared by whoever starts the reader, before the thread exists: clearing
    // it here could lose a stop requested right after the start.
    qDebug() << ">>>data_package_handler";
    while (!r.pr_stop->load(std::memory_order_relaxed)) {
        if (data_find_head(r) == 0)
            continue;
        readRecord(r);
        checkStreamKey(r, kStreamKeyCheckBytes);
    }
    flushPending(r);
    r.pr_stop->store(1, std::memory_order_relaxed);
    qDebug() << "data_package_handler exit!!!";
    return nullptr;
}

namespace
{

// The process-wide readers. They live as long as their threads, which is the process; kept
// reachable so that a reader ended through d_m_stopFlag is not reported as leaked.
std::vector<PipeReader*>& startedReaders()
{
    static std::vector<PipeReader*>* const started = new std::vector<PipeReader*>();
    return *started;
}

std::mutex& startedLock()
{
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

} // namespace

PipeReaderStats pipe_reader_stats()
{
    PipeReaderStats stats {};
    std::lock_guard<std::mutex> lock(startedLock());
    for (const PipeReader* r : startedReaders()) {
        stats.delivered += r->pr_delivered.load(std::memory_order_relaxed);
        stats.refused += r->pr_dropped.load(std::memory_order_relaxed);
        stats.keyMismatches += r->pr_keyMismatches.load(std::memory_order_relaxed);
    }
    return stats;
}

bool data_package_proc(const std::string& path, std::string& error)
{
    std::string key;
    if (!load_stream_key(key, error)) {
        // Without the key no record header can be read: nothing is read rather than all dropped.
        qCritical().noquote() << "stream key refused:" << QString::fromStdString(error);
        error = "the stream key is refused: " + error;
        return false;
    }
    std::string why;
    const int fd = pipe_open(path.c_str(), &why);
    if (fd < 0) {
        error = path + ": the pipe is refused: " + (why.empty() ? std::string(strerror(errno)) : why);
        return false;
    }
    auto* reader = new PipeReader(fd, key, &d_m_stopFlag);
    {
        std::lock_guard<std::mutex> lock(startedLock());
        startedReaders().push_back(reader);
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, data_package_handler, reader) != 0) {
        error = std::string("the pipe reader thread cannot be started: ") + strerror(errno);
        return false;
    }
    // Never joined: detached, its resources go back to the system whenever it ends.
    pthread_detach(thread);
    qDebug() << ">>>>>>>>>>>>>>>>>>>>>Thread start!!!";
    return true;
}
