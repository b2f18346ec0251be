// SPDX-License-Identifier: BSD-3-Clause
// The steps every host plan queues the same way: a SETUP request's eight bytes, waits, actions,
// a control transfer's SETUP and status stages, and a bulk or interrupt transfer in max-packet
// pieces. How many NAKs a step draws is the plan's own choice, so the plans pass them in.
//
// Rules of use: the engine's thread only, as the plans that call these.
#pragma once

#include <cstdint>
#include <cstring>

#include "sim/bus_engine.h"

namespace sim
{

// The eight bytes of a SETUP packet's data (USB 2.0 chapter 9.3).
struct Setup {
    uint8_t bytes[8];
};

// A SETUP request from its fields, little-endian as on the bus.
Setup request(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length);

// The request's wLength.
inline int setup_length(const Setup& s)
{
    return s.bytes[6] | s.bytes[7] << 8;
}

// A pause of frames bus frames (microframes at high speed).
void queue_wait(TrafficEngine& e, uint32_t frames);

// A call back into the plan's onAction with id, once the steps before it are done.
void queue_action(TrafficEngine& e, uint32_t id);

// The SETUP stage of a control transfer on route r.
void queue_setup(TrafficEngine& e, const Route& r, const Setup& s);

// The status stage of a control transfer on route r: an empty DATA1 packet in direction kind
// (StepKind::Out after a read, StepKind::In otherwise), after naks NAKs or answered with STALL.
void queue_status(TrafficEngine& e, const Route& r, StepKind kind, int naks, bool stall = false);

// One bulk or interrupt transfer of len bytes (at least one packet, an empty one for len 0) in
// pieces of mps bytes on route r, each its own transfer step. naksOf(offset) gives the NAKs
// before the piece at offset, nyetOf() whether an OUT piece is answered NYET; both are called
// once a piece, in order.
template <class Naks, class Nyet>
void queue_endpoint_data(
    TrafficEngine& e, const Route& r, StepKind kind, const uint8_t* data, int len, int mps, Naks naksOf, Nyet nyetOf)
{
    int offset = 0;
    do {
        const int n = len - offset < mps ? len - offset : mps;
        Step s;
        s.kind = kind;
        s.route = r;
        s.toggle = Toggle::Endpoint;
        s.len = static_cast<uint16_t>(n);
        std::memcpy(s.data, data + offset, static_cast<size_t>(n));
        s.naks = static_cast<uint16_t>(naksOf(offset));
        s.nyet = nyetOf();
        s.endsTransfer = true;
        e.queue(s);
        offset += n;
    } while (offset < len);
}

} // namespace sim
