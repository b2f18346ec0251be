// The generator's public face: command-line names, the scenario/speed rules, and the
// TrafficGenerator that wires an engine to the host plan of its scenario.
#include "sim/traffic.h"

#include "sim/bus_engine.h"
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
};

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
    return !(scenario == Scenario::Storage && speed == Speed::Low);
}

TrafficGenerator::TrafficGenerator(Scenario scenario, Speed speed, uint64_t seed)
{
    if (!scenario_supports_speed(scenario, speed))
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

bool TrafficGenerator::next(SimEvent& out)
{
    if (!m_engine || !m_engine->next(out))
        return false;
    ++m_events;
    return true;
}
