// SPDX-License-Identifier: BSD-3-Clause
// The generator's public face: command-line names, the scenario/speed rules, and the
// TrafficGenerator that wires an engine to the host plan of its scenario.
#include "sim/traffic.h"

#include "sim/bus_engine.h"
#include "sim/bus_packets.h"
#include "sim/host_plan.h"

namespace
{

struct SpeedName {
    const char* name;
    Speed speed;
};
const SpeedName kSpeedNames[] = { { "ls", Speed::Low }, { "fs", Speed::Full }, { "hs", Speed::High } };

struct ScenarioName {
    const char* name;
    Scenario scenario;
};
const ScenarioName kScenarioNames[] = {
    { "mixed", Scenario::Mixed },
    { "enum", Scenario::Enum },
    { "mouse", Scenario::Mouse },
    { "storage", Scenario::Storage },
    { "noise", Scenario::Noise },
    { "stress", Scenario::Stress },
    { "flood", Scenario::Flood },
    { "babble", Scenario::Babble },
    { "audio", Scenario::Audio },
    { "cdc", Scenario::Cdc },
    { "uac", Scenario::Uac },
    { "hub", Scenario::Hub },
    { "dfu", Scenario::Dfu },
    { "keyboard", Scenario::Keyboard },
};

// The babbling device's data packets: 512 bytes, a full high-speed bulk packet.
constexpr int kBabbleDataBytes = 512;
// Spacing of the hostile scenarios' packets: about what a high-speed bus needs for them.
constexpr uint64_t kFloodSpacingNs = 70000;
constexpr uint64_t kBabbleSpacingNs = 9000;

// About one damaged packet in ten thousand on an ordinary bus; the noise scenario is worse.
constexpr uint32_t kCrcDamageOneIn = 10000;
constexpr uint32_t kNoiseCrcDamageOneIn = 150;
constexpr uint32_t kNoiseEventOneIn = 40;

} // namespace

bool parse_speed(const std::string& name, Speed& out)
{
    for (const SpeedName& s : kSpeedNames) {
        if (name == s.name) {
            out = s.speed;
            return true;
        }
    }
    return false;
}

bool parse_scenario(const std::string& name, Scenario& out)
{
    for (const ScenarioName& s : kScenarioNames) {
        if (name == s.name) {
            out = s.scenario;
            return true;
        }
    }
    return false;
}

const char* speed_name(Speed speed)
{
    for (const SpeedName& s : kSpeedNames) {
        if (s.speed == speed)
            return s.name;
    }
    return "?";
}

const char* scenario_name(Scenario scenario)
{
    for (const ScenarioName& s : kScenarioNames) {
        if (s.scenario == scenario)
            return s.name;
    }
    return "?";
}

bool scenario_supports_speed(Scenario scenario, Speed speed)
{
    // No bulk or isochronous endpoint exists at low speed, and no hub, audio or DFU device; the
    // keyboard is a low- or full-speed device attached directly.
    if (scenario == Scenario::Keyboard)
        return speed != Speed::High;
    const bool needsFullSpeed = scenario == Scenario::Storage || scenario == Scenario::Audio
        || scenario == Scenario::Cdc || scenario == Scenario::Uac || scenario == Scenario::Hub
        || scenario == Scenario::Dfu;
    return !(needsFullSpeed && speed == Speed::Low);
}

TrafficGenerator::TrafficGenerator(Scenario scenario, Speed speed, uint64_t seed)
    : m_scenario(scenario)
{
    if (!scenario_supports_speed(scenario, speed) || scenario == Scenario::Flood || scenario == Scenario::Babble)
        return;
    const bool fixed = scenario == Scenario::Enum;
    sim::FaultRates faults;
    if (scenario == Scenario::Noise) {
        faults.crcOneIn = kNoiseCrcDamageOneIn;
        faults.noiseOneIn = kNoiseEventOneIn;
    } else if (!fixed) {
        faults.crcOneIn = kCrcDamageOneIn;
    }
    m_engine = std::make_unique<sim::TrafficEngine>(speed, fixed ? 0 : seed, !fixed, faults);
    m_engine->setPlan(sim::make_host_plan(scenario, speed));
}

TrafficGenerator::~TrafficGenerator() = default;

bool TrafficGenerator::hostileNext(SimEvent& out)
{
    static unsigned char payload[kSimMaxBytes];
    out.kind = SimEventKind::Packet;
    out.damage = SimDamage::None;
    out.cut_bytes = 0;
    out.timestamp_ns = m_hostileNs;
    int n;
    if (m_scenario == Scenario::Flood) {
        // IN, DATA0 of 4,093 payload bytes (PID and CRC make 4,096), ACK.
        switch (m_events % 3) {
        case 0:
            n = sim::build_token(out.bytes, 0x69, 5, 1);
            break;
        case 1:
            for (int i = 0; i < kSimMaxBytes - 3; ++i)
                payload[i] = static_cast<unsigned char>(m_events + static_cast<uint64_t>(i));
            n = sim::build_data(out.bytes, 0xC3, payload, kSimMaxBytes - 3);
            break;
        default:
            n = sim::build_handshake(out.bytes, 0xD2);
            break;
        }
        m_hostileNs += kFloodSpacingNs / 3;
    } else {
        if (m_events == 0) {
            n = sim::build_token(out.bytes, 0x69, 6, 2);
        } else {
            for (int i = 0; i < kBabbleDataBytes; ++i)
                payload[i] = static_cast<unsigned char>(m_events * 7 + static_cast<uint64_t>(i));
            n = sim::build_data(out.bytes, (m_events & 1) ? 0xC3 : 0x4B, payload, kBabbleDataBytes);
        }
        m_hostileNs += kBabbleSpacingNs;
    }
    out.len = static_cast<uint16_t>(n);
    return true;
}

bool TrafficGenerator::next(SimEvent& out)
{
    if (m_scenario == Scenario::Flood || m_scenario == Scenario::Babble) {
        if (!hostileNext(out))
            return false;
    } else if (!m_engine || !m_engine->next(out)) {
        return false;
    }
    ++m_events;
    return true;
}
