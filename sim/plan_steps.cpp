// SPDX-License-Identifier: BSD-3-Clause
// The steps every host plan queues the same way.
#include "sim/plan_steps.h"

#include <cstring>

namespace sim
{

// Turns wait, action, SETUP and status requests into Step records and hands each to the engine's
// queue. A control transfer is built by calling queue_setup, then queueing any data steps, then
// queue_status, since actions and later stages rely on the steps queued before them.
Setup request(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length)
{
    return Setup { { type, req, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(length),
        static_cast<uint8_t>(length >> 8) } };
}

void queue_wait(TrafficEngine& e, uint32_t frames)
{
    Step s;
    s.kind = StepKind::Wait;
    s.param = frames;
    e.queue(s);
}

void queue_action(TrafficEngine& e, uint32_t id)
{
    Step s;
    s.kind = StepKind::Action;
    s.param = id;
    e.queue(s);
}

void queue_setup(TrafficEngine& e, const Route& r, const Setup& s)
{
    Step setup;
    setup.kind = StepKind::Setup;
    setup.route = r;
    std::memcpy(setup.data, s.bytes, 8);
    setup.len = 8;
    e.queue(setup);
}

void queue_status(TrafficEngine& e, const Route& r, StepKind kind, int naks, bool stall)
{
    Step status;
    status.kind = kind;
    status.route = r;
    status.toggle = Toggle::Data1;
    status.naks = static_cast<uint16_t>(naks);
    status.stall = stall;
    // Only here is the control transfer marked complete; queue_setup leaves the flag alone because
    // its transfer still has stages to come.
    status.endsTransfer = true;
    e.queue(status);
}

} // namespace sim
