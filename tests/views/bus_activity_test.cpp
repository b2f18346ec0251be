// SPDX-License-Identifier: BSD-3-Clause
// The activity counters' slices against slices summed from the packets one by one: for time
// stamps in order, apart by days and years, stepping back, one stamped years ahead of the rest,
// and wild ones, every level holds exactly the slices that counted a packet, with their sums
// and first packages; the memory is those slices and no more; the totals and the endpoints stay
// exact whatever the times.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/capture/usb_packets.h"
#include "views/bus_activity.h"

namespace
{

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kDay = 86400ull * 1000 * kMs;

struct Sum {
    uint64_t packets = 0, naks = 0, bytes = 0;
    uint32_t firstPackage = 0;
};

// The packets fed, in turn: an IN token to 3.1, a DATA0 of four bytes, a NAK.
Bytes packet_number(size_t i)
{
    switch (i % 3) {
    case 0:
        return usb::token(0x69, 3, 1);
    case 1:
        return usb::data(0xC3, { 1, 2, 3, 4 });
    default:
        return usb::handshake(0x5A);
    }
}

// Slice number of a time at a level, by exact arithmetic: floor((t - start) / (1 ms * 4^level)).
int64_t reference_slice(uint64_t t, uint64_t start, int level)
{
    __int128 width = kMs;
    for (int l = 0; l < level; ++l)
        width *= BusActivity::kLevelFactor;
    const __int128 offset = __int128(t) - __int128(start);
    __int128 q = offset / width;
    if (offset % width != 0 && offset < 0)
        --q;
    return int64_t(q);
}

struct Case {
    const char* name;
    std::vector<uint64_t> times;
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    const uint64_t t0 = 1700000000ull * 1000 * kMs; // a time of 2023
    out.push_back({ "in order", {} });
    for (uint64_t i = 0; i < 3000; ++i)
        out.back().times.push_back(t0 + i * 37000); // 37 us apart: many packets per slice
    out.push_back({ "two packets 100 days apart", { t0, t0 + 100 * kDay } });
    out.push_back({ "years apart", { t0, t0 + 1, t0 + 5 * 365 * kDay, t0 + 9 * 365 * kDay } });
    out.push_back({ "clock steps back", { t0 + 10 * kMs, t0 + 5 * kMs, t0 + 20 * kMs, t0, t0 - 3 * kDay, t0 + kMs } });
    out.push_back({ "one stamped years ahead", {} });
    for (uint64_t i = 0; i < 2000; ++i)
        out.back().times.push_back(i == 700 ? t0 + 20 * 365 * kDay : t0 + i * 250000);
    out.push_back({ "wild stamps", {} });
    std::mt19937_64 random(20270104);
    for (int i = 0; i < 20000; ++i)
        out.back().times.push_back(i % 4 == 0 ? random() : t0 + (random() % (3600 * 1000 * kMs)));
    return out;
}

TEST(BusActivity, KeepsExactlyTheSlicesThatCountedAPacketAtEveryLevel)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        BusActivity activity;
        std::vector<std::map<int64_t, Sum>> expected(BusActivity::kLevels);
        for (size_t i = 0; i < c.times.size(); ++i) {
            const Bytes p = packet_number(i);
            activity.add(p.data(), int(p.size()), c.times[i]);
            for (int level = 0; level < BusActivity::kLevels; ++level) {
                Sum& sum = expected[size_t(level)][reference_slice(c.times[i], c.times[0], level)];
                ++sum.packets;
                sum.naks += i % 3 == 2;
                sum.bytes += i % 3 == 1 ? 4 : 0;
                // Without SOFs every packet is numbered as it comes.
                if (sum.firstPackage == 0)
                    sum.firstPackage = uint32_t(i + 1);
            }
        }
        size_t slices = 0;
        for (int level = 0; level < BusActivity::kLevels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const std::map<int64_t, Sum>& want = expected[size_t(level)];
            slices += want.size();
            const int64_t lowest = want.begin()->first;
            const int64_t highest = want.rbegin()->first;
            const BusActivity::Snapshot snap = activity.snapshot(level, lowest, uint64_t(highest - lowest) + 1);
            ASSERT_EQ(snap.slices.size(), want.size());
            auto w = want.begin();
            for (const NumberedSlice& got : snap.slices) {
                EXPECT_EQ(got.ns_number, w->first);
                EXPECT_EQ(got.ns_slice.as_packets, w->second.packets);
                EXPECT_EQ(got.ns_slice.as_naks, w->second.naks);
                EXPECT_EQ(got.ns_slice.as_bytes, w->second.bytes);
                EXPECT_EQ(got.ns_slice.as_firstPackage, w->second.firstPackage);
                ++w;
            }
            if (level == 0) {
                EXPECT_EQ(snap.lowest, lowest);
                EXPECT_EQ(snap.highest, highest);
                EXPECT_EQ(snap.baseSlices, uint64_t(highest - lowest) + 1);
            }
        }
        // What the timeline holds: the slices with packets, whatever the span of time.
        EXPECT_EQ(activity.storedSlices(), slices);
        EXPECT_EQ(activity.packets(), c.times.size());
        const std::vector<EndpointActivity> endpoints = activity.endpoints();
        ASSERT_EQ(endpoints.size(), 1u);
        EXPECT_EQ(endpoints[0].ea_transactions, (c.times.size() + 2) / 3);
        EXPECT_EQ(endpoints[0].ea_naks, c.times.size() / 3);
        EXPECT_EQ(endpoints[0].ea_bytes, 4 * ((c.times.size() + 1) / 3));
    }
}

