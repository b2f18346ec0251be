// SPDX-License-Identifier: BSD-3-Clause
// The simulated host software: which devices sit on the cable in each scenario, how they are
// enumerated, what their drivers ask for, and the steady workload that follows (see
// sim/devices.h for the sequence and the bytes).
//
// Rules of use: a plan belongs to the TrafficEngine it is handed to and is driven by it alone.
#pragma once

#include <memory>

#include "sim/bus_engine.h"
#include "sim/traffic.h"

namespace sim
{

// The plan for a scenario at a speed the scenario supports (scenario_supports_speed). The enum
// plan uses no randomness at all; the others draw on the engine's generator.
std::unique_ptr<HostPlan> make_host_plan(Scenario scenario, Speed speed);

} // namespace sim
