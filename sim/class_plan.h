// SPDX-License-Identifier: BSD-3-Clause
// The host software of the class scenarios (cdc, uac, hub, dfu): one device alone on the cable,
// enumerated, then driven by its class driver for ever (see sim/class_devices.h).
//
// Rules of use: a plan belongs to the TrafficEngine it is handed to and is driven by it alone.
#pragma once

#include <memory>

#include "sim/bus_engine.h"
#include "sim/traffic.h"

namespace sim
{

// True for the scenarios this plan drives.
bool is_class_scenario(Scenario scenario);
// The plan for one of them at a speed it supports.
std::unique_ptr<HostPlan> make_class_plan(Scenario scenario, Speed speed);

} // namespace sim