TEST(BusActivity, ARangeAsksForTheSlicesInItOnly)
{
    BusActivity activity;
    const Bytes nak = usb::handshake(0x5A);
    const uint64_t t0 = 5 * kDay;
    for (uint64_t ms : { 0, 1, 2, 10, 11, 500 })
        activity.add(nak.data(), int(nak.size()), t0 + ms * kMs);
    activity.add(nak.data(), int(nak.size()), t0 - 7 * kMs); // before the first: slice -7
    const BusActivity::Snapshot some = activity.snapshot(0, 1, 10); // slices 1 to 10
    ASSERT_EQ(some.slices.size(), 3u);
    EXPECT_EQ(some.slices[0].ns_number, 1);
    EXPECT_EQ(some.slices[2].ns_number, 10);
    EXPECT_EQ(some.lowest, -7);
    EXPECT_EQ(some.highest, 500);
    // Level 1 (4 ms): slice -7 is in slice -2, slices 0 to 2 in 0, 10 and 11 in 2, 500 in 125.
    const BusActivity::Snapshot coarse = activity.snapshot(1, -2, 200);
    std::vector<int64_t> numbers;
    for (const NumberedSlice& s : coarse.slices)
        numbers.push_back(s.ns_number);
    EXPECT_EQ(numbers, (std::vector<int64_t> { -2, 0, 2, 125 }));
    EXPECT_TRUE(activity.snapshot(0, 12, 0).slices.empty());
    activity.clear();
    EXPECT_EQ(activity.storedSlices(), 0u);
    EXPECT_EQ(activity.snapshot(0, 0, 0).baseSlices, 0u);
}

TEST(BusActivity, PackageRangeOfAStretchOfTimeMatchesThePacketsStampedInIt)
{
    // Packages are numbered from 1 in the order fed (no SOF to fold). The reference takes the
    // lowest and highest number among the packets whose 1 ms slice lies in the stretch.
    for (const Case& c : cases()) {
        BusActivity activity;
        std::vector<int64_t> sliceOf;
        for (size_t i = 0; i < c.times.size(); ++i) {
            const Bytes p = packet_number(i);
            activity.add(p.data(), int(p.size()), c.times[i]);
            sliceOf.push_back(reference_slice(c.times[i], c.times[0], 0));
        }
        const int64_t lowest = *std::min_element(sliceOf.begin(), sliceOf.end());
        const int64_t highest = *std::max_element(sliceOf.begin(), sliceOf.end());
        std::mt19937_64 random(7);
        std::vector<std::pair<int64_t, int64_t>> stretches
            = { { lowest, highest }, { lowest - 5, lowest - 1 }, { highest, highest + 3 }, { 0, 0 }, { 3, 3 } };
        for (int k = 0; k < 200; ++k) {
            // Ends anywhere around the stamps, and short stretches near the first packet.
            const int64_t a = k % 2 == 0 ? int64_t(random() % 5000) - 100
                                         : lowest + int64_t(random() % uint64_t(highest - lowest + 1));
            const int64_t length = k % 3 == 0 ? int64_t(random() % 17) : int64_t(random() % 3000000);
            stretches.push_back({ a, a + length });
        }
        for (const auto& stretch : stretches) {
            uint32_t first = 0;
            uint32_t last = 0;
            for (size_t i = 0; i < sliceOf.size(); ++i) {
                if (sliceOf[i] < stretch.first || sliceOf[i] > stretch.second)
                    continue;
                const uint32_t number = uint32_t(i + 1);
                first = first == 0 ? number : std::min(first, number);
                last = std::max(last, number);
            }
            const PackageSpan span = activity.packageRange(stretch.first, stretch.second);
            SCOPED_TRACE(std::string(c.name) + ": slices " + std::to_string(stretch.first) + " to "
                + std::to_string(stretch.second));
            EXPECT_EQ(span.ps_first, first);
            if (first != 0) {
                EXPECT_EQ(span.ps_last, last);
            }
            EXPECT_EQ(span.ps_toEnd, stretch.second >= highest);
        }
    }
}

TEST(BusActivity, PackageRangeOfAnEmptyActivityOrAnInvertedStretchIsNone)
{
    BusActivity activity;
    EXPECT_EQ(activity.packageRange(0, 100).ps_first, 0u);
    const Bytes nak = usb::handshake(0x5A);
    activity.add(nak.data(), int(nak.size()), 10 * kMs);
    EXPECT_EQ(activity.packageRange(5, 2).ps_first, 0u);
    const PackageSpan one = activity.packageRange(0, 0);
    EXPECT_EQ(one.ps_first, 1u);
    EXPECT_EQ(one.ps_last, 1u);
    EXPECT_TRUE(one.ps_toEnd);
}

} // namespace
