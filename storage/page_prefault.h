// SPDX-License-Identifier: BSD-3-Clause
// Faults in ahead of an append-only writer the pages of a shared file mapping it will write
// next, on a thread of its own: the first write into a fresh page of a file otherwise waits
// for the kernel to read or zero that page, which costs the writer more than the append.
//
// Rules of use: one cursor per mapping, used by the mapping's one writer. A request is only a
// hint: the thread populates what is still mapped when it gets to it (a mapping closed in
// between fails harmlessly), and nothing waits for it.
#pragma once

#include <cstddef>

struct PrefaultCursor {
    size_t next = 0; // offset up to which population was asked for
};

// The writer of the mapping at base (mapped bytes of it) is about to write at offset pos: asks
// for the pages some megabytes ahead of pos when they were not asked for yet.
void prefault_ahead(PrefaultCursor& cursor, unsigned char* base, size_t mapped, size_t pos);
