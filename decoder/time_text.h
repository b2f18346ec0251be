// SPDX-License-Identifier: BSD-3-Clause
// The time text shown in every "TimeStamp" field, in the transaction and transfer start fields,
// and in the delta and duration fields: a nanosecond count exact to the nanosecond, in the unit
// its size reads best in, built without printf because it is formatted for nearly every decoded
// packet. Also the one-line wall-clock text of a capture's first packet.
//
// Rules of use: pure functions, any thread.
#pragma once

#include <cstdint>

// Room for the longest time text (2^64 - 1 ns is " 18446744073.709551615 s   ", 27 characters).
constexpr int kTimeTextCapacity = 48;

// Writes the text of t nanoseconds into out (kTimeTextCapacity bytes, zero-terminated) and
// returns its length: " %d ns   " below 1 us, " %d.%03d us   " below 1 ms, " %d.%06d ms   " below
// 1 s, " %d.%09d s   " beyond. Every digit of the count is kept, so distinct counts never share a
// text, however long the capture has run: a bus's microframes are 125 us, its packets a few
// hundred nanoseconds apart.
int format_time_text(uint64_t t, char* out);

// Room for "YYYY-MM-DD HH:MM:SS.nnnnnnnnn UTC" with any 64-bit count of nanoseconds.
constexpr int kWallClockTextCapacity = 48;

// Writes the UTC date and time of t nanoseconds since 1970-01-01 00:00:00 UTC as
// "YYYY-MM-DD HH:MM:SS.nnnnnnnnn UTC" into out (kWallClockTextCapacity bytes, zero-terminated)
// and returns its length.
int format_wall_clock_text(uint64_t t, char* out);
