// The time text shown in every "TimeStamp" field and in the transaction and transfer start
// fields: a nanosecond count in ns, us or ms with two decimals, built without printf because
// it is formatted for nearly every decoded packet.
//
// Rules of use: pure function, any thread.
#pragma once

#include <cstdint>

// Room for the longest time text (2^64 - 1 ns is " 18446744073709.55 ms   ", 24 characters).
constexpr int kTimeTextCapacity = 48;

// Writes the text of t nanoseconds into out (kTimeTextCapacity bytes, zero-terminated) and
// returns its length. Byte for byte what snprintf makes of " %.2f ns   " with (float)t for
// t <= 999, " %.2f us   " with (float)t / 1000 for t <= 999999, and " %.2f ms   " with
// (float)t / 1000000 beyond, the division done in single precision.
int format_time_text(uint64_t t, char* out);
