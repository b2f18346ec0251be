// SPDX-License-Identifier: BSD-3-Clause
// The time text shown in every "TimeStamp" field and in the transaction and transfer start
// fields: a nanosecond count in ns, us or ms with two decimals, built without printf because
// it is formatted for nearly every decoded packet. Also the one-line wall-clock text of a
// capture's first packet.
//
// Rules of use: pure functions, any thread.
#pragma once

#include <cstdint>

// Room for the longest time text (2^64 - 1 ns is " 18446744073709.55 ms   ", 24 characters).
constexpr int kTimeTextCapacity = 48;

// Writes the text of t nanoseconds into out (kTimeTextCapacity bytes, zero-terminated) and
// returns its length: " %.2f ns   " of t for t <= 999, " %.2f us   " of t / 1000 for
// t <= 999999, " %.2f ms   " of t / 1000000 beyond. The quotient is the exact one, rounded to
// two decimals half to even (printf's rounding of an exact value), so every count keeps its
// own text however long the capture has run.
int format_time_text(uint64_t t, char* out);

// Room for "YYYY-MM-DD HH:MM:SS.nnnnnnnnn UTC" with any 64-bit count of nanoseconds.
constexpr int kWallClockTextCapacity = 48;

// Writes the UTC date and time of t nanoseconds since 1970-01-01 00:00:00 UTC as
// "YYYY-MM-DD HH:MM:SS.nnnnnnnnn UTC" into out (kWallClockTextCapacity bytes, zero-terminated)
// and returns its length.
int format_wall_clock_text(uint64_t t, char* out);
