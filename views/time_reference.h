// SPDX-License-Identifier: BSD-3-Clause
// What the time field of a row reads from: the capture's start (as the row was built), the
// packet before the row's first packet, or a packet the user marked. The row's time is taken
// from the packet file's typed facts of its first packet, never from the text it shows.
//
// Rules of use: plain values and pure functions, any thread.
#pragma once

#include <cstdint>

#include "decoder/time_text.h"

struct FiledPacketFacts;
struct dataInfo;

enum class TimeBase : int { CaptureStart = 0, PreviousPacket = 1, MarkedPacket = 2 };

struct TimeReference {
    TimeBase tr_base = TimeBase::CaptureStart;
    uint64_t tr_markedNs = 0; // the marked packet's time, in the rows' time scale
    uint32_t tr_markedPackage = 0; // its package number; 0: none marked (times from the start)
};

// Room for a time text with its sign.
constexpr int kRebasedTimeCapacity = kTimeTextCapacity + 1;

// The text of the time of a row whose first packet has facts, read from reference, into out
// (kRebasedTimeCapacity bytes, zero-terminated), as wide as the time texts of the rows: the
// time after the capture start; the time since the packet before (" >= 4.294967295 s" for a gap
// the packet file keeps only as at least that); the time from the marked packet, "-" before it.
// Its length.
int rebased_time_text(const TimeReference& reference, const FiledPacketFacts& facts, char* out);

// True when key, the key field of info pair slot of a row, names the pair that shows the row's
// time: a "TimeStamp" key (a packet's row), or the first pair of a transaction's or transfer's
// row, whose key is the row's kind on its colour.
bool is_row_time_key(const dataInfo* key, int slot);
