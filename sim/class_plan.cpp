// SPDX-License-Identifier: BSD-3-Clause
// Host software of the class scenarios: enumeration of the one device, then its class driver
// (a serial port, an audio device, a hub's port events, a firmware download), queued as steps
// on the engine.
#include "sim/class_plan.h"

#include <algorithm>
#include <cstring>

#include "sim/class_devices.h"
#include "sim/devices.h"
#include "sim/plan_steps.h"

namespace sim
{

namespace
{

    // Scripts both sides of a class conversation: each step carries the host's request together
    // with the bytes, NAKs or STALL the device answers with. The first onIdle queues a bus reset
    // and the scenario's driver, which enumerates the device and sets it up; later calls queue one
    // round of ordinary traffic each. Whatever must happen at a point in the sequence, such as
    // starting a stream, is queued as an action and comes back through onAction. The steady flag
    // arrives that way as each driver's last entry, so rounds wait for it. Endpoint 0's address,
    // its packet size and the connected ports change while steps are being queued, so the drivers'
    // call order matters.
    enum ActionKind : uint32_t {
        kActResetToggles = 1,
        kActSteady = 2,
        kActStartStream = 3, // arg: endpoint address
        kActStopStream = 4, // arg: endpoint address
    };

    // Packs the kind into the upper 16 bits and the argument into the lower 16, which onAction
    // splits again: action(kActStartStream, 0x81) is 0x00030081. An argument above 0xFFFF would
    // spill into the kind.
    constexpr uint32_t action(ActionKind kind, uint32_t arg)
    {
        return static_cast<uint32_t>(kind) << 16 | arg;
    }

    // Hub requests and feature selectors (USB 2.0 tables 11-16, 11-17).
    constexpr uint8_t kHubGetStatus = 0;
    constexpr uint8_t kHubClearFeature = 1;
    constexpr uint8_t kHubSetFeature = 3;
    constexpr uint16_t kPortReset = 4;
    constexpr uint16_t kPortPower = 8;
    constexpr uint16_t kCPortConnection = 16;
    constexpr uint16_t kCPortReset = 20;
    constexpr uint16_t kCHubOverCurrent = 1;

    // DFU requests (DFU 1.1 table 3.2) and the states the device reports (chapter 6.1.2).
    constexpr uint8_t kDfuDetach = 0;
    constexpr uint8_t kDfuDnload = 1;
    constexpr uint8_t kDfuUpload = 2;
    constexpr uint8_t kDfuGetStatus = 3;
    constexpr uint8_t kDfuClrStatus = 4;
    constexpr uint8_t kDfuGetState = 5;
    constexpr uint8_t kDfuAbort = 6;
    constexpr uint8_t kDfuIdle = 2;
    constexpr uint8_t kDfuDnBusy = 4;
    constexpr uint8_t kDfuDnloadIdle = 5;
    constexpr uint8_t kDfuManifestSync = 6;
    constexpr uint8_t kDfuUploadIdle = 9;
    constexpr uint8_t kDfuError = 10;
    constexpr uint8_t kDfuErrWrite = 3;

    // CDC ACM requests (PSTN 1.2 table 13).
    constexpr uint8_t kSetLineCoding = 0x20;
    constexpr uint8_t kGetLineCoding = 0x21;
    constexpr uint8_t kSetControlLineState = 0x22;
    constexpr uint8_t kSendBreak = 0x23;

    // Audio requests: 1.0 SET_CUR 0x01, GET_CUR 0x81, GET_MIN 0x82, GET_MAX 0x83; 2.0 CUR 1, RANGE 2.
    constexpr uint8_t kSetCur = 0x01;
    constexpr uint8_t kGetCur1 = 0x81;
    constexpr uint8_t kGetMin1 = 0x82;
    constexpr uint8_t kGetMax1 = 0x83;
    constexpr uint8_t kRange2 = 0x02;
    constexpr uint16_t kMuteSelector = 0x0100;
    constexpr uint16_t kVolumeSelector = 0x0200;
    constexpr uint16_t kSamplingFrequencySelector = 0x0100;

} // namespace

class ClassPlan : public HostPlan
{
public:
    ClassPlan(Scenario scenario, Speed speed);
    void onIdle(TrafficEngine& e) override;
    void onAction(TrafficEngine& e, uint32_t id) override;
    // The plan never reports an end; once steady, each idle call queues another round.
    bool finished() const override { return false; }

private:
    // Building blocks.
    int someNaks(TrafficEngine& e, uint32_t oneIn, uint32_t most) const;
    // Times in this class are milliseconds; the engine counts frames, so they are scaled here by
    // its own frames per millisecond.
    void waitMs(TrafficEngine& e, uint32_t ms) const { queue_wait(e, ms * e.framesPerMs()); }
    void queueAction(TrafficEngine& e, uint32_t id) const { queue_action(e, id); }
    void queueSetup(TrafficEngine& e, const Setup& s) const { queue_setup(e, m_ep0, s); }
    // A control read answered with reply (at most wLength of it), or STALLed.
    void controlRead(TrafficEngine& e, const Setup& s, const uint8_t* reply, int replyLen, bool stall = false) const;
    // A control write carrying wLength bytes of data.
    void controlWrite(TrafficEngine& e, const Setup& s, const uint8_t* data) const;
    void controlNoData(TrafficEngine& e, const Setup& s) const;
    // Bulk or interrupt data in max-packet pieces on endpoint endpointAddress.
    void endpointData(TrafficEngine& e, uint8_t endpointAddress, const uint8_t* data, int len) const;

