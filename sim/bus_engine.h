// SPDX-License-Identifier: BSD-3-Clause
// The simulated host controller and bus: frames with their SOFs, the periodic (interrupt)
// schedule, and an asynchronous queue of transaction steps that it runs as far as each frame's
// bus time allows, answering for the devices (NAK, STALL, NYET, data) and timing every packet.
// What the host asks for, and when, comes from a HostPlan (sim/host_plan.h).
//
// Rules of use: single-threaded. The engine owns its plan. Packets of one frame are built at
// once into an internal queue that next() drains; timestamps never decrease.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sim/bus_packets.h"
#include "sim/traffic.h"

namespace sim
{

// Small, fast and the same on every platform (unlike the standard distributions).
class SimRng
{
public:
    explicit SimRng(uint64_t seed);
    uint64_t next();
    // Uniform in [0, n); 0 when n is 0.
    uint32_t below(uint32_t n);
    // True with probability 1/n; never when n is 0.
    bool oneIn(uint32_t n) { return n != 0 && below(n) == 0; }

private:
    uint64_t m_state;
};

// How the host reaches one endpoint.
struct Route {
    uint8_t addr = 0;
    uint8_t ep = 0; // endpoint number 0..15
    bool split = false; // through the hub's transaction translator (full-speed device at high speed)
    uint8_t hub = 0; // split only
    uint8_t port = 0; // split only
};

enum class StepKind : uint8_t {
    Setup, // SETUP with the 8 bytes of data[] as DATA0; the device always ACKs
    In, // the device sends data[0..len) once it has NAKed naks times (or STALLs)
    Out, // the host sends data[0..len); the device NAKs naks times, then ACKs (or NYETs, STALLs)
    Wait, // the host leaves the bus idle until the start of the frame param frames ahead
    Reset, // bus reset: no SOF for param frames, then two frames of recovery
    Action, // the plan's onAction(param) runs when the step is reached
};

enum class Toggle : uint8_t { Data0, Data1, Endpoint };

constexpr int kMaxStepData = 512;

struct Step {
    StepKind kind = StepKind::Wait;
    Route route;
    Toggle toggle = Toggle::Data0;
    bool stall = false; // the device answers STALL, which ends the whole transfer
    bool nyet = false; // high speed OUT: accepted, but the next OUT must be preceded by PING
    bool endsTransfer = false; // last step of its transfer (a STALL skips up to here)
    uint16_t naks = 0;
    uint16_t len = 0;
    uint32_t param = 0;
    // Progress of a split step, kept by the engine.
    uint8_t splitPhase = 0; // 0 start split next, 1 complete split next
    uint64_t readyPs = 0; // the TT has the device's answer from this time on
    uint64_t notBeforePs = 0; // the host comes back to this step no earlier
    unsigned char data[kMaxStepData];
};

// One endpoint on the periodic schedule: an interrupt IN endpoint (mouse, hub), or an
// isochronous one (audio), which moves a packet every interval and gets no handshake.
enum class PipeKind : uint8_t { Mouse, Hub, IsochronousIn, IsochronousOut, Keyboard };

struct PeriodicPipe {
    PipeKind kind = PipeKind::Mouse;
    Route route;
    uint32_t intervalFrames = 1; // in bus frames (microframes at high speed)
    uint64_t nextFrame = 0;
    // Split polling: the complete split due in completeFrame.
    bool awaitingComplete = false;
    uint64_t completeFrame = 0;
    bool keyDown = false; // keyboard: its last report pressed a key, the next releases it
};

class TrafficEngine;

// The host software: decides which transfers to queue. Called by the engine only.
class HostPlan
{
public:
    virtual ~HostPlan() = default;
    // The asynchronous queue ran empty; queue more, or nothing when the host is idle.
    virtual void onIdle(TrafficEngine& engine) = 0;
    // An Action step was reached.
    virtual void onAction(TrafficEngine& engine, uint32_t id) = 0;
    // True once the host will never queue anything again.
    virtual bool finished() const = 0;
};

// Fault injection rates; 0 disables a kind.
struct FaultRates {
    uint32_t crcOneIn = 0; // per CRC-protected packet
    uint32_t noiseOneIn = 0; // per transaction: an extra noise event (noise scenario)
};

class TrafficEngine
{
public:
    TrafficEngine(Speed speed, uint64_t seed, bool jitter, FaultRates faults);
    ~TrafficEngine();

