// SPDX-License-Identifier: BSD-3-Clause
// The address/endpoint pairs seen on tokens, which the filter tool bar offers as a list.
//
// Rules of use: one thread notes pairs (the consumer thread, through the decoder); any thread may
// take a copy of the list or clear it. Every slot and the count are atomics, so a reader never
// sees a torn pair; a copy taken while pairs are noted holds each pair whole, though perhaps not
// the newest.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct AddrEpPair {
    uint8_t ap_addr;
    uint8_t ap_ep;
    bool operator==(const AddrEpPair& other) const { return ap_addr == other.ap_addr && ap_ep == other.ap_ep; }
};

class AddrEpRegistry
{
public:
    // 128 pairs: more than a bus of a few devices uses; a full list starts over at entry 0, so
    // that the list then offers the newest pairs.
    static constexpr int kCapacity = 128;

    // Enters the pair unless it is listed already. Writer thread only.
    void note(uint8_t addr, uint8_t ep);
    // Forgets every pair.
    void clear();
    // The pairs listed now, in the order they were first seen.
    std::vector<AddrEpPair> pairs() const;
    // Number of pairs listed now.
    int size() const { return m_count.load(std::memory_order_acquire); }

private:
    static uint16_t packed(uint8_t addr, uint8_t ep) { return static_cast<uint16_t>(addr | (ep << 8)); }

    std::atomic<uint16_t> m_slots[kCapacity] {}; // addr | ep << 8
    std::atomic<int> m_count { 0 }; // released after the slot it covers is written
    // The pair found last: nearly every token repeats the pair before it, so the linear search
    // is mostly skipped. Only a hint, checked against the slot.
    std::atomic<int> m_last { -1 };
};
