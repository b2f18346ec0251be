// SPDX-License-Identifier: BSD-3-Clause
// The simulated host controller: frame building, the periodic schedule, the asynchronous step
// queue and the devices' answers, with bus timing and fault injection.
#include "sim/bus_engine.h"

#include <cstring>

#include "decoder/packet_check.h"
#include "sim/devices.h"

namespace sim
{

namespace
{

    // A transaction translator needs a few microseconds beyond the full-speed transaction itself
    // before a complete split can collect the answer.
    constexpr uint64_t kTtLatencyPs = 2000000;
    // The host comes back to a split that answered NYET, or to a fresh start split, this late.
    constexpr uint64_t kSplitRetryPs = 10000000;

    bool isCrcToken(unsigned char pid)
    {
        return pid == PID_OUT || pid == PID_IN || pid == PID_SOF || pid == PID_SETUP || pid == PID_PING;
    }

    bool isDataPidByte(unsigned char pid)
    {
        return pid == PID_DATA0 || pid == PID_DATA1 || pid == PID_DATA2 || pid == PID_MDATA;
    }

} // namespace

SimRng::SimRng(uint64_t seed)
{
    // splitmix64 spreads small seeds (1, 2, 3...) over the whole state.
    uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    m_state = z != 0 ? z : 0x853C49E6748FEA9Bull;
}

uint64_t SimRng::next()
{
    // xorshift64*
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 0x2545F4914F6CDD1Dull;
}

uint32_t SimRng::below(uint32_t n)
{
    if (n == 0)
        return 0;
    return static_cast<uint32_t>(((next() >> 32) * static_cast<uint64_t>(n)) >> 32);
}

TrafficEngine::TrafficEngine(Speed speed, uint64_t seed, bool jitter, FaultRates faults)
    : m_speed(speed)
    , m_timing(bus_timing(speed))
    , m_rng(seed)
    , m_jitter(jitter)
    , m_faults(faults)
{
    m_out.reserve(1024);
    m_arena.reserve(64 * 1024);
}

TrafficEngine::~TrafficEngine() = default;

bool TrafficEngine::next(SimEvent& out)
{
    while (m_outNext >= m_out.size()) {
        m_out.clear();
        m_arena.clear();
        m_outNext = 0;
        if (m_ended || !buildFrame()) {
            m_ended = true;
            return false;
        }
    }
    const OutRecord& r = m_out[m_outNext++];
    out.timestamp_ns = r.timestampNs;
    out.kind = r.kind;
    out.damage = r.damage;
    out.len = r.len;
    out.cut_bytes = r.cutBytes;
    std::memcpy(out.bytes, m_arena.data() + r.offset, r.len);
    return true;
}

void TrafficEngine::addPipe(const PeriodicPipe& pipe)
{
    m_pipes.push_back(pipe);
    m_pipes.back().nextFrame = m_frame + 1;
}

void TrafficEngine::removePipe(PipeKind kind, uint8_t addr, uint8_t ep)
{
    for (auto it = m_pipes.begin(); it != m_pipes.end(); ++it) {
        if (it->kind == kind && it->route.addr == addr && it->route.ep == ep) {
            m_pipes.erase(it);
            return;
        }
    }
}

void TrafficEngine::resetToggles(uint8_t addr)
{
    std::memset(m_toggles[addr & 0x7F], 0, sizeof m_toggles[0]);
    std::memset(m_pingNeeded[addr & 0x7F], 0, sizeof m_pingNeeded[0]);
}

void TrafficEngine::resetToggle(uint8_t addr, uint8_t ep, bool in)
{
    m_toggles[addr & 0x7F][ep & 0x0F][in ? 1 : 0] = 0;
}

bool TrafficEngine::buildFrame()
{
    if (m_async.empty() && m_plan)
        m_plan->onIdle(*this);
    // Only a low-speed bus can fall silent for good: full and high speed keep sending SOFs.
    if (m_speed == Speed::Low && m_async.empty() && m_pipes.empty() && (!m_plan || m_plan->finished()))
        return false;

    m_frameStartPs = m_frame * m_timing.framePs;
    if (m_cursorPs < m_frameStartPs)
        m_cursorPs = m_frameStartPs;
    m_frameLimitPs
        = m_frameStartPs + m_timing.framePs - static_cast<uint64_t>(m_timing.frameEndMarginBits) * m_timing.bitPs;

    if (m_speed != Speed::Low && m_frame >= m_sofPausedUntilFrame) {
        const uint64_t frameNumber = m_speed == Speed::High ? m_frame / 8 : m_frame;
        unsigned char sof[3];
        build_sof(sof, static_cast<uint16_t>(frameNumber & 0x7FF));
        const bool damaged = maybeDamage(sof, 3);
        m_cursorPs = m_frameStartPs;
        emitPacket(sof, 3, -1, damaged ? SimDamage::Crc : SimDamage::None);
    }
    runPeriodic();
    runAsync();
    ++m_frame;
    return true;
}

// ---- periodic schedule ------------------------------------------------------------------

void TrafficEngine::runPeriodic()
{
    if (m_frame < m_sofPausedUntilFrame)
        return;
    for (PeriodicPipe& pipe : m_pipes) {
        if (pipe.awaitingComplete ? m_frame >= pipe.completeFrame : m_frame >= pipe.nextFrame)
            pollPipe(pipe);
    }
}

void TrafficEngine::pollIsochronous(PeriodicPipe& pipe)
{
    const Route& r = pipe.route;
    const bool in = pipe.kind == PipeKind::IsochronousIn;
    pipe.nextFrame = m_frame + pipe.intervalFrames;
    unsigned char pkt[kAudioPacketBytes + 3];
    if (!tokenArrived(pkt, in ? PID_IN : PID_OUT, r))
        return;
    // A quiet tone: the samples only have to differ from packet to packet.
    unsigned char samples[kAudioPacketBytes];
    const uint64_t phase = m_rng.next();
    for (int i = 0; i < kAudioPacketBytes; ++i)
        samples[i] = static_cast<unsigned char>((phase >> (i % 8 * 8)) + i);
    // Full-speed isochronous data is always DATA0 (USB 2.0 chapter 5.6.3).
    const int n = build_data(pkt, PID_DATA0, samples, kAudioPacketBytes);
    emitChecked(pkt, n, in ? m_timing.turnaroundBits : m_timing.hostGapBits);
}

void TrafficEngine::pollPipe(PeriodicPipe& pipe)
{
    if (pipe.kind == PipeKind::IsochronousIn || pipe.kind == PipeKind::IsochronousOut) {
        pollIsochronous(pipe);
        return;
    }
    const Route& r = pipe.route;
    unsigned char pkt[16];
    bool report = pipe.kind == PipeKind::Mouse && m_rng.oneIn(8);
    unsigned char payload[8] = {};
    int payloadLen = 4;
    if (report) {
        payload[0] = m_rng.oneIn(16) ? 1 : 0;
        payload[1] = static_cast<unsigned char>(static_cast<int>(m_rng.below(9)) - 4);
        payload[2] = static_cast<unsigned char>(static_cast<int>(m_rng.below(9)) - 4);
        payload[3] = m_rng.oneIn(24) ? 0x01 : 0x00;
    }
    if (pipe.kind == PipeKind::Keyboard) {
        // A key pressed, then released by the next report (all zeros). The keyboard is never
        // behind a transaction translator, so every report decided here is sent.
        payloadLen = 8;
        report = pipe.keyDown || m_rng.oneIn(6);
        if (report && !pipe.keyDown) {
            payload[0] = m_rng.oneIn(5) ? 0x02 : 0x00; // left shift
            // Usage IDs of the keyboard page: a to z (4 to 29), Enter (40), Space (44).
            const uint32_t pick = m_rng.below(28);
            payload[2] = static_cast<unsigned char>(pick < 26 ? 4 + pick : (pick == 26 ? 40 : 44));
        }
        if (report)
            pipe.keyDown = !pipe.keyDown;
    }
    uint8_t& toggle = toggleOf(r, true);

    if (!r.split) {
        pipe.nextFrame = m_frame + pipe.intervalFrames;
        if (!tokenArrived(pkt, PID_IN, r))
            return;
        if (!report) {
            answer(pkt, PID_NAK);
            return;
        }
        const int n = build_data(pkt, toggle ? PID_DATA1 : PID_DATA0, payload, payloadLen);
        if (emitChecked(pkt, n, m_timing.turnaroundBits)) {
            timeout();
            return;
        }
        answer(pkt, PID_ACK);
        toggle ^= 1;
        return;
    }

    // Interrupt IN through the TT: a start split without handshake, then two microframes later
    // a complete split that collects the answer (or NYET: come back next microframe).
    SplitFields f { r.hub, pipe.awaitingComplete, r.port, false, false, 3 };
    emitPacket(pkt, build_split(pkt, f), m_timing.transactionGapBits, SimDamage::None);
    build_token(pkt, PID_IN, r.addr, r.ep);
    const bool badToken = emitChecked(pkt, 3, m_timing.hostGapBits);
    if (!pipe.awaitingComplete) {
        if (badToken)
            timeout();
        pipe.nextFrame = m_frame + pipe.intervalFrames;
        pipe.awaitingComplete = !badToken;
        pipe.completeFrame = m_frame + 2;
        return;
    }
    if (badToken) {
        timeout();
        pipe.completeFrame = m_frame + 1;
        return;
    }
    if (m_rng.oneIn(4)) {
        answer(pkt, PID_NYET);
        pipe.completeFrame = m_frame + 1;
        return;
    }
    pipe.awaitingComplete = false;
    if (!report) {
        answer(pkt, PID_NAK);
        return;
    }
    const int n = build_data(pkt, toggle ? PID_DATA1 : PID_DATA0, payload, payloadLen);
    if (emitChecked(pkt, n, m_timing.turnaroundBits)) {
        // The TT already acknowledged the device; the report is lost to the host.
        timeout();
    }
    toggle ^= 1;
}

// ---- asynchronous queue -----------------------------------------------------------------

void TrafficEngine::runAsync()
{
    for (;;) {
        if (m_async.empty() && m_plan)
            m_plan->onIdle(*this);
        if (m_async.empty())
            return;
        if (m_cursorPs < m_blockedUntilPs) {
            if (m_blockedUntilPs >= m_frameLimitPs)
                return;
            m_cursorPs = m_blockedUntilPs;
        }
        Step& step = m_async.front();
        switch (step.kind) {
        case StepKind::Wait:
            m_blockedUntilPs = (m_frame + step.param) * m_timing.framePs;
            m_async.pop_front();
            continue;
        case StepKind::Reset:
            m_sofPausedUntilFrame = m_frame + 1 + step.param;
            m_blockedUntilPs = (m_sofPausedUntilFrame + 2 * framesPerMs()) * m_timing.framePs;
            m_async.pop_front();
            continue;
        case StepKind::Action: {
            const uint32_t id = step.param;
            m_async.pop_front();
            if (m_plan)
                m_plan->onAction(*this, id);
            continue;
        }
        default:
            break;
        }
        if (m_frame < m_sofPausedUntilFrame)
            return;
        if (step.notBeforePs > m_cursorPs) {
            if (step.notBeforePs >= m_frameLimitPs)
                return;
            m_cursorPs = step.notBeforePs;
        }
        if (!fits(attemptBoundPs(step)))
            return;
        runStep(step);
        maybeInjectNoise();
    }
}

bool TrafficEngine::runStep(Step& step)
{
    if (step.route.split)
        return runSplitStep(step);
    switch (step.kind) {
    case StepKind::Setup:
        return runSetup(step);
    case StepKind::In:
        return runIn(step);
    case StepKind::Out:
        return runOut(step);
    default:
        break;
    }
    finishStep(false);
    return true;
}

void TrafficEngine::finishStep(bool stalled)
{
    // A STALL ends the transfer: whatever else it had queued is never sent.
    while (!m_async.empty()) {
        const bool last = m_async.front().endsTransfer;
        m_async.pop_front();
        if (!stalled || last)
            return;
    }
}

uint64_t TrafficEngine::attemptBoundPs(const Step& step) const
{
    const BusTiming& t = m_timing;
    const int dataBytes = (step.kind == StepKind::Setup ? 8 : step.len) + 3;
    uint64_t ps = packet_duration_bound_ps(t, 4) + 2 * packet_duration_bound_ps(t, 3)
        + 2 * packet_duration_bound_ps(t, 1) + packet_duration_bound_ps(t, dataBytes);
    const int gapBits
        = 2 * t.transactionGapBits + 2 * t.hostGapBits + 3 * t.turnaroundBits + t.timeoutBits + 8 * t.jitterBits;
    ps += static_cast<uint64_t>(gapBits) * t.bitPs;
    return ps;
}

uint8_t& TrafficEngine::toggleOf(const Route& route, bool in)
{
    return m_toggles[route.addr & 0x7F][route.ep & 0x0F][in ? 1 : 0];
}

unsigned char TrafficEngine::dataPid(const Step& step, bool in)
{
    switch (step.toggle) {
    case Toggle::Data0:
        return PID_DATA0;
    case Toggle::Data1:
        return PID_DATA1;
    case Toggle::Endpoint:
        break;
    }
    return toggleOf(step.route, in) ? PID_DATA1 : PID_DATA0;
}

void TrafficEngine::flipToggle(const Step& step, bool in)
{
    if (step.toggle == Toggle::Endpoint)
        toggleOf(step.route, in) ^= 1;
}

bool TrafficEngine::runSetup(Step& step)
{
    unsigned char pkt[16];
    build_token(pkt, PID_SETUP, step.route.addr, step.route.ep);
    bool bad = emitChecked(pkt, 3, m_timing.transactionGapBits);
    // The host sends the request whether or not the device understood the token.
    const int n = build_data(pkt, PID_DATA0, step.data, 8);
    bad = emitChecked(pkt, n, m_timing.hostGapBits) || bad;
    if (bad) {
        timeout();
        return false;
    }
    answer(pkt, PID_ACK);
    finishStep(false);
    return true;
}

bool TrafficEngine::tokenArrived(unsigned char* pkt, uint8_t pid, const Route& r)
{
    build_token(pkt, pid, r.addr, r.ep);
    if (emitChecked(pkt, 3, m_timing.transactionGapBits)) {
        timeout();
        return false;
    }
    return true;
}

bool TrafficEngine::nakWhileLeft(unsigned char* pkt, Step& step)
{
    if (step.naks == 0)
        return false;
    --step.naks;
    answer(pkt, PID_NAK);
    return true;
}

bool TrafficEngine::runIn(Step& step)
{
    unsigned char pkt[kMaxStepData + 3];
    if (!tokenArrived(pkt, PID_IN, step.route))
        return false;
    if (nakWhileLeft(pkt, step))
        return false;
    if (step.stall) {
        answer(pkt, PID_STALL);
        finishStep(true);
        return true;
    }
    const int n = build_data(pkt, dataPid(step, true), step.data, step.len);
    if (emitChecked(pkt, n, m_timing.turnaroundBits)) {
        // The host drops a damaged packet without a handshake; the device, seeing no ACK,
        // keeps its toggle and sends the same data again.
        timeout();
        return false;
    }
    answer(pkt, PID_ACK);
    flipToggle(step, true);
    finishStep(false);
    return true;
}

bool TrafficEngine::runOut(Step& step)
{
    unsigned char pkt[kMaxStepData + 3];
    const bool highSpeed = m_speed == Speed::High;
    bool& pingNeeded = m_pingNeeded[step.route.addr & 0x7F][step.route.ep & 0x0F];
    if (highSpeed && pingNeeded) {
        // After NYET or NAK a high-speed host asks with PING before it sends data again.
        if (!tokenArrived(pkt, PID_PING, step.route))
            return false;
        if (nakWhileLeft(pkt, step))
            return false;
        answer(pkt, PID_ACK);
        pingNeeded = false;
        return false;
    }
    build_token(pkt, PID_OUT, step.route.addr, step.route.ep);
    bool bad = emitChecked(pkt, 3, m_timing.transactionGapBits);
    const int n = build_data(pkt, dataPid(step, false), step.data, step.len);
    bad = emitChecked(pkt, n, m_timing.hostGapBits) || bad;
    if (bad) {
        timeout();
        return false;
    }
    if (nakWhileLeft(pkt, step)) {
        pingNeeded = highSpeed;
        return false;
    }
    if (step.stall) {
        answer(pkt, PID_STALL);
        finishStep(true);
        return true;
    }
    const bool nyet = highSpeed && step.nyet;
    answer(pkt, nyet ? PID_NYET : PID_ACK);
    pingNeeded = nyet;
    flipToggle(step, false);
    finishStep(false);
    return true;
}

bool TrafficEngine::runSplitStep(Step& step)
{
    unsigned char pkt[kMaxStepData + 3];
    const unsigned char tokenPid = step.kind == StepKind::Setup ? PID_SETUP
        : step.kind == StepKind::In                             ? PID_IN
                                                                : PID_OUT;
    const bool hostData = step.kind != StepKind::In;
    const int dataLen = step.kind == StepKind::Setup ? 8 : step.len;
    const SplitFields f { step.route.hub, step.splitPhase == 1, step.route.port, false, false,
        static_cast<uint8_t>(step.route.ep == 0 ? 0 : 2) };

    emitPacket(pkt, build_split(pkt, f), m_timing.transactionGapBits, SimDamage::None);
    build_token(pkt, tokenPid, step.route.addr, step.route.ep);
    bool bad = emitChecked(pkt, 3, m_timing.hostGapBits);

    if (step.splitPhase == 0) {
        if (hostData) {
            const unsigned char pid
                = step.kind == StepKind::Setup ? static_cast<unsigned char>(PID_DATA0) : dataPid(step, false);
            const int n = build_data(pkt, pid, step.data, dataLen);
            bad = emitChecked(pkt, n, m_timing.hostGapBits) || bad;
        }
        if (bad) {
            timeout();
            return false;
        }
        // The hub takes the transaction into its TT and acknowledges it on the device's behalf.
        answer(pkt, PID_ACK);
        const BusTiming& fs = bus_timing(Speed::Full);
        const int fsBits = fs.syncBits * 3 + 8 * (3 + (hostData || step.naks == 0 ? dataLen + 3 : 0) + 1) * 7 / 6
            + 3 * fs.eopBits + fs.turnaroundBits * 2;
        step.splitPhase = 1;
        step.readyPs = m_cursorPs + static_cast<uint64_t>(fsBits) * fs.bitPs + kTtLatencyPs;
        const uint64_t spread = m_jitter ? m_rng.below(2 * kSplitRetryPs) : kSplitRetryPs;
        step.notBeforePs = m_cursorPs + kSplitRetryPs / 2 + spread;
        return false;
    }

    if (bad) {
        timeout();
        return false;
    }
    if (m_cursorPs < step.readyPs) {
        answer(pkt, PID_NYET);
        step.notBeforePs = m_cursorPs + kSplitRetryPs;
        return false;
    }
    if (step.kind == StepKind::Setup) {
        answer(pkt, PID_ACK);
        finishStep(false);
        return true;
    }
    if (nakWhileLeft(pkt, step)) {
        // The device NAKed the TT; the host has to start the split over.
        step.splitPhase = 0;
        step.notBeforePs = m_cursorPs + kSplitRetryPs;
        return false;
    }
    if (step.stall) {
        answer(pkt, PID_STALL);
        finishStep(true);
        return true;
    }
    if (step.kind == StepKind::Out) {
        answer(pkt, PID_ACK);
        flipToggle(step, false);
        finishStep(false);
        return true;
    }
    // The TT hands over the device's data; the host sends no handshake (the TT gave it).
    const int n = build_data(pkt, dataPid(step, true), step.data, dataLen);
    if (emitChecked(pkt, n, m_timing.turnaroundBits)) {
        timeout();
        step.notBeforePs = m_cursorPs + kSplitRetryPs;
        return false;
    }
    flipToggle(step, true);
    finishStep(false);
    return true;
}

// ---- emission -----------------------------------------------------------------------------

bool TrafficEngine::maybeDamage(unsigned char* bytes, int len)
{
    if (m_faults.crcOneIn == 0 || len < 3)
        return false;
    const bool token = len == 3 && isCrcToken(bytes[0]);
    // A zero-length data packet's CRC is not checked by anyone, so damage there would go unseen.
    const bool data = len >= 4 && isDataPidByte(bytes[0]);
    if (!(token || data) || !m_rng.oneIn(m_faults.crcOneIn))
        return false;
    // One flipped bit: both CRCs catch every single-bit error.
    const uint32_t bit = m_rng.below(static_cast<uint32_t>(8 * (len - 1)));
    bytes[1 + bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    return true;
}

bool TrafficEngine::emitChecked(const unsigned char* bytes, int len, int gapBits)
{
    unsigned char copy[kMaxStepData + 3];
    std::memcpy(copy, bytes, static_cast<size_t>(len));
    const bool damaged = maybeDamage(copy, len);
    emitPacket(copy, len, gapBits, damaged ? SimDamage::Crc : SimDamage::None);
    return damaged;
}

void TrafficEngine::emitPacket(const unsigned char* bytes, int len, int gapBits, SimDamage damage)
{
    // gapBits < 0: the packet starts exactly at the cursor (SOFs mark the frame start).
    uint64_t start = m_cursorPs;
    if (gapBits >= 0) {
        uint64_t bits = static_cast<uint64_t>(gapBits);
        if (m_jitter && m_timing.jitterBits > 0)
            bits += m_rng.below(static_cast<uint32_t>(m_timing.jitterBits) + 1);
        start += bits * m_timing.bitPs;
    }
    m_cursorPs = start;
    emitRaw(bytes, len, SimEventKind::Packet, damage, 0);
    m_cursorPs = start + packet_duration_ps(m_timing, bytes, len);
}

void TrafficEngine::emitRaw(const unsigned char* bytes, int len, SimEventKind kind, SimDamage damage, uint16_t cutBytes)
{
    OutRecord r;
    r.timestampNs = m_cursorPs / 1000;
    r.offset = static_cast<uint32_t>(m_arena.size());
    r.len = static_cast<uint16_t>(len);
    r.cutBytes = cutBytes;
    r.kind = kind;
    r.damage = damage;
    m_arena.insert(m_arena.end(), bytes, bytes + len);
    m_out.push_back(r);
}

void TrafficEngine::maybeInjectNoise()
{
    if (m_faults.noiseOneIn == 0 || !m_rng.oneIn(m_faults.noiseOneIn))
        return;
    unsigned char pkt[80];
    switch (m_rng.below(6)) {
    case 0: { // a PID byte whose check nibble is wrong, or the reserved PID 0xF0
        unsigned char pid = static_cast<unsigned char>(m_rng.below(256));
        if ((pid >> 4) == (~pid & 0x0F))
            pid = m_rng.oneIn(2) ? 0xF0 : static_cast<unsigned char>(pid ^ 0x10);
        pkt[0] = pid;
        const int n = 1 + static_cast<int>(m_rng.below(4));
        for (int i = 1; i < n; ++i)
            pkt[i] = static_cast<unsigned char>(m_rng.below(256));
        emitPacket(pkt, n, m_timing.transactionGapBits, SimDamage::UnknownPid);
        break;
    }
    case 1: { // a known PID with an impossible length
        static const unsigned char kPids[]
            = { PID_IN, PID_OUT, PID_SOF, PID_SETUP, PID_SPLIT, PID_ACK, PID_NAK, PID_DATA0, PID_ERR };
        const unsigned char pid = kPids[m_rng.below(sizeof kPids)];
        int n;
        if (pid == PID_ACK || pid == PID_NAK)
            n = 2 + static_cast<int>(m_rng.below(2));
        else if (pid == PID_DATA0)
            n = 2;
        else if (pid == PID_SPLIT)
            n = m_rng.oneIn(2) ? 3 : 5;
        else if (pid == PID_ERR)
            n = 2;
        else
            n = m_rng.oneIn(2) ? 2 : 4;
        pkt[0] = pid;
        for (int i = 1; i < n; ++i)
            pkt[i] = static_cast<unsigned char>(m_rng.below(256));
        emitPacket(pkt, n, m_timing.transactionGapBits, SimDamage::WrongLength);
        break;
    }
    case 2: { // a handshake that answers nothing; only right after another one is that certain
        if (m_out.empty() || m_out.back().len != 1 || m_out.back().damage != SimDamage::None)
            break;
        emitPacket(pkt, build_handshake(pkt, m_rng.oneIn(2) ? PID_ACK : PID_NAK), m_timing.transactionGapBits,
            SimDamage::StrayHandshake);
        break;
    }
    case 3: { // a damaged token
        const int n
            = build_token(pkt, PID_IN, static_cast<uint8_t>(m_rng.below(128)), static_cast<uint8_t>(m_rng.below(16)));
        pkt[1 + m_rng.below(2)] ^= static_cast<unsigned char>(1u << m_rng.below(8));
        emitPacket(pkt, n, m_timing.transactionGapBits, SimDamage::Crc);
        timeout();
        break;
    }
    case 4: { // bytes between records; sync fragments but never a whole sync, so the reader
              // finds the next real record
        static const char* const kFragments[] = { "q", "qr", "qrs", "qq", "rst", "t" };
        int n = 0;
        const int target = 1 + static_cast<int>(m_rng.below(48));
        while (n < target) {
            if (m_rng.oneIn(4)) {
                const char* frag = kFragments[m_rng.below(6)];
                while (*frag != '\0' && n < target)
                    pkt[n++] = static_cast<unsigned char>(*frag++);
            } else {
                unsigned char b = static_cast<unsigned char>(m_rng.below(256));
                pkt[n++] = b == 'q' ? 'Q' : b;
            }
        }
        for (int i = 0; i + 3 < n; ++i) {
            if (std::memcmp(pkt + i, "qrst", 4) == 0)
                pkt[i + 3] = 'T';
        }
        emitRaw(pkt, n, SimEventKind::Garbage, SimDamage::None, 0);
        break;
    }
    default: { // a record whose writer stopped half-way
        unsigned char payload[64];
        const int len = 8 + static_cast<int>(m_rng.below(57));
        for (int i = 0; i < len; ++i)
            payload[i] = static_cast<unsigned char>(m_rng.below(256));
        const int n = build_data(pkt, PID_DATA1, payload, len > 64 ? 64 : len);
        const uint16_t cut = static_cast<uint16_t>(1 + m_rng.below(static_cast<uint32_t>(20 + n - 1)));
        emitRaw(pkt, n, SimEventKind::CutRecord, SimDamage::None, cut);
        break;
    }
    }
}

} // namespace sim