    void setPlan(std::unique_ptr<HostPlan> plan) { m_plan = std::move(plan); }
    // Next event in bus order; false once nothing will ever come again.
    bool next(SimEvent& out);

    // ---- for the plan ----
    Speed speed() const { return m_speed; }
    const BusTiming& timing() const { return m_timing; }
    SimRng& rng() { return m_rng; }
    // Bus frames per millisecond: 8 microframes at high speed, else 1.
    uint32_t framesPerMs() const { return m_speed == Speed::High ? 8 : 1; }
    void queue(const Step& step) { m_async.push_back(step); }
    void addPipe(const PeriodicPipe& pipe);
    // Takes the pipe of that kind to addr/ep off the schedule (an audio stream stopped); none
    // there is no fault.
    void removePipe(PipeKind kind, uint8_t addr, uint8_t ep);
    // Data toggles of bulk and interrupt endpoints start at DATA0 (SET_CONFIGURATION,
    // CLEAR_FEATURE(ENDPOINT_HALT)).
    void resetToggles(uint8_t addr);
    void resetToggle(uint8_t addr, uint8_t ep, bool in);
    uint64_t frameIndex() const { return m_frame; }

private:
    struct OutRecord {
        uint64_t timestampNs;
        uint32_t offset;
        uint16_t len;
        uint16_t cutBytes;
        SimEventKind kind;
        SimDamage damage;
    };

    bool buildFrame();
    void runPeriodic();
    void pollPipe(PeriodicPipe& pipe);
    void runAsync();
    bool runStep(Step& step); // one attempt; true when the step is done
    bool runSetup(Step& step);
    bool runIn(Step& step);
    bool runOut(Step& step);
    bool runSplitStep(Step& step);
    void pollIsochronous(PeriodicPipe& pipe); // direct routes only
    void finishStep(bool stalled);
    uint64_t attemptBoundPs(const Step& step) const;
    bool fits(uint64_t durationPs) const { return m_cursorPs + durationPs <= m_frameLimitPs; }

    // Emission. Gaps are in bit times; each packet starts gapBits (plus jitter) after the
    // previous one ended. A CRC-protected packet may be damaged on its way (the receiver then
    // ignores it); the return says whether it was.
    bool emitChecked(const unsigned char* bytes, int len, int gapBits);
    void emitRaw(const unsigned char* bytes, int len, SimEventKind kind, SimDamage damage, uint16_t cutBytes);
    void emitPacket(const unsigned char* bytes, int len, int gapBits, SimDamage damage);
    bool maybeDamage(unsigned char* bytes, int len);
    void timeout() { m_cursorPs += static_cast<uint64_t>(m_timing.timeoutBits) * m_timing.bitPs; }
    // Sends a token of pid to route r after a transaction gap; false (and the host's timeout)
    // when it was damaged on the way and the device does not answer.
    bool tokenArrived(unsigned char* pkt, uint8_t pid, const Route& r);
    // The device answers NAK while step has NAKs left (one used); true when it did.
    bool nakWhileLeft(unsigned char* pkt, Step& step);
    // A handshake of pid after the bus turnaround.
    void answer(unsigned char* pkt, uint8_t pid)
    {
        emitPacket(pkt, build_handshake(pkt, pid), m_timing.turnaroundBits, SimDamage::None);
    }
    void maybeInjectNoise();
    uint8_t& toggleOf(const Route& route, bool in);
    unsigned char dataPid(const Step& step, bool in);
    void flipToggle(const Step& step, bool in);

    Speed m_speed;
    BusTiming m_timing;
    SimRng m_rng;
    bool m_jitter;
    FaultRates m_faults;
    std::unique_ptr<HostPlan> m_plan;

    std::deque<Step> m_async;
    std::vector<PeriodicPipe> m_pipes;
    uint8_t m_toggles[128][16][2] = {}; // [address][endpoint][IN]
    bool m_pingNeeded[128][16] = {}; // high-speed OUT endpoints after NYET or NAK

    uint64_t m_frame = 0; // bus frame being built (microframe at high speed)
    uint64_t m_frameStartPs = 0;
    uint64_t m_frameLimitPs = 0;
    uint64_t m_cursorPs = 0; // end of the last packet on the bus
    uint64_t m_blockedUntilPs = 0; // the asynchronous queue waits until then
    uint64_t m_sofPausedUntilFrame = 0; // bus reset in progress before this frame

    std::vector<OutRecord> m_out;
    std::vector<unsigned char> m_arena;
    size_t m_outNext = 0;
    bool m_ended = false;
};

} // namespace sim
