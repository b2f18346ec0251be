// SPDX-License-Identifier: BSD-3-Clause
// The bus activity counters: one packet's share added to its slice at every level and to its
// endpoint, the copies readers draw from; the sparse levels of slices.
#include "views/bus_activity.h"

#include <algorithm>
#include <limits>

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

// Rounds towards minus infinity: slice -1 of level 1 holds 1 ms slices -4 to -1.
int64_t floor_div(int64_t value, int64_t by)
{
    const int64_t q = value / by;
    return (value % by != 0 && value < 0) ? q - 1 : q;
}

// The 1 ms slice of a time, counted from the slice of the first packet.
int64_t base_slice(uint64_t timestampNs, uint64_t startNs)
{
    if (timestampNs >= startNs)
        return int64_t((timestampNs - startNs) / BusActivity::kBaseSliceNs);
    return -int64_t((startNs - timestampNs + BusActivity::kBaseSliceNs - 1) / BusActivity::kBaseSliceNs);
}

bool by_number(const NumberedSlice& slice, int64_t number)
{
    return slice.ns_number < number;
}

} // namespace

ActivitySlice& SliceLevel::at(int64_t number)
{
    if (m_last < m_sorted.size() && m_sorted[m_last].ns_number == number)
        return m_sorted[m_last].ns_slice;
    if (m_sorted.empty() || m_sorted.back().ns_number < number) {
        // Time goes on: a new slice at the end (every straggler is numbered below the end).
        m_sorted.push_back(NumberedSlice { number, ActivitySlice() });
        m_last = m_sorted.size() - 1;
        return m_sorted.back().ns_slice;
    }
    const auto found = std::lower_bound(m_sorted.begin(), m_sorted.end(), number, by_number);
    if (found != m_sorted.end() && found->ns_number == number) {
        m_last = size_t(found - m_sorted.begin());
        return found->ns_slice;
    }
    // A slice before the end that had no packet yet.
    ActivitySlice& slice = m_stragglers[number];
    if (m_stragglers.size() > 1024 && m_stragglers.size() * 4 > m_sorted.size()) {
        mergeStragglers();
        return at(number);
    }
    return slice;
}

void SliceLevel::mergeStragglers()
{
    std::vector<NumberedSlice> merged;
    merged.reserve(m_sorted.size() + m_stragglers.size());
    auto straggler = m_stragglers.begin();
    for (const NumberedSlice& slice : m_sorted) {
        for (; straggler != m_stragglers.end() && straggler->first < slice.ns_number; ++straggler)
            merged.push_back(NumberedSlice { straggler->first, straggler->second });
        merged.push_back(slice);
    }
    for (; straggler != m_stragglers.end(); ++straggler)
        merged.push_back(NumberedSlice { straggler->first, straggler->second });
    m_sorted.swap(merged);
    m_stragglers.clear();
    m_last = m_sorted.size();
}

void SliceLevel::copyRange(int64_t first, int64_t last, std::vector<NumberedSlice>* out) const
{
    auto sorted = std::lower_bound(m_sorted.begin(), m_sorted.end(), first, by_number);
    auto straggler = m_stragglers.lower_bound(first);
    for (;;) {
        const bool fromSorted = sorted != m_sorted.end() && sorted->ns_number <= last;
        const bool fromStragglers = straggler != m_stragglers.end() && straggler->first <= last;
        if (!fromSorted && !fromStragglers)
            return;
        if (fromSorted && (!fromStragglers || sorted->ns_number < straggler->first)) {
            out->push_back(*sorted++);
        } else {
            out->push_back(NumberedSlice { straggler->first, straggler->second });
            ++straggler;
        }
    }
}

bool SliceLevel::bounds(int64_t* lowest, int64_t* highest) const
{
    if (size() == 0)
        return false;
    *lowest = std::numeric_limits<int64_t>::max();
    *highest = std::numeric_limits<int64_t>::min();
    if (!m_sorted.empty()) {
        *lowest = m_sorted.front().ns_number;
        *highest = m_sorted.back().ns_number;
    }
    if (!m_stragglers.empty()) {
        *lowest = std::min(*lowest, m_stragglers.begin()->first);
        *highest = std::max(*highest, m_stragglers.rbegin()->first);
    }
    return true;
}

void SliceLevel::clear()
{
    m_sorted.clear();
    m_sorted.shrink_to_fit();
    m_stragglers.clear();
    m_last = 0;
}

