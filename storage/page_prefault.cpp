// SPDX-License-Identifier: BSD-3-Clause
// The prefault thread (see page_prefault.h).
#include "storage/page_prefault.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace
{

struct Request {
    unsigned char* at;
    size_t len;
};

size_t page_size()
{
    static const size_t size = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<size_t>(s) : size_t(4096);
    }();
    return size;
}

class Prefaulter
{
public:
    void ask(unsigned char* at, size_t len)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
            m_requests.push_back({ at, len });
            ++m_asked;
        }
        m_wake.notify_one();
    }

    PrefaultStats stats()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stats;
    }

    void drain()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const uint64_t asked = m_asked;
        m_handled.wait(lock, [this, asked] { return m_stats.requests >= asked; });
    }

    ~Prefaulter()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_requests.empty(); });
            if (m_stop)
                return;
            const Request r = m_requests.front();
            m_requests.pop_front();
            lock.unlock();
            // A failure (the mapping went away, no memory) only leaves the writer to fault the
            // pages in itself; it is counted, so a benchmark shows whether the thread helps.
            const int error = madvise(r.at, r.len, MADV_POPULATE_WRITE) == 0 ? 0 : errno;
            lock.lock();
            ++m_stats.requests;
            m_stats.bytes += r.len;
            if (error != 0) {
                ++m_stats.failures;
                m_stats.lastError = error;
            }
            m_handled.notify_all();
        }
    }

    std::mutex m_lock; // guards everything below
    std::condition_variable m_wake;
    std::condition_variable m_handled;
    std::deque<Request> m_requests;
    std::thread m_thread;
    uint64_t m_asked = 0;
    PrefaultStats m_stats {};
    bool m_stop = false;
};

Prefaulter& prefaulter()
{
    static Prefaulter instance;
    return instance;
}

} // namespace

void prefault_ask_ahead(PrefaultCursor& cursor, unsigned char* base, size_t mapped, size_t pos)
{
    // Whole pages only: the mapping starts on a page, so rounding the offsets is enough. The
    // page pos lies in is being written already; the window ends on the last whole page below
    // its end, and the next request starts there.
    const size_t mask = page_size() - 1;
    const size_t first = (pos + mask) & ~mask;
    const size_t from = cursor.next > first ? cursor.next : first;
    size_t to = pos + 2 * kPrefaultWindow;
    if (to > mapped)
        to = mapped;
    to &= ~mask;
    if (to <= from)
        return;
    cursor.next = to;
    prefaulter().ask(base + from, to - from);
}

PrefaultStats prefault_stats()
{
    return prefaulter().stats();
}

void prefault_drain()
{
    prefaulter().drain();
}