    void enumerate(TrafficEngine& e, const uint8_t* device, const uint8_t* configuration, int configurationLen,
        const uint8_t* qualifier);
    void cdcDriver(TrafficEngine& e);
    void cdcRound(TrafficEngine& e);
    void uacDriver(TrafficEngine& e);
    void uacRound(TrafficEngine& e);
    void hubDriver(TrafficEngine& e);
    void hubRound(TrafficEngine& e);
    void hubPortChange(TrafficEngine& e, uint8_t port, bool connect);
    void hubTtRequests(TrafficEngine& e);
    void dfuDriver(TrafficEngine& e);
    void dfuRound(TrafficEngine& e);
    void dfuStatus(TrafficEngine& e, uint8_t status, uint32_t pollMs, uint8_t state);

    Scenario m_scenario;
    Speed m_speed;
    // Copied into the data steps as they are queued, so enumerate can move it from address 0 to
    // the assigned one between two requests although none of them has run yet.
    Route m_ep0 { kClassDeviceAddress, 0, false, 0, 0 };
    // Size of the pieces a data stage is cut into, taken from the device descriptor by enumerate.
    // It must stay above zero, or the loops in controlRead and controlWrite would not end.
    int m_mps0 = 64;
    bool m_started = false;
    // Set by the kActSteady action, not directly by the drivers, because their steps are only
    // queued when they return.
    bool m_steady = false;
    // Incremented before a round is queued, so the first round is number 1; uacRound relies on its
    // parity.
    uint32_t m_round = 0;
    // Uses the numbering of the status-change bitmap, where bit 0 is the hub itself. It follows
    // what has been queued, not what has already run.
    uint8_t m_portsConnected = 0; // hub: bit N for port N
};

ClassPlan::ClassPlan(Scenario scenario, Speed speed)
    : m_scenario(scenario)
    , m_speed(speed)
{
}

// Gives 0 in most cases and, with a chance of one in oneIn, a count from 1 to most. The draws come
// from the engine's generator, so adding or reordering calls shifts every later random choice.
int ClassPlan::someNaks(TrafficEngine& e, uint32_t oneIn, uint32_t most) const
{
    return e.rng().oneIn(oneIn) ? 1 + static_cast<int>(e.rng().below(most)) : 0;
}

// Queues SETUP, the data stage and the status stage. At least one IN is queued even for an empty
// reply. The reply may be null only if its length is 0 or the request is stalled.
void ClassPlan::controlRead(TrafficEngine& e, const Setup& s, const uint8_t* reply, int replyLen, bool stall) const
{
    queueSetup(e, s);
    const int wLength = setup_length(s);
    const int total = std::min(replyLen, wLength);
    int offset = 0;
    // SETUP travels as DATA0, so the data stage begins with DATA1 and alternates from there.
    bool data1 = true;
    bool more = true;
    while (more) {
        const int n = std::min(m_mps0, total - offset);
        Step in;
        in.kind = StepKind::In;
        in.route = m_ep0;
        in.toggle = data1 ? Toggle::Data1 : Toggle::Data0;
        in.len = static_cast<uint16_t>(stall ? 0 : n);
        // A stalled request may come with a null reply, as enumerate's missing qualifier does, so
        // nothing is copied then or for an empty packet.
        if (!stall && n > 0)
            std::memcpy(in.data, reply + offset, static_cast<size_t>(n));
        in.naks = static_cast<uint16_t>(someNaks(e, 4, 2));
        in.stall = stall;
        in.endsTransfer = stall;
        e.queue(in);
        // A STALL ends the control transfer, so no further data and no status stage may follow it.
        if (stall)
            return;
        offset += n;
        data1 = !data1;
        // A full packet means more may come unless wLength is reached. With 64-byte packets, 128
        // bytes answered to a request for 255 go as 64, 64 and an empty packet, which tells the
        // host the data is over; if exactly 128 were asked for, the empty packet is left out.
        more = n == m_mps0 && offset < wLength;
    }
    // The status stage runs opposite to the data stage, hence OUT after a read.
    queue_status(e, m_ep0, StepKind::Out, 0);
}

// The data must hold all wLength bytes, since the length comes from the setup packet alone. With
// 64-byte packets, 100 bytes go as 64 in DATA1 and 36 in DATA0. No empty packet is added after a
// full last one, because the device already knows the length from wLength.
void ClassPlan::controlWrite(TrafficEngine& e, const Setup& s, const uint8_t* data) const
{
    queueSetup(e, s);
    const int wLength = setup_length(s);
    bool data1 = true;
    for (int offset = 0; offset < wLength; offset += m_mps0) {
        const int n = std::min(m_mps0, wLength - offset);
        Step out;
        out.kind = StepKind::Out;
        out.route = m_ep0;
        out.toggle = data1 ? Toggle::Data1 : Toggle::Data0;
        out.len = static_cast<uint16_t>(n);
        std::memcpy(out.data, data + offset, static_cast<size_t>(n));
        out.naks = static_cast<uint16_t>(someNaks(e, 6, 2));
        e.queue(out);
        data1 = !data1;
    }
    queue_status(e, m_ep0, StepKind::In, someNaks(e, 4, 2));
}

// Without a data stage the status stage is an IN from the device.
void ClassPlan::controlNoData(TrafficEngine& e, const Setup& s) const
{
    queueSetup(e, s);
    queue_status(e, m_ep0, StepKind::In, someNaks(e, 4, 2));
}

// Bit 7 of the address gives the direction and the low four bits the endpoint number. The toggle
// is not chosen here, unlike on endpoint 0, which is why enumerate has the toggles reset after
// configuring.
void ClassPlan::endpointData(TrafficEngine& e, uint8_t endpointAddress, const uint8_t* data, int len) const
{
    const bool in = (endpointAddress & 0x80) != 0;
    // These are the bulk packet sizes. The interrupt messages sent through here, 10 bytes for the
    // serial state and 1 for the hub's bitmap, fit in one packet either way.
    const int mps = m_speed == Speed::High ? 512 : 64;
    const Route r { kClassDeviceAddress, static_cast<uint8_t>(endpointAddress & 0x0F), false, 0, 0 };
    queue_endpoint_data(
        e, r, in ? StepKind::In : StepKind::Out, data, len, mps, [&](int) { return someNaks(e, 3, 3); },
        [] { return false; });
}

// Expects the caller to have queued a bus reset, because it starts at address 0. A null qualifier
// makes the device refuse that request with STALL, as one without high speed does. It leaves m_ep0
// and m_mps0 set for all the class requests that follow.
void ClassPlan::enumerate(TrafficEngine& e, const uint8_t* device, const uint8_t* configuration, int configurationLen,
    const uint8_t* qualifier)
{
    // Byte 7 of a device descriptor is bMaxPacketSize0; it has to be known before the first data
    // stage is cut up.
    m_mps0 = device[7];
    m_ep0.addr = 0;
    controlRead(e, request(0x80, 6, 0x0100, 0, 64), device, 18);
    waitMs(e, 1);
    // SET_ADDRESS takes effect only after its status stage, so the whole request still goes to
    // address 0 and m_ep0 changes afterwards.
    controlNoData(e, request(0x00, 5, kClassDeviceAddress, 0, 0));
    waitMs(e, 2);
    m_ep0.addr = kClassDeviceAddress;
    controlRead(e, request(0x80, 6, 0x0100, 0, 18), device, 18);
    waitMs(e, 1);
    controlRead(e, request(0x80, 6, 0x0600, 0, 10), qualifier, qualifier ? 10 : 0, qualifier == nullptr);
    waitMs(e, 1);
    // The first 9 bytes carry wTotalLength; controlRead cuts the reply at wLength, so the full
    // table can be passed both times.
    controlRead(e, request(0x80, 6, 0x0200, 0, 9), configuration, configurationLen);
    waitMs(e, 1);
    controlRead(
        e, request(0x80, 6, 0x0200, 0, static_cast<uint16_t>(configurationLen)), configuration, configurationLen);
    waitMs(e, 1);
    controlNoData(e, request(0x00, 9, 1, 0, 0));
    // SET_CONFIGURATION puts the endpoints back to DATA0. Queued as an action, the reset falls
    // between that request and the first endpoint data; a direct call would happen before any of
    // these steps had run.
    queueAction(e, action(kActResetToggles, kClassDeviceAddress));
    waitMs(e, 1);
}

// ---- CDC ACM --------------------------------------------------------------------------------

void ClassPlan::cdcDriver(TrafficEngine& e)
{
    // The full-speed table's size is passed at both speeds, so the two configuration tables must
    // keep the same length.
    enumerate(e, kCdcDevice, m_speed == Speed::High ? kCdcConfigurationHs : kCdcConfigurationFs,
        sizeof kCdcConfigurationFs, m_speed == Speed::High ? kStorageQualifier : nullptr);
    controlWrite(e, request(0x21, kSetLineCoding, 0, 0, 7), kCdcLineCoding9600);
    waitMs(e, 1);
    // The device returns the same seven bytes the host has just set.
    controlRead(e, request(0xA1, kGetLineCoding, 0, 0, 7), kCdcLineCoding9600, 7);
    waitMs(e, 1);
    controlNoData(e, request(0x21, kSetControlLineState, 0x0003, 0, 0)); // DTR and RTS
    waitMs(e, 2);
    // The modem answers with its lines: carrier and DSR.
    static const uint8_t kSerialStateUp[10] = { 0xA1, 0x20, 0, 0, 0, 0, 2, 0, 0x03, 0x00 };
    // A SERIAL_STATE notification: eight header bytes, then two of line state, where 0x03 is
    // carrier (bit 0) and DSR (bit 1).
    endpointData(e, kCdcNotifyEndpoint, kSerialStateUp, sizeof kSerialStateUp);
    waitMs(e, 1);
    static const char kAt[] = "AT\r";
    // The length 3 leaves out the string's terminating zero; the answer's 6 below does the same.
    endpointData(e, kCdcOutEndpoint, reinterpret_cast<const uint8_t*>(kAt), 3);
    static const char kOk[] = "\r\nOK\r\n";
    endpointData(e, kCdcInEndpoint, reinterpret_cast<const uint8_t*>(kOk), 6);
    waitMs(e, 2);
    // The value is the length of the break in milliseconds. The notification after it adds the
    // break bit, 0x04, to the 0x03 of carrier and DSR.
    controlNoData(e, request(0x21, kSendBreak, 250, 0, 0));
    static const uint8_t kSerialStateBreak[10] = { 0xA1, 0x20, 0, 0, 0, 0, 2, 0, 0x07, 0x00 };
    endpointData(e, kCdcNotifyEndpoint, kSerialStateBreak, sizeof kSerialStateBreak);
    waitMs(e, 5);
    controlWrite(e, request(0x21, kSetLineCoding, 0, 0, 7), kCdcLineCoding115200);
    waitMs(e, 1);
    queueAction(e, action(kActSteady, 0));
}

void ClassPlan::cdcRound(TrafficEngine& e)
{
    // A terminal session: a line typed and echoed with the device's answer; now and then the
    // lines change (ring, a framing or overrun error) or the host drops and raises DTR.
    static const char* const kLines[] = { "ATI\r", "AT+CSQ\r", "hello, port\r", "AT&V\r" };
    static const char* const kAnswers[] = { "\r\nQuillon Modem 1.0\r\nOK\r\n", "\r\n+CSQ: 23,99\r\nOK\r\n",
        "\r\nERROR\r\n", "\r\nACTIVE PROFILE: E1 Q0 V1\r\nOK\r\n" };
    // One index picks both the line and its answer, so the two tables must keep the same order and
    // the same four entries.
    const uint32_t pick = e.rng().below(4);
    endpointData(e, kCdcOutEndpoint, reinterpret_cast<const uint8_t*>(kLines[pick]),
        static_cast<int>(std::strlen(kLines[pick])));
    waitMs(e, 1);
    endpointData(e, kCdcInEndpoint, reinterpret_cast<const uint8_t*>(kAnswers[pick]),
        static_cast<int>(std::strlen(kAnswers[pick])));
    if (e.rng().oneIn(4)) {
        // Ring (bit 3), framing (4), parity (5) or overrun (6) with carrier and DSR.
        const uint8_t bits = static_cast<uint8_t>(0x03 | (0x08 << e.rng().below(4)));
        const uint8_t state[10] = { 0xA1, 0x20, 0, 0, 0, 0, 2, 0, bits, 0x00 };
        endpointData(e, kCdcNotifyEndpoint, state, sizeof state);
    }
    if (e.rng().oneIn(8)) {
        // 0x0002 keeps RTS and drops DTR; 0x0003 raises it again a millisecond later.
        controlNoData(e, request(0x21, kSetControlLineState, 0x0002, 0, 0));
        waitMs(e, 1);
        controlNoData(e, request(0x21, kSetControlLineState, 0x0003, 0, 0));
    }
    waitMs(e, 5 + e.rng().below(30));
}

// ---- audio ----------------------------------------------------------------------------------

void ClassPlan::uacDriver(TrafficEngine& e)
{
    // The speed also picks the class version: 2.0 at high speed, 1.0 otherwise. Descriptors and
    // requests differ from here on.
    const bool v2 = m_speed == Speed::High;
    if (v2)
        enumerate(e, kUac2Device, kUac2Configuration, sizeof kUac2Configuration, kUac2Qualifier);
    else
        enumerate(e, kUac1Device, kUac1Configuration, sizeof kUac1Configuration, nullptr);
    static const uint8_t kVolumeMinus6[2] = { 0x00, 0xFA }; // -6 dB in 1/256 dB
    static const uint8_t kUnmute[1] = { 0x00 };
    // The high byte of wIndex names the unit and the low byte the interface, here 0, the audio
    // control interface.
    const uint16_t speakerFu = kUacSpeakerFeatureUnit << 8;
    const uint16_t micFu = kUacMicFeatureUnit << 8;
    if (v2) {
        // The clock: its range (44.1 and 48 kHz), then 48 kHz set and read back.
        static const uint8_t kRates[26]
            = { 2, 0, 0x44, 0xAC, 0, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0x80, 0xBB, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0 };
        static const uint8_t k48k[4] = { 0x80, 0xBB, 0x00, 0x00 };
        const uint16_t clock = kUac2ClockSource << 8;
        // A range count of 2, then minimum, maximum and resolution of 4 bytes each per range: 2 +
        // 2 * 12 = 26 bytes. 0xAC44 is 44100 and 0xBB80 is 48000; a single rate has equal ends and
        // resolution 0.
        controlRead(e, request(0xA1, kRange2, kSamplingFrequencySelector, clock, sizeof kRates), kRates, sizeof kRates);
        waitMs(e, 1);
        controlWrite(e, request(0x21, kSetCur, kSamplingFrequencySelector, clock, 4), k48k);
        waitMs(e, 1);
        // Version 2.0 has one CUR code for both directions; 0xA1 instead of 0x21 makes it a read.
        controlRead(e, request(0xA1, kSetCur, kSamplingFrequencySelector, clock, 4), k48k, 4);
        waitMs(e, 1);
        // Volume range -60 dB to 0 dB in 1 dB steps.
        static const uint8_t kVolumeRange[8] = { 1, 0, 0x00, 0xC4, 0x00, 0x00, 0x00, 0x01 };
        // One range, in 1/256 dB: 0xC400 is -15360, or -60 dB, and the step 0x0100 is 1 dB.
        controlRead(e, request(0xA1, kRange2, kVolumeSelector, speakerFu, 8), kVolumeRange, 8);
        waitMs(e, 1);
    } else {
        // Version 1.0: the rate is the endpoints' (3 bytes), the volume range GET_MIN / GET_MAX.
        static const uint8_t k48k[3] = { 0x80, 0xBB, 0x00 };
        // Request type 0x22 addresses an endpoint, so wIndex is the endpoint address and not a
        // unit.
        controlWrite(e, request(0x22, kSetCur, kSamplingFrequencySelector, kUacInEndpoint, 3), k48k);
        waitMs(e, 1);
        controlWrite(e, request(0x22, kSetCur, kSamplingFrequencySelector, kUacOutEndpoint, 3), k48k);
        waitMs(e, 1);
        static const uint8_t kMin[2] = { 0x00, 0xC4 };
        static const uint8_t kMax[2] = { 0x00, 0x00 };
        static const uint8_t kCurrent[2] = { 0x00, 0xF4 };
        controlRead(e, request(0xA1, kGetMin1, kVolumeSelector, speakerFu, 2), kMin, 2);
        waitMs(e, 1);
        controlRead(e, request(0xA1, kGetMax1, kVolumeSelector, speakerFu, 2), kMax, 2);
        waitMs(e, 1);
        // The current value 0xF400 is -3072 in 1/256 dB, or -12 dB, before the host sets -6 dB
        // below.
        controlRead(e, request(0xA1, kGetCur1, kVolumeSelector, speakerFu, 2), kCurrent, 2);
        waitMs(e, 1);
    }
    controlWrite(e, request(0x21, kSetCur, kVolumeSelector, speakerFu, 2), kVolumeMinus6);
    waitMs(e, 1);
    controlWrite(e, request(0x21, kSetCur, kMuteSelector, micFu, 1), kUnmute);
    waitMs(e, 1);
    // Both streams start.
    controlNoData(e, request(0x01, 11, 1, 1, 0));
    // Alternate setting 1 is what gives the interface its isochronous endpoint, so the stream may
    // start only after the SET_INTERFACE queued just before.
    queueAction(e, action(kActStartStream, kUacInEndpoint));
    waitMs(e, 1);
    controlNoData(e, request(0x01, 11, 1, 2, 0));
    queueAction(e, action(kActStartStream, kUacOutEndpoint));
    queueAction(e, action(kActSteady, 0));
}

void ClassPlan::uacRound(TrafficEngine& e)
{
    // A user muting and unmuting the speaker, and the microphone stream stopping and starting
    // again (an application closing and opening the recording device).
    waitMs(e, 100 + e.rng().below(100));
    static const uint8_t kMute[1] = { 0x01 };
    static const uint8_t kUnmute[1] = { 0x00 };
    const uint16_t speakerFu = kUacSpeakerFeatureUnit << 8;
    // Odd rounds mute and stop, even rounds unmute and start again.
    const bool stop = (m_round & 1) != 0;
    controlWrite(e, request(0x21, kSetCur, kMuteSelector, speakerFu, 1), stop ? kMute : kUnmute);
    waitMs(e, 1);
    controlNoData(e, request(0x01, 11, stop ? 0 : 1, 1, 0));
    queueAction(e, action(stop ? kActStopStream : kActStartStream, kUacInEndpoint));
}

// ---- hub ------------------------------------------------------------------------------------

void ClassPlan::hubDriver(TrafficEngine& e)
{
    const bool hs = m_speed == Speed::High;
    // Both hub configurations are 25 bytes long, so one size serves either speed.
    enumerate(e, hs ? kHubDeviceHs : kHubDeviceFs, hs ? kHubConfigurationHs : kHubConfigurationFs,
        sizeof kHubConfigurationHs, hs ? kHubQualifier : nullptr);
    // The host asks for 71 bytes and the device has 9; the short packet ends the data stage.
    controlRead(e, request(0xA0, 6, 0x2900, 0, 0x47), kHubClassDescriptor, sizeof kHubClassDescriptor);
    waitMs(e, 1);
    static const uint8_t kHubStatusGood[4] = { 0, 0, 0, 0 };
    controlRead(e, request(0xA0, kHubGetStatus, 0, 0, 4), kHubStatusGood, 4);
    waitMs(e, 1);
    for (uint16_t port = 1; port <= kHubPortCount; ++port) {
        controlNoData(e, request(0x23, kHubSetFeature, kPortPower, port, 0));
        waitMs(e, 1);
    }
    // The hub's class descriptor gives 0x32 units of 2 ms from power-on to power-good, which is
    // these 100 ms.
    waitMs(e, 100);
    // Ports 1 and 3 start out occupied, so m_portsConnected is 0x0A when the rounds begin.
    hubPortChange(e, 1, true);
    hubPortChange(e, 3, true);
    // Only the high-speed hub has a transaction translator.
    if (hs)
        hubTtRequests(e);
    queueAction(e, action(kActSteady, 0));
}

// The port must be 1 to 7 to fit the one-byte bitmap without meaning the hub itself. The caller
// passes the opposite of the port's present state, as hubRound works out from m_portsConnected.
void ClassPlan::hubPortChange(TrafficEngine& e, uint8_t port, bool connect)
{
    // The status-change bitmap names the port; the host reads its status, acknowledges the
    // change and, for a new device, resets the port and acknowledges the reset.
    const uint8_t bitmap = static_cast<uint8_t>(1u << port);
    endpointData(e, kHubEndpoint, &bitmap, 1);
    // Bit 8 is port power and bit 0 a connected device. The reply carries this word low byte
    // first, then the change word 0x0001 for the connection.
    const uint16_t connection = connect ? 0x0101 : 0x0100;
    const uint8_t status[4] = { static_cast<uint8_t>(connection), static_cast<uint8_t>(connection >> 8), 0x01, 0x00 };
    controlRead(e, request(0xA3, kHubGetStatus, 0, port, 4), status, 4);
    waitMs(e, 1);
    controlNoData(e, request(0x23, kHubClearFeature, kCPortConnection, port, 0));
    waitMs(e, 1);
    if (connect) {
        controlNoData(e, request(0x23, kHubSetFeature, kPortReset, port, 0));
        waitMs(e, 10);
        endpointData(e, kHubEndpoint, &bitmap, 1);
        // Power, enabled and connected make 0x0103; bit 10 adds a high-speed device. At high speed
        // the word is 0x0503, and the reply reads 03 05 10 00, where 0x10 is the finished reset
        // that the host clears next.
        const uint16_t enabled = static_cast<uint16_t>(0x0103 | (m_speed == Speed::High ? 0x0400 : 0));
        const uint8_t afterReset[4] = { static_cast<uint8_t>(enabled), static_cast<uint8_t>(enabled >> 8), 0x10, 0x00 };
        controlRead(e, request(0xA3, kHubGetStatus, 0, port, 4), afterReset, 4);
        waitMs(e, 1);
        controlNoData(e, request(0x23, kHubClearFeature, kCPortReset, port, 0));
        waitMs(e, 1);
        m_portsConnected = static_cast<uint8_t>(m_portsConnected | bitmap);
    } else {
        m_portsConnected = static_cast<uint8_t>(m_portsConnected & ~bitmap);
    }
}

void ClassPlan::hubTtRequests(TrafficEngine& e)
{
    // A split interrupt IN of address 2 endpoint 1 went wrong: the host clears it from the TT,
    // reads the TT's state, stops and resets the TT (single TT: its port is 1).
    constexpr uint16_t kClearWhat = 0x8000 | (3u << 11) | (2u << 4) | 1u;
    // Bit 15 is the IN direction, bits 11 and 12 the endpoint type (3, interrupt), bits 4 to 10
    // the device address and bits 0 to 3 the endpoint: 0x8000 + 0x1800 + 0x20 + 1 = 0x9821.
    controlNoData(e, request(0x23, 0x08, kClearWhat, 1, 0));
    waitMs(e, 1);
    static const uint8_t kTtState[4] = { 0x00, 0x00, 0x00, 0x00 };
    controlRead(e, request(0xA3, 0x0A, 0, 1, 4), kTtState, 4);
    waitMs(e, 1);
    controlNoData(e, request(0x23, 0x0B, 0, 1, 0));
    waitMs(e, 1);
    controlNoData(e, request(0x23, 0x09, 0, 1, 0));
    waitMs(e, 1);
}

void ClassPlan::hubRound(TrafficEngine& e)
{
    waitMs(e, 20 + e.rng().below(200));
    // One round in ten is an over-current and one in ten goes to the translator; at full speed
    // that second share falls through to a port change like the rest.
    const uint32_t pick = e.rng().below(10);
    if (pick == 0) {
        // Over-current on the hub: bit 0 of the bitmap, the hub's own status, its change cleared.
        const uint8_t bitmap = 0x01;
        endpointData(e, kHubEndpoint, &bitmap, 1);
        static const uint8_t kOverCurrent[4] = { 0x02, 0x00, 0x02, 0x00 };
        // The first word is the hub's status and the second its changes; bit 1 in each is
        // over-current.
        controlRead(e, request(0xA0, kHubGetStatus, 0, 0, 4), kOverCurrent, 4);
        waitMs(e, 1);
        controlNoData(e, request(0x20, kHubClearFeature, kCHubOverCurrent, 0, 0));
        return;
    }
    if (pick == 1 && m_speed == Speed::High) {
        hubTtRequests(e);
        return;
    }
    const uint8_t port = static_cast<uint8_t>(1 + e.rng().below(kHubPortCount));
    // A clear bit means an empty port, so the device is plugged in; a set bit means it is pulled.
    // With 0x0A, picking port 3 disconnects it and leaves 0x02.
    hubPortChange(e, port, (m_portsConnected & (1u << port)) == 0);
}

// ---- DFU ------------------------------------------------------------------------------------

void ClassPlan::dfuStatus(TrafficEngine& e, uint8_t status, uint32_t pollMs, uint8_t state)
{
    // The poll time is three bytes, low byte first, followed by the state and a string index of 0.
    const uint8_t reply[6] = { status, static_cast<uint8_t>(pollMs), static_cast<uint8_t>(pollMs >> 8),
        static_cast<uint8_t>(pollMs >> 16), state, 0 };
    controlRead(e, request(0xA1, kDfuGetStatus, 0, 0, 6), reply, 6);
    // The wait outlasts the poll time just announced, so the host's next request does not come too
    // early: 5 ms asked gives 6 ms.
    waitMs(e, 1 + pollMs);
}

void ClassPlan::dfuDriver(TrafficEngine& e)
{
    const uint8_t* qualifier = m_speed == Speed::High ? kStorageQualifier : nullptr;
    enumerate(e, kDfuRuntimeDevice, kDfuRuntimeConfiguration, sizeof kDfuRuntimeConfiguration, qualifier);
    // Run-time mode: detach, then the host resets the bus within the timeout.
    controlNoData(e, request(0x21, kDfuDetach, kDfuDetachTimeoutMs, 0, 0));
    waitMs(e, 5);
    Step reset;
    reset.kind = StepKind::Reset;
    // The reset lasts 10 ms, expressed in the engine's frames.
    reset.param = 10 * e.framesPerMs();
    e.queue(reset);
    // The reset takes the device's address away, so the DFU descriptors are read by a complete
    // second enumeration, starting again at address 0.
    enumerate(e, kDfuModeDevice, kDfuModeConfiguration, sizeof kDfuModeConfiguration, qualifier);
    dfuStatus(e, 0, 0, kDfuIdle);
    queueAction(e, action(kActSteady, 0));
}

void ClassPlan::dfuRound(TrafficEngine& e)
{
    // Each data step gets its own copy of the bytes, so this one buffer can be refilled while
    // earlier steps still wait.
    uint8_t block[kDfuTransferSize];
    // A download of kDfuBlocks blocks, each followed by the status polls of its programming,
    // the zero-length block that ends it and the manifestation.
    for (uint16_t n = 0; n < kDfuBlocks; ++n) {
        for (int i = 0; i < kDfuTransferSize; ++i)
            block[i] = static_cast<uint8_t>(e.rng().next());
        // wValue is the block number, counted from 0; the two polls after it show the device busy
        // for 5 ms and then ready for the next block.
        controlWrite(e, request(0x21, kDfuDnload, n, 0, kDfuTransferSize), block);
        dfuStatus(e, 0, 5, kDfuDnBusy);
        dfuStatus(e, 0, 0, kDfuDnloadIdle);
    }
    // The empty block takes the number after the last one and ends the download.
    controlNoData(e, request(0x21, kDfuDnload, kDfuBlocks, 0, 0));
    dfuStatus(e, 0, 10, kDfuManifestSync);
    dfuStatus(e, 0, 0, kDfuIdle);
    // A write that fails: the error is read, cleared and the state checked.
    for (int i = 0; i < kDfuTransferSize; ++i)
        block[i] = static_cast<uint8_t>(e.rng().next());
    controlWrite(e, request(0x21, kDfuDnload, 0, 0, kDfuTransferSize), block);
    dfuStatus(e, kDfuErrWrite, 0, kDfuError);
    // The device stays in its error state until the status is cleared, so this must come before
    // the state is checked and the upload begins.
    controlNoData(e, request(0x21, kDfuClrStatus, 0, 0, 0));
    waitMs(e, 1);
    const uint8_t idle = kDfuIdle;
    controlRead(e, request(0xA1, kDfuGetState, 0, 0, 1), &idle, 1);
    waitMs(e, 1);
    // An upload: full blocks, then a short one that ends it; then the host aborts to idle.
    for (uint16_t n = 0; n < 2; ++n) {
        for (int i = 0; i < kDfuTransferSize; ++i)
            block[i] = static_cast<uint8_t>(e.rng().next());
        controlRead(e, request(0xA1, kDfuUpload, n, 0, kDfuTransferSize), block, kDfuTransferSize);
        waitMs(e, 1);
    }
    // The request still asks for a full block; kDfuLastUploadBytes has to be below
    // kDfuTransferSize for the shorter answer to mark the end.
    controlRead(e, request(0xA1, kDfuUpload, 2, 0, kDfuTransferSize), block, kDfuLastUploadBytes);
    waitMs(e, 1);
    const uint8_t uploadIdle = kDfuUploadIdle;
    controlRead(e, request(0xA1, kDfuGetState, 0, 0, 1), &uploadIdle, 1);
    waitMs(e, 1);
    controlNoData(e, request(0x21, kDfuAbort, 0, 0, 0));
    waitMs(e, 50 + e.rng().below(50));
}

// ---- engine callbacks -----------------------------------------------------------------------

void ClassPlan::onIdle(TrafficEngine& e)
{
    // Set before anything is queued, so the reset and the driver are queued exactly once.
    if (!m_started) {
        m_started = true;
        waitMs(e, 3);
        Step reset;
        reset.kind = StepKind::Reset;
        reset.param = 10 * e.framesPerMs();
        e.queue(reset);
        switch (m_scenario) {
        case Scenario::Cdc:
            cdcDriver(e);
            break;
        case Scenario::Uac:
            uacDriver(e);
            break;
        case Scenario::Hub:
            hubDriver(e);
            break;
        // Dfu has no case of its own here or in the switch for rounds; any scenario not named
        // above runs as DFU.
        default:
            dfuDriver(e);
            break;
        }
        return;
    }
    // An idle call that comes before the driver's last action has run adds nothing.
    if (!m_steady)
        return;
    ++m_round;
    switch (m_scenario) {
    case Scenario::Cdc:
        cdcRound(e);
        break;
    case Scenario::Uac:
        uacRound(e);
        break;
    case Scenario::Hub:
        hubRound(e);
        break;
    default:
        dfuRound(e);
        break;
    }
}

void ClassPlan::onAction(TrafficEngine& e, uint32_t id)
{
    const uint32_t arg = id & 0xFFFF;
    switch (id >> 16) {
    case kActResetToggles:
        e.resetToggles(static_cast<uint8_t>(arg));
        break;
    case kActSteady:
        m_steady = true;
        break;
    case kActStartStream: {
        PeriodicPipe pipe;
        // Bit 7 of the endpoint address selects the direction; the stop action must derive the
        // same kind, address and endpoint to find this pipe.
        pipe.kind = (arg & 0x80) ? PipeKind::IsochronousIn : PipeKind::IsochronousOut;
        pipe.route = Route { kClassDeviceAddress, static_cast<uint8_t>(arg & 0x0F), false, 0, 0 };
        // One packet every millisecond at either speed.
        pipe.intervalFrames = e.framesPerMs();
        e.addPipe(pipe);
        break;
    }
    case kActStopStream:
        e.removePipe((arg & 0x80) ? PipeKind::IsochronousIn : PipeKind::IsochronousOut, kClassDeviceAddress,
            static_cast<uint8_t>(arg & 0x0F));
        break;
    default:
        break;
    }
}

// Keep this in step with the switches in onIdle: a scenario accepted here without its own case
// would be driven as DFU.
bool is_class_scenario(Scenario scenario)
{
    return scenario == Scenario::Cdc || scenario == Scenario::Uac || scenario == Scenario::Hub
        || scenario == Scenario::Dfu;
}

std::unique_ptr<HostPlan> make_class_plan(Scenario scenario, Speed speed)
{
    return std::make_unique<ClassPlan>(scenario, speed);
}

} // namespace sim
