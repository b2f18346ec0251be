// SPDX-License-Identifier: BSD-3-Clause
// The traffic generator against the USB 2.0 rules: packet checks, bus timing, SOF spacing,
// repeatability, the documented enumeration, endpoints announced before use, bulk and split
// shapes, and the damage the noise scenario promises.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "decoder/packet_check.h"
#include "sim/bus_packets.h"
#include "sim/devices.h"
#include "sim/traffic.h"
#include "tests/sim/bus_view.h"

namespace
{

const Speed kSpeeds[] = { Speed::Low, Speed::Full, Speed::High };
const Scenario kCleanScenarios[]
    = { Scenario::Mixed, Scenario::Enum, Scenario::Mouse, Scenario::Storage, Scenario::Stress };

std::string label(Scenario sc, Speed sp)
{
    return std::string(scenario_name(sc)) + " at " + speed_name(sp);
}

TEST(TrafficNames, ParseAndNameRoundTrip)
{
    for (Speed sp : kSpeeds) {
        Speed back {};
        ASSERT_TRUE(parse_speed(speed_name(sp), back));
        EXPECT_EQ(back, sp);
    }
    for (Scenario sc :
        { Scenario::Mixed, Scenario::Enum, Scenario::Mouse, Scenario::Storage, Scenario::Noise, Scenario::Stress }) {
        Scenario back {};
        ASSERT_TRUE(parse_scenario(scenario_name(sc), back));
        EXPECT_EQ(back, sc);
    }
    Speed sp {};
    Scenario sc {};
    for (const char* bad : { "", "LS", "full", "hs ", "ss" })
        EXPECT_FALSE(parse_speed(bad, sp)) << bad;
    for (const char* bad : { "", "Mixed", "enumerate", "noise2" })
        EXPECT_FALSE(parse_scenario(bad, sc)) << bad;
    EXPECT_FALSE(scenario_supports_speed(Scenario::Storage, Speed::Low));
    EXPECT_TRUE(scenario_supports_speed(Scenario::Storage, Speed::Full));
    EXPECT_TRUE(scenario_supports_speed(Scenario::Mixed, Speed::Low));
}

TEST(TrafficGeneratorTest, UnsupportedPairYieldsNothing)
{
    TrafficGenerator gen(Scenario::Storage, Speed::Low, 1);
    auto e = std::make_unique<SimEvent>();
    EXPECT_FALSE(gen.next(*e));
    EXPECT_EQ(gen.events(), 0u);
}

// Every packet passes the decoder's check unless the generator says it damaged it on
// purpose, packets never overlap on the wire, and no transaction runs into the next SOF.
TEST(TrafficGeneratorTest, EveryPacketOfCleanScenariosIsWellFormedAndTimed)
{
    auto e = std::make_unique<SimEvent>();
    for (Scenario sc : kCleanScenarios) {
        for (Speed sp : kSpeeds) {
            if (!scenario_supports_speed(sc, sp))
                continue;
            SCOPED_TRACE(label(sc, sp));
            const sim::BusTiming& timing = sim::bus_timing(sp);
            TrafficGenerator gen(sc, sp, 7);
            uint64_t prevEndPs = 0;
            uint64_t prevTs = 0;
            int damaged = 0;
            int failures = 0;
            for (int i = 0; i < 150000 && gen.next(*e); ++i) {
                ASSERT_EQ(e->kind, SimEventKind::Packet) << "event " << i;
                ASSERT_GE(e->timestamp_ns, prevTs) << "event " << i;
                const uint64_t startPs = e->timestamp_ns * 1000;
                // Timestamps are whole nanoseconds of picosecond times: allow the rounding.
                if (startPs + 1000 < prevEndPs && failures++ < 5)
                    ADD_FAILURE() << "packet " << i << " starts before the previous one ended";
                if (e->bytes[0] == PID_SOF && sp != Speed::Low) {
                    const uint64_t frameStartPs = (startPs / timing.framePs) * timing.framePs;
                    if (prevEndPs > frameStartPs + 1000 && failures++ < 5)
                        ADD_FAILURE() << "traffic of the previous frame runs into the SOF of event " << i;
                }
                prevTs = e->timestamp_ns;
                prevEndPs = startPs + sim::packet_duration_ps(timing, e->bytes, e->len);
                const int check = usb_data_check(e->bytes, e->len);
                if (e->damage == SimDamage::Crc) {
                    ++damaged;
                    EXPECT_EQ(check, 0) << "damaged packet " << i << " passes the check";
                } else {
                    ASSERT_EQ(e->damage, SimDamage::None);
                    ASSERT_NE(check, 0) << "packet " << i << " of length " << e->len << " fails the check, PID "
                                        << static_cast<int>(e->bytes[0]);
                }
            }
            if (sc == Scenario::Enum) {
                EXPECT_EQ(damaged, 0) << "the enum scenario is clean";
            }
        }
    }
}

TEST(TrafficGeneratorTest, CrcDamageIsAboutOneInTenThousand)
{
    auto e = std::make_unique<SimEvent>();
    TrafficGenerator gen(Scenario::Mixed, Speed::Full, 3);
    int damaged = 0;
    const int n = 1000000;
    for (int i = 0; i < n && gen.next(*e); ++i)
        damaged += e->damage == SimDamage::Crc ? 1 : 0;
    EXPECT_GE(damaged, n / 100000);
    EXPECT_LE(damaged, n / 2000);
}

TEST(TrafficGeneratorTest, NoiseContainsEveryPromisedDamage)
{
    auto e = std::make_unique<SimEvent>();
    for (Speed sp : kSpeeds) {
        SCOPED_TRACE(speed_name(sp));
        TrafficGenerator gen(Scenario::Noise, sp, 5);
        std::map<SimDamage, int> damage;
        int garbage = 0;
        int cut = 0;
        bool prevWasHandshake = false;
        for (int i = 0; i < 400000 && gen.next(*e); ++i) {
            if (e->kind == SimEventKind::Garbage) {
                ++garbage;
                ASSERT_GT(e->len, 0);
                for (int j = 0; j + 3 < e->len; ++j)
                    ASSERT_NE(std::memcmp(e->bytes + j, "qrst", 4), 0) << "garbage holds a whole sync";
                continue;
            }
            if (e->kind == SimEventKind::CutRecord) {
                ++cut;
                EXPECT_GE(e->cut_bytes, 1);
                EXPECT_LT(e->cut_bytes, 20 + e->len);
                continue;
            }
            ++damage[e->damage];
            const int check = usb_data_check(e->bytes, e->len);
            switch (e->damage) {
            case SimDamage::None:
                EXPECT_NE(check, 0) << "event " << i;
                break;
            case SimDamage::Crc:
            case SimDamage::UnknownPid:
            case SimDamage::WrongLength:
                EXPECT_EQ(check, 0) << "event " << i << " damage " << static_cast<int>(e->damage);
                break;
            case SimDamage::StrayHandshake:
                EXPECT_NE(check, 0);
                EXPECT_EQ(e->len, 1);
                EXPECT_TRUE(prevWasHandshake) << "a stray handshake must follow a closed transaction";
                break;
            }
            prevWasHandshake = e->len == 1 && busview::isHandshake(e->bytes[0]);
        }
        for (SimDamage d : { SimDamage::Crc, SimDamage::UnknownPid, SimDamage::WrongLength, SimDamage::StrayHandshake })
            EXPECT_GT(damage[d], 0) << "damage kind " << static_cast<int>(d) << " never appeared";
        EXPECT_GT(garbage, 0);
        EXPECT_GT(cut, 0);
    }
}

struct SofCase {
    Speed speed;
    uint64_t periodNs;
    uint64_t framesPerNumber;
};

TEST(TrafficGeneratorTest, SofSpacingFollowsTheSpeed)
{
    const SofCase cases[] = { { Speed::Full, 1000000, 1 }, { Speed::High, 125000, 8 } };
    auto e = std::make_unique<SimEvent>();
    for (const SofCase& c : cases) {
        SCOPED_TRACE(speed_name(c.speed));
        TrafficGenerator gen(Scenario::Mixed, c.speed, 1);
        uint64_t prev = 0;
        int sofs = 0;
        int gaps = 0;
        for (int i = 0; i < 200000 && gen.next(*e); ++i) {
            if (e->bytes[0] != PID_SOF)
                continue;
            const uint64_t ts = e->timestamp_ns;
            ASSERT_EQ(ts % c.periodNs, 0u) << "SOF off the frame grid at " << ts;
            // A damaged SOF still marks its frame; only its frame number cannot be trusted.
            const uint16_t frame = static_cast<uint16_t>((e->bytes[1] | e->bytes[2] << 8) & 0x7FF);
            if (e->damage == SimDamage::None) {
                ASSERT_EQ(frame, (ts / c.periodNs / c.framesPerNumber) & 0x7FF) << "at " << ts;
            }
            if (sofs > 0 && ts - prev != c.periodNs) {
                ++gaps;
                EXPECT_GE(ts - prev, 10000000u) << "only the bus reset may interrupt the SOFs";
            }
            prev = ts;
            ++sofs;
        }
        EXPECT_GT(sofs, 1000);
        EXPECT_EQ(gaps, 1) << "one gap: the bus reset at attach";
    }
    for (Scenario sc : { Scenario::Mixed, Scenario::Mouse }) {
        TrafficGenerator gen(sc, Speed::Low, 1);
        for (int i = 0; i < 20000 && gen.next(*e); ++i)
            ASSERT_NE(e->bytes[0], PID_SOF) << "low speed has keep-alives, not SOF packets";
    }
}

TEST(TrafficGeneratorTest, SeedRepeatsRunsAndDifferentSeedsDiffer)
{
    for (Scenario sc : { Scenario::Mixed, Scenario::Noise, Scenario::Storage, Scenario::Enum }) {
        SCOPED_TRACE(scenario_name(sc));
        const auto a = busview::collect(sc, Speed::High, 11, 60000);
        const auto b = busview::collect(sc, Speed::High, 11, 60000);
        const auto c = busview::collect(sc, Speed::High, 12, 60000);
        ASSERT_EQ(a.size(), b.size());
        bool same = true;
        for (size_t i = 0; i < a.size() && same; ++i)
            same = a[i].ts == b[i].ts && a[i].bytes == b[i].bytes;
        EXPECT_TRUE(same) << "the same seed must repeat the run";
        bool sameAsOtherSeed = a.size() == c.size();
        for (size_t i = 0; i < a.size() && i < c.size() && sameAsOtherSeed; ++i)
            sameAsOtherSeed = a[i].ts == c[i].ts && a[i].bytes == c[i].bytes;
        if (sc == Scenario::Enum) {
            EXPECT_TRUE(sameAsOtherSeed) << "the enum scenario ignores the seed";
        } else {
            EXPECT_FALSE(sameAsOtherSeed) << "another seed must give another run";
        }
    }
}

// ---- the documented enumeration ---------------------------------------------------------

struct Expected {
    uint8_t addr;
    std::vector<uint8_t> setup;
    std::vector<uint8_t> data; // expected data stage
    bool stall;
};

std::vector<uint8_t> bytes(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

template <size_t N> std::vector<uint8_t> bytes(const std::array<uint8_t, N>& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

std::vector<uint8_t> getDescriptor(uint16_t value, uint16_t index, uint16_t length)
{
    return { 0x80, 0x06, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(index),
        static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8) };
}

struct DeviceCase {
    Speed speed;
    const uint8_t* device;
    const uint8_t* configuration;
    size_t configurationLen;
    const uint8_t* qualifier;
    std::vector<std::vector<uint8_t>> strings; // language IDs, then strings 1 to 3
};

std::vector<Expected> enumerationOf(const DeviceCase& d)
{
    const uint8_t a = sim::kDirectAddress;
    std::vector<Expected> x;
    x.push_back({ 0, getDescriptor(0x0100, 0, 64), bytes(d.device, 18), false });
    x.push_back({ 0, { 0x00, 0x05, a, 0, 0, 0, 0, 0 }, {}, false });
    x.push_back({ a, getDescriptor(0x0100, 0, 18), bytes(d.device, 18), false });
    x.push_back({ a, getDescriptor(0x0600, 0, 10), d.qualifier ? bytes(d.qualifier, 10) : std::vector<uint8_t> {},
        d.qualifier == nullptr });
    x.push_back({ a, getDescriptor(0x0200, 0, 9), bytes(d.configuration, 9), false });
    x.push_back({ a, getDescriptor(0x0200, 0, static_cast<uint16_t>(d.configurationLen)),
        bytes(d.configuration, d.configurationLen), false });
    for (size_t i = 0; i < d.strings.size(); ++i) {
        const uint16_t lang = i == 0 ? 0 : sim::kLangIdEnglishUs;
        const auto& s = d.strings[i];
        x.push_back({ a, getDescriptor(static_cast<uint16_t>(0x0300 | i), lang, 2), { s[0], s[1] }, false });
        x.push_back(
            { a, getDescriptor(static_cast<uint16_t>(0x0300 | i), lang, static_cast<uint16_t>(s.size())), s, false });
    }
    x.push_back({ a, { 0x00, 0x09, 1, 0, 0, 0, 0, 0 }, {}, false });
    return x;
}

TEST(TrafficEnumeration, EnumScenarioFollowsTheDocumentedSequence)
{
    const std::vector<uint8_t> lang = bytes(sim::kLanguageIds, sizeof sim::kLanguageIds);
    const DeviceCase mouse { Speed::Full, sim::kMouseDevice, sim::kMouseConfiguration, sizeof sim::kMouseConfiguration,
        nullptr, { lang, bytes(sim::kMouseManufacturer), bytes(sim::kMouseProduct), bytes(sim::kMouseSerial) } };
    DeviceCase lowMouse = mouse;
    lowMouse.speed = Speed::Low;
    const DeviceCase storage { Speed::High, sim::kStorageDevice, sim::kStorageConfigurationHs,
        sizeof sim::kStorageConfigurationHs, sim::kStorageQualifier,
        { lang, bytes(sim::kStorageManufacturer), bytes(sim::kStorageProduct), bytes(sim::kStorageSerial) } };

    for (const DeviceCase& d : { lowMouse, mouse, storage }) {
        SCOPED_TRACE(speed_name(d.speed));
        const auto packets = busview::collect(Scenario::Enum, d.speed, 1, 100000);
        std::vector<std::string> errors;
        const auto txns = busview::transactions(packets, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        const auto transfers = busview::controlTransfers(txns, d.device[7]);
        const auto expected = enumerationOf(d);
        ASSERT_EQ(transfers.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("transfer " + std::to_string(i));
            const auto& t = transfers[i];
            EXPECT_EQ(t.error, "");
            EXPECT_EQ(t.addr, expected[i].addr);
            EXPECT_EQ(std::vector<uint8_t>(t.setup, t.setup + 8), expected[i].setup);
            EXPECT_EQ(t.stalled, expected[i].stall);
            EXPECT_EQ(t.complete, !expected[i].stall);
            EXPECT_EQ(t.data, expected[i].data);
        }
        // Nothing but SOFs after SET_CONFIGURATION; at low speed nothing at all.
        ASSERT_FALSE(txns.empty());
        EXPECT_EQ(txns.back().pid, PID_IN) << "the last transaction is SET_CONFIGURATION's status stage";
        if (d.speed == Speed::Low) {
            TrafficGenerator gen(Scenario::Enum, Speed::Low, 1);
            auto e = std::make_unique<SimEvent>();
            size_t n = 0;
            while (gen.next(*e))
                ++n;
            EXPECT_EQ(n, packets.size()) << "the low-speed enum run ends after the enumeration";
        }
        // Strings are read twice, and the first IN of each data stage is NAKed once.
        int stringReadsNaked = 0;
        for (size_t i = 0; i + 1 < txns.size(); ++i) {
            if (txns[i].pid == PID_SETUP && txns[i].payload.size() == 8 && txns[i].payload[1] == 6
                && txns[i].payload[3] == 3)
                stringReadsNaked += txns[i + 1].pid == PID_IN && txns[i + 1].handshake == PID_NAK ? 1 : 0;
        }
        EXPECT_EQ(stringReadsNaked, 8);
    }
}

TEST(TrafficEnumeration, DeviceConstantsAreConsistent)
{
    struct Bundle {
        const char* name;
        const uint8_t* bytes;
        size_t len;
    };
    const Bundle configs[] = {
        { "mouse", sim::kMouseConfiguration, sizeof sim::kMouseConfiguration },
        { "storage fs", sim::kStorageConfigurationFs, sizeof sim::kStorageConfigurationFs },
        { "storage hs", sim::kStorageConfigurationHs, sizeof sim::kStorageConfigurationHs },
        { "hub fs", sim::kHubConfigurationFs, sizeof sim::kHubConfigurationFs },
        { "hub hs", sim::kHubConfigurationHs, sizeof sim::kHubConfigurationHs },
    };
    for (const Bundle& b : configs) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(static_cast<size_t>(b.bytes[2] | b.bytes[3] << 8), b.len) << "wTotalLength";
        size_t off = 0;
        int endpoints = 0;
        int declared = -1;
        while (off < b.len) {
            ASSERT_GT(b.bytes[off], 0);
            ASSERT_LE(off + b.bytes[off], b.len) << "descriptor runs past the bundle";
            if (b.bytes[off + 1] == 4)
                declared = b.bytes[off + 4];
            endpoints += b.bytes[off + 1] == 5 ? 1 : 0;
            off += b.bytes[off];
        }
        EXPECT_EQ(endpoints, declared) << "bNumEndpoints";
    }
    // The HID descriptor announces the report descriptor's true length.
    EXPECT_EQ(static_cast<size_t>(sim::kMouseConfiguration[25] | sim::kMouseConfiguration[26] << 8),
        sizeof sim::kMouseReportDescriptor);
    // "Maus 鼠标": U+9F20 and U+6807 travel low byte first.
    const std::vector<uint8_t> product = { 0x10, 0x03, 'M', 0, 'a', 0, 'u', 0, 's', 0, ' ', 0, 0x20, 0x9F, 0x07, 0x68 };
    EXPECT_EQ(bytes(sim::kMouseProduct), product);
}

// ---- devices in use were enumerated first -------------------------------------------------

// Endpoint descriptors found in a configuration bundle: (endpoint number, IN) pairs.
std::set<std::pair<uint8_t, bool>> endpointsIn(const std::vector<uint8_t>& chain)
{
    std::set<std::pair<uint8_t, bool>> out;
    size_t off = 0;
    while (off + 2 <= chain.size() && chain[off] != 0 && off + chain[off] <= chain.size()) {
        if (chain[off + 1] == 5 && chain[off] >= 7)
            out.insert({ static_cast<uint8_t>(chain[off + 2] & 0x0F), (chain[off + 2] & 0x80) != 0 });
        off += chain[off];
    }
    return out;
}

TEST(TrafficDevices, EndpointsAreAnnouncedBeforeTheyAreUsed)
{
    const std::tuple<Scenario, Speed> cases[] = {
        { Scenario::Mixed, Speed::Full },
        { Scenario::Mixed, Speed::High },
        { Scenario::Mixed, Speed::Low },
        { Scenario::Mouse, Speed::High },
        { Scenario::Storage, Speed::Full },
        { Scenario::Stress, Speed::High },
    };
    for (const auto& [sc, sp] : cases) {
        SCOPED_TRACE(label(sc, sp));
        const auto packets = busview::collect(sc, sp, 2, 400000);
        std::vector<std::string> errors;
        const auto txns = busview::transactions(packets, errors);
        std::map<uint8_t, std::vector<uint8_t>> setupOf; // last request per address
        std::map<uint8_t, std::vector<uint8_t>> collected; // IN data since that request
        std::set<std::tuple<uint8_t, uint8_t, bool>> announced;
        std::set<uint8_t> configured;
        std::set<std::pair<uint8_t, uint8_t>> used;
        int unannounced = 0;
        for (const auto& x : txns) {
            if (x.ep == 0) {
                if (x.pid == PID_SETUP && x.payload.size() == 8 && (!x.split || !x.completeSplit)) {
                    setupOf[x.addr] = x.payload;
                    collected[x.addr].clear();
                    if (x.payload[0] == 0x00 && x.payload[1] == 0x09)
                        configured.insert(x.addr);
                } else if (x.pid == PID_IN && x.dataPid != 0 && (x.handshake == PID_ACK || x.completeSplit)) {
                    auto& c = collected[x.addr];
                    c.insert(c.end(), x.payload.begin(), x.payload.end());
                    const auto& s = setupOf[x.addr];
                    if (s.size() == 8 && s[1] == 6 && s[3] == 2 && c.size() == static_cast<size_t>(s[6] | s[7] << 8)) {
                        for (const auto& [ep, in] : endpointsIn(c))
                            announced.insert({ x.addr, ep, in });
                    }
                }
                continue;
            }
            const bool in = x.pid == PID_IN;
            used.insert({ x.addr, x.ep });
            if ((!configured.count(x.addr) || !announced.count({ x.addr, x.ep, in })) && unannounced++ < 3)
                ADD_FAILURE() << "address " << int(x.addr) << " endpoint " << int(x.ep) << (in ? " IN" : " OUT")
                              << " used before its configuration announced it";
        }
        EXPECT_FALSE(used.empty()) << "the scenario never used a non-control endpoint";
    }
}

TEST(TrafficDevices, BulkPacketSizesPingAndNyetFollowTheSpeed)
{
    struct Case {
        Speed speed;
        size_t maxPacket;
        bool pingAndNyet;
    };
    for (const Case& c : { Case { Speed::Full, 64, false }, Case { Speed::High, 512, true } }) {
        SCOPED_TRACE(speed_name(c.speed));
        const auto packets = busview::collect(Scenario::Storage, c.speed, 4, 600000);
        std::vector<std::string> errors;
        const auto txns = busview::transactions(packets, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        size_t largest = 0;
        int pings = 0, nyets = 0, bulkStalls = 0;
        for (const auto& x : txns) {
            if (x.addr != sim::kDirectAddress || x.ep == 0)
                continue;
            largest = std::max(largest, x.payload.size());
            pings += x.pid == PID_PING ? 1 : 0;
            nyets += x.handshake == PID_NYET ? 1 : 0;
            bulkStalls += x.handshake == PID_STALL && x.pid == PID_IN ? 1 : 0;
        }
        EXPECT_EQ(largest, c.maxPacket);
        EXPECT_EQ(pings > 0, c.pingAndNyet);
        EXPECT_EQ(nyets > 0, c.pingAndNyet);
        EXPECT_GT(bulkStalls, 0) << "the unsupported command is refused with STALL now and then";
    }
}

TEST(TrafficDevices, SplitTransactionsReachTheMouseThroughTheHub)
{
    const auto packets = busview::collect(Scenario::Mixed, Speed::High, 6, 400000);
    int splits = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& b = packets[i].bytes;
        if (b[0] != PID_SPLIT)
            continue;
        ++splits;
        ASSERT_EQ(b.size(), 4u);
        const uint32_t fields = b[1] | b[2] << 8 | (b[3] & 0x07) << 16;
        EXPECT_EQ(static_cast<unsigned>(b[3] >> 3), sim_crc5(fields, 19)) << "SPLIT CRC5 at packet " << i;
        EXPECT_EQ(b[1] & 0x7F, sim::kHubAddress);
        EXPECT_EQ(b[2] & 0x7F, sim::kMousePort);
        EXPECT_EQ(b[2] >> 7, 0) << "S: the mouse is a full-speed device";
        ASSERT_LT(i + 1, packets.size());
        const auto& token = packets[i + 1].bytes;
        if (packets[i + 1].damaged)
            continue;
        const uint8_t addr = busview::tokenAddr(token);
        EXPECT_TRUE(addr == 0 || addr == sim::kMouseAddressBehindHub) << "split to address " << int(addr);
        const uint8_t et = (b[3] >> 1) & 3;
        EXPECT_EQ(et, busview::tokenEp(token) == 0 ? 0 : 3) << "control on endpoint 0, interrupt on endpoint 1";
    }
    EXPECT_GT(splits, 100);

    std::vector<std::string> errors;
    const auto txns = busview::transactions(packets, errors);
    int reports = 0;
    for (const auto& x : txns) {
        if (!x.split || x.et != 3)
            continue;
        if (!x.completeSplit) {
            EXPECT_EQ(x.handshake, 0) << "a periodic start split gets no handshake";
            EXPECT_EQ(x.dataPid, 0);
        } else if (x.dataPid != 0) {
            ++reports;
            EXPECT_EQ(x.payload.size(), static_cast<size_t>(sim::kMouseReportBytes));
            EXPECT_EQ(x.handshake, 0) << "the host does not acknowledge a complete split's data";
        } else {
            EXPECT_TRUE(x.handshake == PID_NAK || x.handshake == PID_NYET) << int(x.handshake);
        }
    }
    EXPECT_GT(reports, 0);
}

} // namespace
