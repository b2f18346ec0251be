// SPDX-License-Identifier: BSD-3-Clause
// The decoder's own account of the devices on the bus: a DeviceTree (decoder/device_tree.h) fed
// by the decoder as its control transfers end and as its class decoders learn, published to the
// threads that show it (the window's Devices dock, quillon-cli decode --view devices).
//
// Rules of use:
// - Writers: the decoder's thread only (the consumer thread of a live capture or an Open, the
//   main thread of quillon-cli). Readers: any thread, through generation() and snapshot().
// - m_lock guards the tree; a reader gets a copy and never holds the lock while it draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "decoder/device_tree.h"

class DeviceCatalog
{
public:
    // A control transfer that ended with its status stage: see DeviceTree::addControlTransfer.
    void addControlTransfer(
        uint8_t address, uint32_t package, const unsigned char setup[8], const std::vector<unsigned char>& data);
    // What a class decoder learned: see DeviceTree::setLearned.
    void setLearned(uint8_t address, uint8_t interfaceNumber, const ClassTable& table, uint32_t package);
    // Forgets every device (Clear, a new capture).
    void clear();
    // Grows with every change; a reader copies the tree only when it grew.
    uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }
    // A copy of the tree as it is now.
    DeviceTree snapshot() const;

private:
    // Counts the tree's change for the readers; under m_lock.
    void published() { m_generation.store(m_tree.generation(), std::memory_order_release); }

    mutable std::mutex m_lock;
    DeviceTree m_tree; // guarded by m_lock
    std::atomic<uint64_t> m_generation { 0 };
};
