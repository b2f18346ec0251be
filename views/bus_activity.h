// SPDX-License-Identifier: BSD-3-Clause
// What the bus did over time, counted as packets arrive so that drawing never has to look at a
// packet: per 1 ms slice of capture time the packets, payload bytes, NAKs and errors (with the
// first package of the slice), summed again into coarser levels of 4, 16, 64 ... slices so that
// any zoom reads at most a few entries per pixel; and per device address and endpoint the
// transactions, payload bytes, NAKs, STALLs and errors.
//
// Only slices that counted a packet are kept (SliceLevel), so the memory follows the packets,
// not the clock: a capture whose two packets lie years apart keeps two slices per level, and a
// damaged time stamp costs one slice. Slices are numbered from the first packet's slice; a packet
// stamped before it has a negative number.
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
#include <map>
#include <mutex>
#include <vector>

#include "decoder/packet_search.h"

struct ActivitySlice {
    uint32_t as_packets = 0;
    uint32_t as_naks = 0;
    uint32_t as_errors = 0; // STALL and ERR handshakes and packets that fail their checks
    uint64_t as_bytes = 0; // payload bytes of data packets
    uint32_t as_firstPackage = 0; // package number of the first numbered packet; 0: none
    uint32_t as_lastPackage = 0; // package number of the last numbered packet; 0: none
};

// The packages counted in a stretch of time (BusActivity::packageRange).
struct PackageSpan {
    uint32_t ps_first = 0; // lowest package number; 0: the stretch holds no numbered packet
    uint32_t ps_last = 0; // highest package number
    bool ps_toEnd = false; // no packet is stamped after the stretch: later packages belong to it
};

// A slice with its number at its level (slice n of level L covers 1 ms slices n * 4^L up to
// n * 4^L + 4^L - 1).
struct NumberedSlice {
    int64_t ns_number = 0;
    ActivitySlice ns_slice;
};

// The slices of one level that counted a packet, by number. Packets come in time order almost
// always: a slice is found at the end (the one touched last, or a new one after it) in constant
// time. A slice out of that order (a clock that stepped back, a damaged time stamp) waits in a
// small sorted map and is merged in when the map has grown to a quarter of the level, so a
// stream of wild time stamps costs logarithmic time per packet, never a shift of the whole level.
class SliceLevel
{
public:
    // The slice numbered number, made empty when it had no packet yet.
    ActivitySlice& at(int64_t number);
    // The slices numbered first up to last, in number order.
    void copyRange(int64_t first, int64_t last, std::vector<NumberedSlice>* out) const;
    // The lowest and highest numbers kept; false when the level is empty.
    bool bounds(int64_t* lowest, int64_t* highest) const;
    size_t size() const { return m_sorted.size() + m_stragglers.size(); }
    void clear();

private:
    void mergeStragglers();

    std::vector<NumberedSlice> m_sorted; // by number, no two alike
    std::map<int64_t, ActivitySlice> m_stragglers; // numbers not in m_sorted
    size_t m_last = 0; // index in m_sorted of the slice touched last (when below its size)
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

    // The slices of one level numbered first up to first + count - 1 that counted a packet, with
    // the time of the first packet and the range of 1 ms slices counted.
    struct Snapshot {
        int level = 0;
        std::vector<NumberedSlice> slices;
        uint64_t startNs = 0; // time of the first packet counted: 1 ms slice 0 starts there
        int64_t lowest = 0; // first and last 1 ms slice that counted a packet
        int64_t highest = -1;
        uint64_t baseSlices = 0; // 1 ms slices from lowest to highest; 0 before the first packet
        uint64_t packets = 0;
    };
    Snapshot snapshot(int level, int64_t first, uint64_t count) const;
    // The packages stamped in 1 ms slices first .. last, read from the coarsest slices that fit
    // (a few per level, whatever the length). Packages are numbered in bus order and stamped in
    // time order, so they are one stretch; a packet whose stamp is wild (a damaged file) and
    // falls inside widens it to where that packet lies, one stamped outside is left out.
    PackageSpan packageRange(int64_t first, int64_t last) const;
    // Slices kept over every level (what the timeline costs).
    size_t storedSlices() const;
    // Every endpoint that was addressed, by address then endpoint.
    std::vector<EndpointActivity> endpoints() const;
    // Packets counted since the last clear().
    uint64_t packets() const;

private:
    void addToSlice(int64_t base, const ActivitySlice& delta);

    mutable std::mutex m_mutex;
    std::array<SliceLevel, kLevels> m_levels; // [0]: 1 ms slices
    // The slices of every level that 1 ms slice m_cachedBase lies in: a slice's address holds
    // until its level gets another slice, which only a packet of another 1 ms slice makes.
    std::array<ActivitySlice*, kLevels> m_cached {};
    int64_t m_cachedBase = 0;
    bool m_cacheValid = false;
    bool m_started = false;
    uint64_t m_startNs = 0;
    uint64_t m_packets = 0;
    // The transaction in progress: its token's endpoint, or none.
    int m_current = -1; // index into m_endpoints
    std::vector<EndpointActivity> m_endpoints; // in order of first appearance
    std::array<int16_t, 128 * 16> m_endpointIndex; // address * 16 + endpoint -> m_endpoints, -1: none
    PackageNumberer m_numbers;
};
