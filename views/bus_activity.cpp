// SPDX-License-Identifier: BSD-3-Clause
// The bus activity counters: one packet's share added to its slice at every level and to its
// endpoint, the copies readers draw from.
#include "views/bus_activity.h"

#include <algorithm>

#include "decoder/packet_check.h"

namespace
{

bool is_token(uint8_t pid)
{
    return pid == 0xE1 || pid == 0x69 || pid == 0x2D || pid == 0xB4;
}

bool is_data(uint8_t pid)
{
    return pid == 0xC3 || pid == 0x4B || pid == 0x87 || pid == 0x0F;
}

constexpr uint8_t kPidNak = 0x5A;
constexpr uint8_t kPidStall = 0x1E;
constexpr uint8_t kPidErr = 0x3C;

} // namespace

void BusActivity::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& level : m_levels)
        level.clear();
    m_started = false;
    m_startNs = 0;
    m_packets = 0;
    m_current = -1;
    m_endpoints.clear();
    m_endpointIndex.fill(-1);
    m_numbers.reset();
}

void BusActivity::addToSlice(uint64_t base, const ActivitySlice& delta)
{
    uint64_t index = base;
    for (auto& level : m_levels) {
        if (level.size() <= index)
            level.resize(size_t(index) + 1);
        ActivitySlice& slice = level[size_t(index)];
        slice.as_packets += delta.as_packets;
        slice.as_naks += delta.as_naks;
        slice.as_errors += delta.as_errors;
        slice.as_bytes += delta.as_bytes;
        if (slice.as_firstPackage == 0)
            slice.as_firstPackage = delta.as_firstPackage;
        index /= kLevelFactor;
    }
}

void BusActivity::add(const unsigned char* bytes, int len, uint64_t timestampNs)
{
    if (bytes == nullptr || len < 1)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_started) {
        m_started = true;
        m_startNs = timestampNs;
    }
    // A time before the first packet (a clock that stepped back) counts in the first slice.
    const uint64_t base = timestampNs > m_startNs ? (timestampNs - m_startNs) / kBaseSliceNs : 0;
    ++m_packets;
    ActivitySlice delta;
    delta.as_packets = 1;
    const uint8_t pid = bytes[0];
    EndpointActivity* endpoint = m_current >= 0 ? &m_endpoints[size_t(m_current)] : nullptr;
    if (usb_data_check(bytes, len) == 0) {
        delta.as_errors = 1;
        if (endpoint != nullptr)
            ++endpoint->ea_errors;
    } else if (is_token(pid)) {
        const uint8_t address = bytes[1] & 0x7F;
        const uint8_t number = static_cast<uint8_t>((bytes[1] >> 7) | ((bytes[2] & 0x07) << 1));
        int16_t& slot = m_endpointIndex[size_t(address) * 16 + number];
        if (slot < 0) {
            EndpointActivity fresh;
            fresh.ea_address = address;
            fresh.ea_endpoint = number;
            m_endpoints.push_back(fresh);
            slot = int16_t(m_endpoints.size() - 1);
        }
        m_current = slot;
        ++m_endpoints[size_t(slot)].ea_transactions;
    } else if (is_data(pid)) {
        delta.as_bytes = uint64_t(len >= 3 ? len - 3 : 0);
        if (endpoint != nullptr)
            endpoint->ea_bytes += delta.as_bytes;
    } else if (len == 1) {
        if (pid == kPidNak) {
            delta.as_naks = 1;
            if (endpoint != nullptr)
                ++endpoint->ea_naks;
        } else if (pid == kPidStall || pid == kPidErr) {
            delta.as_errors = 1;
            if (endpoint != nullptr)
                ++(pid == kPidStall ? endpoint->ea_stalls : endpoint->ea_errors);
        }
        // A handshake ends the transaction.
        m_current = -1;
    } else {
        // SOF, SPLIT: between transactions.
        m_current = -1;
    }
    addToSlice(base, delta);
    m_numbers.feed(bytes, len, base, [this](uint32_t number, uint64_t slice) {
        ActivitySlice first;
        first.as_firstPackage = number;
        addToSlice(slice, first);
        return false;
    });
}

BusActivity::Snapshot BusActivity::snapshot(int level, uint64_t first, uint64_t count) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Snapshot out;
    out.level = std::max(0, std::min(level, kLevels - 1));
    const std::vector<ActivitySlice>& slices = m_levels[size_t(out.level)];
    out.first = std::min<uint64_t>(first, slices.size());
    const uint64_t end = std::min<uint64_t>(slices.size(), out.first + count);
    out.slices.assign(slices.begin() + long(out.first), slices.begin() + long(end));
    out.startNs = m_startNs;
    out.baseSlices = m_levels[0].size();
    out.packets = m_packets;
    return out;
}

std::vector<EndpointActivity> BusActivity::endpoints() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<EndpointActivity> out = m_endpoints;
    std::sort(out.begin(), out.end(), [](const EndpointActivity& a, const EndpointActivity& b) {
        return a.ea_address != b.ea_address ? a.ea_address < b.ea_address : a.ea_endpoint < b.ea_endpoint;
    });
    return out;
}

uint64_t BusActivity::packets() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_packets;
}
