// SPDX-License-Identifier: BSD-3-Clause
// The prefault thread (see page_prefault.h).
#include "storage/page_prefault.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/mman.h>
#include <thread>

namespace
{

// Asked for a window at a time, one window ahead of the writer: far enough that the thread
// keeps ahead, near enough that little is populated beyond what is written.
constexpr size_t kWindow = size_t(4) << 20;

struct Request {
    unsigned char* at;
    size_t len;
};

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
        }
        m_wake.notify_one();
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
            // pages in itself.
            madvise(r.at, r.len, MADV_POPULATE_WRITE);
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    std::thread m_thread;
    bool m_stop = false;
};

Prefaulter& prefaulter()
{
    static Prefaulter instance;
    return instance;
}

} // namespace

void prefault_ahead(PrefaultCursor& cursor, unsigned char* base, size_t mapped, size_t pos)
{
    if (base == nullptr || pos + kWindow <= cursor.next)
        return;
    // Page-aligned: the mapping starts on a page, so offsets do too.
    const size_t from = cursor.next > pos ? cursor.next : (pos + 4095) & ~size_t(4095);
    size_t to = pos + 2 * kWindow;
    if (to > mapped)
        to = mapped;
    cursor.next = to > cursor.next ? to : cursor.next;
    if (to > from)
        prefaulter().ask(base + from, to - from);
}
