// SPDX-License-Identifier: BSD-3-Clause
// What the bus did over time, counted as packets arrive so that drawing never has to look at a
// packet: per 1 ms slice of capture time the packets, payload bytes, NAKs and errors (with the
// first package of the slice), summed again into coarser levels of 4, 16, 64 ... slices so that
// any zoom reads at most a few entries per pixel; and per device address and endpoint the
// transactions, payload bytes, NAKs, STALLs and errors.
//
// Rules of use:
// - One writer thread (the consumer, through the pipeline's packet observer) calls add(); any
//   thread may read through snapshot() and endpoints(). One mutex guards everything; add()
//   holds it for a few counter increments, readers for a copy of what they draw.
// - clear() (GUI thread, Clear and Open) empties everything; the next packet starts the time
//   axis again.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "decoder/packet_search.h"

struct ActivitySlice {
    uint32_t as_packets = 0;
    uint32_t as_naks = 0;
    uint32_t as_errors = 0; // STALL and ERR handshakes and packets that fail their checks
    uint64_t as_bytes = 0; // payload bytes of data packets
    uint32_t as_firstPackage = 0; // package number of the first numbered packet; 0: none
};

struct EndpointActivity {
    uint8_t ea_address = 0;
    uint8_t ea_endpoint = 0;
    uint64_t ea_transactions = 0; // tokens (SETUP, IN, OUT, PING) sent to it
    uint64_t ea_bytes = 0;
    uint64_t ea_naks = 0;
    uint64_t ea_stalls = 0;
    uint64_t ea_errors = 0;
};

class BusActivity
{
public:
    BusActivity() { m_endpointIndex.fill(-1); }

    // 1 ms: the finest slice, below which a whole capture's picture says nothing more.
    static constexpr uint64_t kBaseSliceNs = 1000000;
    // Each level's slice is this many of the level below.
    static constexpr int kLevelFactor = 4;
    static constexpr int kLevels = 12; // 1 ms up to 4^11 ms, about 70 minutes

    // Counts one packet (bytes from its PID through its CRC) at its capture time.
    void add(const unsigned char* bytes, int len, uint64_t timestampNs);
    void clear();

    // The slices of one level from first to first + count - 1 (capped at what exists), with
    // the time of the first packet and the count of base slices.
    struct Snapshot {
        int level = 0;
        uint64_t first = 0; // index of the first slice copied
        std::vector<ActivitySlice> slices;
        uint64_t startNs = 0; // time of the first packet counted
        uint64_t baseSlices = 0; // 1 ms slices from the first packet to the last
        uint64_t packets = 0;
    };
    Snapshot snapshot(int level, uint64_t first, uint64_t count) const;
    // Every endpoint that was addressed, by address then endpoint.
    std::vector<EndpointActivity> endpoints() const;
    // Packets counted since the last clear().
    uint64_t packets() const;

private:
    void addToSlice(uint64_t base, const ActivitySlice& delta);

    mutable std::mutex m_mutex;
    std::array<std::vector<ActivitySlice>, kLevels> m_levels; // [0]: 1 ms slices
    bool m_started = false;
    uint64_t m_startNs = 0;
    uint64_t m_packets = 0;
    // The transaction in progress: its token's endpoint, or none.
    int m_current = -1; // index into m_endpoints
    std::vector<EndpointActivity> m_endpoints; // in order of first appearance
    std::array<int16_t, 128 * 16> m_endpointIndex; // address * 16 + endpoint -> m_endpoints, -1: none
    PackageNumberer m_numbers;
};
