// SPDX-License-Identifier: BSD-3-Clause
// The address/endpoint pair list: lookup, entry and the copy handed to readers.
#include "decoder/addr_ep_registry.h"

#include <cstddef>

void AddrEpRegistry::note(uint8_t addr, uint8_t ep)
{
    const uint16_t pair = packed(addr, ep);
    const int count = m_count.load(std::memory_order_relaxed);
    const int last = m_last.load(std::memory_order_relaxed);
    // The hint may lie past the end of the list when another thread is clearing it, so it must be
    // below the count before its slot is compared.
    if (last >= 0 && last < count && m_slots[last].load(std::memory_order_relaxed) == pair)
        return;
    for (int i = 0; i < count; ++i) {
        if (m_slots[i].load(std::memory_order_relaxed) == pair) {
            m_last.store(i, std::memory_order_relaxed);
            return;
        }
    }
    // With 128 pairs listed, the new one goes to slot 0 and the count drops to 1, so the other 127
    // are no longer listed.
    const int slot = count < kCapacity ? count : 0;
    m_slots[slot].store(pair, std::memory_order_relaxed);
    m_count.store(slot + 1, std::memory_order_release);
    m_last.store(slot, std::memory_order_relaxed);
}

void AddrEpRegistry::clear()
{
    m_count.store(0, std::memory_order_release);
    m_last.store(-1, std::memory_order_relaxed);
    for (std::atomic<uint16_t>& slot : m_slots)
        slot.store(0, std::memory_order_relaxed);
}

std::vector<AddrEpPair> AddrEpRegistry::pairs() const
{
    // Pairs with the release store in note(): the slot writes made before the count read here are
    // visible to the loop.
    const int count = m_count.load(std::memory_order_acquire);
    std::vector<AddrEpPair> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const uint16_t pair = m_slots[i].load(std::memory_order_relaxed);
        // Undoes packed(): 0x0205 gives address 5, endpoint 2.
        out.push_back(AddrEpPair { static_cast<uint8_t>(pair & 0xFF), static_cast<uint8_t>(pair >> 8) });
    }
    return out;
}
