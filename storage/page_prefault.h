// SPDX-License-Identifier: BSD-3-Clause
// Faults in ahead of an append-only writer the pages of a shared file mapping it will write
// next, on a thread of its own: the first write into a fresh page of a file otherwise waits
// for the kernel to read or zero that page, which costs the writer more than the append.
//
// Rules of use: one cursor per mapping, used by the mapping's one writer. A request is only a
// hint: the thread populates what is still mapped when it gets to it (a mapping closed in
// between fails harmlessly), and nothing waits for it. Requests always cover whole pages (the
// kernel refuses any other range), so the window's ends are rounded to the page.
#pragma once

#include <cstddef>
#include <cstdint>

struct PrefaultCursor {
    size_t next = 0; // page-aligned offset up to which population was asked for
};

// Asked for a window at a time, one window ahead of the writer: far enough that the thread
// keeps ahead, near enough that little is populated beyond what is written.
constexpr size_t kPrefaultWindow = size_t(4) << 20;

// prefault_ahead once the window ahead of pos needs asking for.
void prefault_ask_ahead(PrefaultCursor& cursor, unsigned char* base, size_t mapped, size_t pos);

// The writer of the mapping at base (mapped bytes of it; base is page-aligned) is about to write
// at offset pos: asks for the whole pages some megabytes ahead of pos when they were not asked
// for yet. Inline: every append asks, and nearly every time there is nothing to do.
inline void prefault_ahead(PrefaultCursor& cursor, unsigned char* base, size_t mapped, size_t pos)
{
    if (base != nullptr && pos + kPrefaultWindow > cursor.next)
        prefault_ask_ahead(cursor, base, mapped, pos);
}

// What the prefault thread has done since the process started, for benchmarks and tests.
struct PrefaultStats {
    uint64_t requests; // requests handled
    uint64_t failures; // of them, refused by the kernel (the writer faulted those pages itself)
    uint64_t bytes; // bytes asked for by the requests handled
    int lastError; // errno of the last refusal, 0 for none
};
// Any thread.
PrefaultStats prefault_stats();
// Waits until every request asked for before the call has been handled. Any thread but the
// prefault thread's.
void prefault_drain();