void BusActivity::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& level : m_levels)
        level.clear();
    m_cacheValid = false;
    m_started = false;
    m_startNs = 0;
    m_packets = 0;
    m_current = -1;
    m_endpoints.clear();
    m_endpointIndex.fill(-1);
    m_numbers.reset();
}

void BusActivity::addToSlice(int64_t base, const ActivitySlice& delta)
{
    // Most packets share the 1 ms slice of the packet before them, and so every level's slice.
    if (!m_cacheValid || base != m_cachedBase) {
        int64_t number = base;
        for (size_t level = 0; level < m_levels.size(); ++level) {
            m_cached[level] = &m_levels[level].at(number);
            number = floor_div(number, kLevelFactor);
        }
        m_cachedBase = base;
        m_cacheValid = true;
    }
    for (ActivitySlice* slice : m_cached) {
        slice->as_packets += delta.as_packets;
        slice->as_naks += delta.as_naks;
        slice->as_errors += delta.as_errors;
        slice->as_bytes += delta.as_bytes;
        if (slice->as_firstPackage == 0
            || (delta.as_firstPackage != 0 && delta.as_firstPackage < slice->as_firstPackage))
            slice->as_firstPackage = delta.as_firstPackage;
        slice->as_lastPackage = std::max(slice->as_lastPackage, delta.as_lastPackage);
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
    // A time before the first packet (a clock that stepped back) counts before the first slice.
    const int64_t base = base_slice(timestampNs, m_startNs);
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
    // The numberer carries the slice as its tag, two's complement for the slices before the first.
    m_numbers.feed(bytes, len, uint64_t(base), [this](uint32_t number, uint64_t slice) {
        ActivitySlice numbered;
        numbered.as_firstPackage = number;
        numbered.as_lastPackage = number;
        addToSlice(int64_t(slice), numbered);
        return false;
    });
}

BusActivity::Snapshot BusActivity::snapshot(int level, int64_t first, uint64_t count) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Snapshot out;
    out.level = std::max(0, std::min(level, kLevels - 1));
    if (count > 0) {
        const uint64_t room = uint64_t(std::numeric_limits<int64_t>::max() - std::max<int64_t>(first, 0));
        const int64_t last = first + int64_t(std::min(count, room)) - 1;
        m_levels[size_t(out.level)].copyRange(first, last, &out.slices);
    }
    out.startNs = m_startNs;
    if (m_levels[0].bounds(&out.lowest, &out.highest))
        out.baseSlices = uint64_t(out.highest - out.lowest) + 1;
    out.packets = m_packets;
    return out;
}

PackageSpan BusActivity::packageRange(int64_t first, int64_t last) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    PackageSpan span;
    std::vector<NumberedSlice> slices;
    const auto take = [&](int level, int64_t from, int64_t to) {
        slices.clear();
        m_levels[size_t(level)].copyRange(from, to, &slices);
        for (const NumberedSlice& slice : slices) {
            if (slice.ns_slice.as_firstPackage == 0)
                continue;
            if (span.ps_first == 0 || slice.ns_slice.as_firstPackage < span.ps_first)
                span.ps_first = slice.ns_slice.as_firstPackage;
            span.ps_last = std::max(span.ps_last, slice.ns_slice.as_lastPackage);
        }
    };
    int64_t highest = 0;
    int64_t lowest = 0;
    if (first > last || !m_levels[0].bounds(&lowest, &highest))
        return span;
    span.ps_toEnd = last >= highest;
    // The ends that do not fill a slice of the next level are read at this one, the rest goes up.
    int64_t from = first;
    int64_t to = last;
    for (int level = 0; level < kLevels && from <= to; ++level) {
        if (level == kLevels - 1) {
            take(level, from, to);
            break;
        }
        const int64_t alignedFrom = floor_div(from + kLevelFactor - 1, kLevelFactor) * kLevelFactor;
        const int64_t alignedEnd = floor_div(to + 1, kLevelFactor) * kLevelFactor; // past the last whole one
        if (alignedFrom >= alignedEnd) {
            take(level, from, to);
            break;
        }
        if (from < alignedFrom)
            take(level, from, alignedFrom - 1);
        if (alignedEnd <= to)
            take(level, alignedEnd, to);
        from = alignedFrom / kLevelFactor;
        to = alignedEnd / kLevelFactor - 1;
    }
    return span;
}

size_t BusActivity::storedSlices() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    size_t slices = 0;
    for (const SliceLevel& level : m_levels)
        slices += level.size();
    return slices;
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
