// SPDX-License-Identifier: BSD-3-Clause
// The decoder's device tree behind its lock.
#include "decoder/device_catalog.h"

void DeviceCatalog::addControlTransfer(
    uint8_t address, uint32_t package, const unsigned char setup[8], const std::vector<unsigned char>& data)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tree.addControlTransfer(address, package, setup, data, true);
    published();
}

void DeviceCatalog::setLearned(uint8_t address, uint8_t interfaceNumber, const ClassTable& table, uint32_t package)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tree.setLearned(address, interfaceNumber, table, package);
    published();
}

void DeviceCatalog::clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The tree's count grows at a clear too, so a reader redraws the emptied tree.
    m_tree.clear();
    published();
}

DeviceTree DeviceCatalog::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tree;
}
