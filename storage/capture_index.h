// SPDX-License-Identifier: BSD-3-Clause
// A packet's capture index: its 0-based record number in the capture it came from (a pcap,
// pcapng or Quillon file, or the live stream of one run of the capture program). It travels with
// the packet from the reader through the queues and the decoder into the packet file, so every
// row can say which record of its capture it shows; Wireshark numbers the same record as its
// frame index + 1.
#pragma once

#include <cstdint>

// A packet whose record number nobody told (a test's or a tool's own packets).
constexpr uint64_t kNoCaptureIndex = ~uint64_t(0);

// The frame number Wireshark gives the record (from 1), 0 for kNoCaptureIndex.
constexpr uint64_t capture_frame_number(uint64_t index)
{
    return index == kNoCaptureIndex ? 0 : index + 1;
}
