// SPDX-License-Identifier: BSD-3-Clause
// Host software of the simulated bus: enumeration, hub port bring-up, the mouse, storage and
// audio drivers, and each scenario's steady workload, queued as steps on the engine.
#include "sim/host_plan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sim/class_plan.h"
#include "sim/devices.h"
#include "sim/plan_steps.h"

namespace sim
{

namespace
{

    enum class DeviceKind { Mouse, Storage, Hub, Audio, Keyboard };

    struct SimDevice {
        DeviceKind kind = DeviceKind::Mouse;
        Route route; // endpoint 0 at the assigned address
        bool highSpeed = false;
        const uint8_t* device = nullptr; // 18 bytes
        const uint8_t* configuration = nullptr;
        int configurationLen = 0;
        const uint8_t* qualifier = nullptr; // 10 bytes; high-speed devices only
        const uint8_t* strings[3] = {};
        int stringLens[3] = {};
    };

    // A device with its descriptors and its three strings (manufacturer, product, serial number),
    // each a string descriptor whose first byte is its length.
    SimDevice sim_device(DeviceKind kind, bool highSpeed, const uint8_t* device, const uint8_t* configuration,
        int configurationLen, const uint8_t* qualifier, const std::array<const uint8_t*, 3>& strings)
    {
        SimDevice d;
        d.kind = kind;
        d.highSpeed = highSpeed;
        d.device = device;
        d.configuration = configuration;
        d.configurationLen = configurationLen;
        d.qualifier = qualifier;
        for (size_t i = 0; i < strings.size(); ++i) {
            d.strings[i] = strings[i];
            d.stringLens[i] = strings[i][0];
        }
        return d;
    }

    enum ActionKind : uint32_t {
        kActResetToggles = 1, // arg: address
        kActResetToggleIn = 2, // arg: address << 8 | endpoint
        kActStartMousePipe = 3,
        kActStartHubPipe = 4,
        kActSteady = 5,
        kActStartAudioPipes = 6,
        kActStartKeyboardPipe = 7,
    };

    constexpr uint32_t action(ActionKind kind, uint32_t arg)
    {
        return static_cast<uint32_t>(kind) << 16 | arg;
    }

    // SCSI operation codes the host uses.
    constexpr uint8_t kScsiTestUnitReady = 0x00;
    constexpr uint8_t kScsiRequestSense = 0x03;
    constexpr uint8_t kScsiInquiry = 0x12;
    constexpr uint8_t kScsiReadCapacity10 = 0x25;
    constexpr uint8_t kScsiRead10 = 0x28;
    constexpr uint8_t kScsiWrite10 = 0x2A;
    // ATA PASS-THROUGH(12), as disk utilities send it; the simulated device does not support it.
    constexpr uint8_t kScsiAtaPassThrough12 = 0xA1;
    // READ(10) and WRITE(10) move 1 to 64 blocks (up to 32 KiB), as a file system's read-ahead does.
    constexpr uint32_t kMaxBlocksPerCommand = 64;

    void putLe32(uint8_t* p, uint32_t v)
    {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }

    void putBe32(uint8_t* p, uint32_t v)
    {
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
    }

} // namespace

class ScenarioPlan : public HostPlan
{
public:
    ScenarioPlan(Scenario scenario, Speed speed);
    void onIdle(TrafficEngine& e) override;
    void onAction(TrafficEngine& e, uint32_t id) override;
    bool finished() const override { return m_finished; }

private:
    // Building blocks.
    int someNaks(TrafficEngine& e, uint32_t oneIn, uint32_t most) const;
    void waitFrames(TrafficEngine& e, uint32_t frames) const { queue_wait(e, frames); }
    void waitMs(TrafficEngine& e, uint32_t ms) const { waitFrames(e, ms * e.framesPerMs()); }
    void betweenRequests(TrafficEngine& e) const;
    void queueAction(TrafficEngine& e, uint32_t id) const { queue_action(e, id); }
    // A control read from dev, whose endpoint 0 takes bMaxPacketSize0-byte pieces.
    void controlRead(TrafficEngine& e, const SimDevice& dev, const Route& r, const Setup& s, const uint8_t* reply,
        int replyLen, int firstNaks, bool stall) const;
    void controlNoData(TrafficEngine& e, const Route& r, const Setup& s, int statusNaks, bool stall) const;
    void bulk(TrafficEngine& e, const Route& r, StepKind kind, const uint8_t* data, int len, int naks) const;

    // Sequences.
    void queueStartup(TrafficEngine& e);
    void enumerate(TrafficEngine& e, const SimDevice& dev);
    void hubSetup(TrafficEngine& e, uint8_t portMask);
    void hubPortUp(TrafficEngine& e, uint8_t port, const SimDevice& dev);
    void mouseDriver(TrafficEngine& e);
    void keyboardDriver(TrafficEngine& e);
    void storageDriver(TrafficEngine& e);
    void audioDriver(TrafficEngine& e);
    void scsi(TrafficEngine& e, const uint8_t* cdb, int cdbLen, bool in, uint32_t dataLen, const uint8_t* reply);
    void scsiUnsupported(TrafficEngine& e);
    void storageCommand(TrafficEngine& e);
    void mouseRequest(TrafficEngine& e);
    void stressRound(TrafficEngine& e);

    Scenario m_scenario;
    Speed m_speed;
    bool m_deterministic;
    bool m_started = false;
    bool m_steady = false;
    bool m_finished = false;
    bool m_hasHub = false;
    bool m_hasMouse = false;
    bool m_hasStorage = false;
    bool m_hasAudio = false;
    bool m_hasKeyboard = false;
    SimDevice m_keyboard;
    SimDevice m_hub;
    SimDevice m_mouse;
    SimDevice m_storage;
    SimDevice m_audio;
    uint32_t m_tag = 1;
    uint8_t m_block[kStorageBlockSize * kMaxBlocksPerCommand]; // data of one READ(10) or WRITE(10)
};

ScenarioPlan::ScenarioPlan(Scenario scenario, Speed speed)
    : m_scenario(scenario)
    , m_speed(speed)
    , m_deterministic(scenario == Scenario::Enum)
{
    const bool hs = speed == Speed::High;
    m_hub = sim_device(DeviceKind::Hub, hs, hs ? kHubDeviceHs : kHubDeviceFs,
        hs ? kHubConfigurationHs : kHubConfigurationFs, sizeof kHubConfigurationHs, hs ? kHubQualifier : nullptr,
        { kHubManufacturer.data(), kHubProduct.data(), kHubSerial.data() });
    m_mouse = sim_device(DeviceKind::Mouse, false, kMouseDevice, kMouseConfiguration, sizeof kMouseConfiguration,
        nullptr, { kMouseManufacturer.data(), kMouseProduct.data(), kMouseSerial.data() });
    m_storage
        = sim_device(DeviceKind::Storage, hs, kStorageDevice, hs ? kStorageConfigurationHs : kStorageConfigurationFs,
            sizeof kStorageConfigurationFs, hs ? kStorageQualifier : nullptr,
            { kStorageManufacturer.data(), kStorageProduct.data(), kStorageSerial.data() });
    m_audio = sim_device(DeviceKind::Audio, hs, kAudioDevice, hs ? kAudioConfigurationHs : kAudioConfigurationFs,
        sizeof kAudioConfigurationFs, hs ? kAudioQualifier : nullptr,
        { kAudioManufacturer.data(), kAudioProduct.data(), kAudioSerial.data() });
    m_keyboard = sim_device(DeviceKind::Keyboard, false, kKeyboardDevice, kKeyboardConfiguration,
        sizeof kKeyboardConfiguration, nullptr,
        { kKeyboardManufacturer.data(), kKeyboardProduct.data(), kKeyboardSerial.data() });
    m_keyboard.route = Route { kDirectAddress, 0, false, 0, 0 };

    // Who is on the cable (see sim/devices.h).
    const bool withHub = speed != Speed::Low
        && (scenario == Scenario::Mixed || scenario == Scenario::Noise || scenario == Scenario::Stress
            || scenario == Scenario::Audio || (scenario == Scenario::Mouse && hs));
    m_hasHub = withHub;
    m_hasKeyboard = scenario == Scenario::Keyboard;
    m_hasMouse = scenario != Scenario::Storage && !m_hasKeyboard && !(scenario == Scenario::Enum && hs);
    m_hasStorage = speed != Speed::Low
        && (scenario == Scenario::Storage || (scenario == Scenario::Enum && hs)
            || (withHub && scenario != Scenario::Mouse));
    m_hasAudio = withHub && scenario == Scenario::Audio;
    // At the bus's own speed behind the hub: no transaction translator in between.
    m_audio.route = Route { kAudioAddressBehindHub, 0, false, 0, 0 };
    if (withHub) {
        m_hub.route = Route { kHubAddress, 0, false, 0, 0 };
        m_mouse.route = Route { kMouseAddressBehindHub, 0, hs, kHubAddress, kMousePort };
        m_storage.route = Route { kStorageAddressBehindHub, 0, false, 0, 0 };
    } else {
        m_mouse.route = Route { kDirectAddress, 0, false, 0, 0 };
        m_storage.route = Route { kDirectAddress, 0, false, 0, 0 };
    }
}

int ScenarioPlan::someNaks(TrafficEngine& e, uint32_t oneIn, uint32_t most) const
{
    if (m_deterministic || !e.rng().oneIn(oneIn))
        return 0;
    return 1 + static_cast<int>(e.rng().below(most));
}

void ScenarioPlan::betweenRequests(TrafficEngine& e) const
{
    // At least one millisecond between two requests, as a driver stack leaves them.
    const uint32_t extra = m_deterministic ? 0 : e.rng().below(e.framesPerMs() * 2);
    waitFrames(e, e.framesPerMs() + extra);
}

void ScenarioPlan::controlRead(TrafficEngine& e, const SimDevice& dev, const Route& r, const Setup& s,
    const uint8_t* reply, int replyLen, int firstNaks, bool stall) const
{
    queue_setup(e, r, s);
    const int wLength = setup_length(s);
    if (stall) {
        // The first IN of the data stage is STALLed: an empty DATA1 step, like a status stage.
        queue_status(e, r, StepKind::In, firstNaks, true);
        return;
    }
    // The device sends what it has, at most what was asked, in max-packet pieces; a short
    // piece (a zero-length one if need be) tells the host that the stage is over.
    const int mps = dev.device[7];
    const int total = std::min(replyLen, wLength);
    int offset = 0;
    bool data1 = true;
    bool more = true;
    while (more) {
        const int n = std::min(mps, total - offset);
        Step in;
        in.kind = StepKind::In;
        in.route = r;
        in.toggle = data1 ? Toggle::Data1 : Toggle::Data0;
        in.len = static_cast<uint16_t>(n);
        std::memcpy(in.data, reply + offset, static_cast<size_t>(n));
        in.naks = static_cast<uint16_t>(offset == 0 ? firstNaks : someNaks(e, 6, 2));
        e.queue(in);
        offset += n;
        data1 = !data1;
        more = n == mps && offset < wLength;
    }
    queue_status(e, r, StepKind::Out, 0);
}

void ScenarioPlan::controlNoData(TrafficEngine& e, const Route& r, const Setup& s, int statusNaks, bool stall) const
{
    queue_setup(e, r, s);
    queue_status(e, r, StepKind::In, statusNaks, stall);
}

void ScenarioPlan::bulk(TrafficEngine& e, const Route& r, StepKind kind, const uint8_t* data, int len, int naks) const
{
    const int mps = m_speed == Speed::High ? 512 : 64;
    queue_endpoint_data(
        e, r, kind, data, len, mps, [&](int offset) { return offset == 0 ? naks : someNaks(e, 16, 1); },
        [&] { return kind == StepKind::Out && m_speed == Speed::High && e.rng().oneIn(4); });
}

// ---- sequences ------------------------------------------------------------------------------

void ScenarioPlan::queueStartup(TrafficEngine& e)
{
    waitMs(e, 3);
    Step reset;
    reset.kind = StepKind::Reset;
    reset.param = 10 * e.framesPerMs();
    e.queue(reset);

    if (m_hasHub) {
        enumerate(e, m_hub);
        uint8_t mask = 0;
        if (m_hasMouse)
            mask |= 1u << kMousePort;
        if (m_hasStorage)
            mask |= 1u << kStoragePort;
        if (m_hasAudio)
            mask |= 1u << kAudioPort;
        hubSetup(e, mask);
        if (m_hasMouse) {
            hubPortUp(e, kMousePort, m_mouse);
            mouseDriver(e);
        }
        if (m_hasStorage) {
            hubPortUp(e, kStoragePort, m_storage);
            storageDriver(e);
        }
        if (m_hasAudio) {
            hubPortUp(e, kAudioPort, m_audio);
            audioDriver(e);
        }
        queueAction(e, action(kActStartHubPipe, 0));
    } else if (m_hasKeyboard) {
        enumerate(e, m_keyboard);
        keyboardDriver(e);
    } else if (m_hasMouse) {
        enumerate(e, m_mouse);
        if (!m_deterministic)
            mouseDriver(e);
    } else if (m_hasStorage) {
        enumerate(e, m_storage);
        if (!m_deterministic)
            storageDriver(e);
    }
    queueAction(e, action(kActSteady, 0));
}

void ScenarioPlan::enumerate(TrafficEngine& e, const SimDevice& dev)
{
    Route r0 = dev.route;
    r0.addr = 0;
    const Route& r = dev.route;
    const uint8_t addr = r.addr;

    controlRead(e, dev, r0, request(0x80, 6, 0x0100, 0, 64), dev.device, 18, someNaks(e, 4, 3), false);
    betweenRequests(e);
    controlNoData(e, r0, request(0x00, 5, addr, 0, 0), m_deterministic ? 1 : someNaks(e, 2, 2), false);
    waitMs(e, 2);
    controlRead(e, dev, r, request(0x80, 6, 0x0100, 0, 18), dev.device, 18, someNaks(e, 4, 3), false);
    betweenRequests(e);
    controlRead(e, dev, r, request(0x80, 6, 0x0600, 0, 10), dev.qualifier, dev.qualifier ? 10 : 0, someNaks(e, 4, 2),
        dev.qualifier == nullptr);
    betweenRequests(e);
    controlRead(
        e, dev, r, request(0x80, 6, 0x0200, 0, 9), dev.configuration, dev.configurationLen, someNaks(e, 4, 3), false);
    betweenRequests(e);
    const uint16_t total = static_cast<uint16_t>(dev.configuration[2] | dev.configuration[3] << 8);
    controlRead(e, dev, r, request(0x80, 6, 0x0200, 0, total), dev.configuration, dev.configurationLen,
        someNaks(e, 4, 3), false);
    betweenRequests(e);
    for (int index = 0; index <= 3; ++index) {
        const uint8_t* desc = index == 0 ? kLanguageIds : dev.strings[index - 1];
        const int len = index == 0 ? static_cast<int>(sizeof kLanguageIds) : dev.stringLens[index - 1];
        const uint16_t langId = index == 0 ? 0 : kLangIdEnglishUs;
        const uint16_t value = static_cast<uint16_t>(0x0300 | index);
        controlRead(
            e, dev, r, request(0x80, 6, value, langId, 2), desc, len, m_deterministic ? 1 : someNaks(e, 3, 3), false);
        betweenRequests(e);
        controlRead(e, dev, r, request(0x80, 6, value, langId, static_cast<uint16_t>(len)), desc, len,
            m_deterministic ? 1 : someNaks(e, 3, 3), false);
        betweenRequests(e);
    }
    controlNoData(e, r, request(0x00, 9, 1, 0, 0), someNaks(e, 4, 2), false);
    queueAction(e, action(kActResetToggles, addr));
    betweenRequests(e);
}

void ScenarioPlan::hubSetup(TrafficEngine& e, uint8_t portMask)
{
    const Route& r = m_hub.route;
    controlRead(e, m_hub, r, request(0xA0, 6, 0x2900, 0, 0x47), kHubClassDescriptor, sizeof kHubClassDescriptor,
        someNaks(e, 4, 2), false);
    betweenRequests(e);
    for (uint16_t port = 1; port <= kHubPortCount; ++port) {
        controlNoData(e, r, request(0x23, 3, 8 /* PORT_POWER */, port, 0), someNaks(e, 4, 2), false);
        betweenRequests(e);
    }
    // bPwrOn2PwrGood: 50 units of 2 ms.
    waitMs(e, 100);
    const Route status { kHubAddress, kHubEndpoint & 0x0F, false, 0, 0 };
    bulk(e, status, StepKind::In, &portMask, 1, someNaks(e, 2, 3));
}

void ScenarioPlan::hubPortUp(TrafficEngine& e, uint8_t port, const SimDevice& dev)
{
    const Route& r = m_hub.route;
    const Route statusEp { kHubAddress, kHubEndpoint & 0x0F, false, 0, 0 };
    // wPortStatus: connection, power, and the high-speed bit for a high-speed device.
    const uint16_t connected = static_cast<uint16_t>(0x0101 | (dev.highSpeed ? 0x0400 : 0));
    const uint8_t statusConnected[4]
        = { static_cast<uint8_t>(connected), static_cast<uint8_t>(connected >> 8), 0x01, 0x00 };
    const uint16_t enabled = static_cast<uint16_t>(connected | 0x0002);
    const uint8_t statusReset[4] = { static_cast<uint8_t>(enabled), static_cast<uint8_t>(enabled >> 8), 0x10, 0x00 };
    const uint8_t change = static_cast<uint8_t>(1u << port);

    controlRead(e, m_hub, r, request(0xA3, 0, 0, port, 4), statusConnected, 4, someNaks(e, 4, 2), false);
    betweenRequests(e);
    controlNoData(e, r, request(0x23, 1, 16 /* C_PORT_CONNECTION */, port, 0), someNaks(e, 4, 2), false);
    betweenRequests(e);
    controlNoData(e, r, request(0x23, 3, 4 /* PORT_RESET */, port, 0), someNaks(e, 4, 2), false);
    waitMs(e, 10);
    bulk(e, statusEp, StepKind::In, &change, 1, someNaks(e, 2, 3));
    betweenRequests(e);
    controlRead(e, m_hub, r, request(0xA3, 0, 0, port, 4), statusReset, 4, someNaks(e, 4, 2), false);
    betweenRequests(e);
    controlNoData(e, r, request(0x23, 1, 20 /* C_PORT_RESET */, port, 0), someNaks(e, 4, 2), false);
    // Reset recovery before the device must answer at address 0.
    waitMs(e, 10);
    enumerate(e, dev);
}

void ScenarioPlan::mouseDriver(TrafficEngine& e)
{
    const Route& r = m_mouse.route;
    // SET_IDLE: many mice do not implement it and STALL.
    controlNoData(e, r, request(0x21, 0x0A, 0, 0, 0), someNaks(e, 4, 2), true);
    betweenRequests(e);
    controlRead(e, m_mouse, r, request(0x81, 6, 0x2200, 0, sizeof kMouseReportDescriptor), kMouseReportDescriptor,
        sizeof kMouseReportDescriptor, someNaks(e, 4, 3), false);
    betweenRequests(e);
    queueAction(e, action(kActStartMousePipe, 0));
}

void ScenarioPlan::keyboardDriver(TrafficEngine& e)
{
    const Route& r = m_keyboard.route;
    controlNoData(e, r, request(0x21, 0x0A, 0, 0, 0), someNaks(e, 4, 2), false);
    betweenRequests(e);
    controlRead(e, m_keyboard, r, request(0x81, 6, 0x2200, 0, sizeof kKeyboardReportDescriptor),
        kKeyboardReportDescriptor, sizeof kKeyboardReportDescriptor, someNaks(e, 4, 3), false);
    betweenRequests(e);
    // SET_PROTOCOL(report): the reports follow the report descriptor.
    controlNoData(e, r, request(0x21, 0x0B, 1, 0, 0), someNaks(e, 4, 2), false);
    betweenRequests(e);
    queueAction(e, action(kActStartKeyboardPipe, 0));
}

void ScenarioPlan::audioDriver(TrafficEngine& e)
{
    const Route& r = m_audio.route;
    // SET_INTERFACE: alternate setting 1 of the microphone's and the speaker's interfaces.
    controlNoData(e, r, request(0x01, 11, 1, 1, 0), someNaks(e, 4, 2), false);
    betweenRequests(e);
    controlNoData(e, r, request(0x01, 11, 1, 2, 0), someNaks(e, 4, 2), false);
    betweenRequests(e);
    queueAction(e, action(kActStartAudioPipes, 0));
}

void ScenarioPlan::storageDriver(TrafficEngine& e)
{
    const Route& r = m_storage.route;
    controlRead(
        e, m_storage, r, request(0xA1, 0xFE /* GET_MAX_LUN */, 0, 0, 1), &kStorageMaxLun, 1, someNaks(e, 4, 2), false);
    betweenRequests(e);

    static const uint8_t kInquiry[36] = { 0x00, 0x80, 0x04, 0x02, 0x1F, 0x00, 0x00, 0x00, 'Q', 'u', 'i', 'l', 'l', 'o',
        'n', ' ', 'F', 'l', 'a', 's', 'h', ' ', 'D', 'i', 's', 'k', ' ', ' ', ' ', ' ', ' ', ' ', '1', '.', '0', '0' };
    const uint8_t inquiry[6] = { kScsiInquiry, 0, 0, 0, sizeof kInquiry, 0 };
    scsi(e, inquiry, 6, true, sizeof kInquiry, kInquiry);
    const uint8_t tur[6] = { kScsiTestUnitReady, 0, 0, 0, 0, 0 };
    scsi(e, tur, 6, false, 0, nullptr);
    uint8_t capacity[8];
    putBe32(capacity, kStorageBlockCount - 1);
    putBe32(capacity + 4, kStorageBlockSize);
    const uint8_t readCapacity[10] = { kScsiReadCapacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    scsi(e, readCapacity, 10, true, sizeof capacity, capacity);
    // The partition table.
    const uint8_t read0[10] = { kScsiRead10, 0, 0, 0, 0, 0, 0, 0, 1, 0 };
    std::memset(m_block, 0, kStorageBlockSize);
    m_block[510] = 0x55;
    m_block[511] = 0xAA;
    scsi(e, read0, 10, true, kStorageBlockSize, m_block);
}

void ScenarioPlan::scsi(
    TrafficEngine& e, const uint8_t* cdb, int cdbLen, bool in, uint32_t dataLen, const uint8_t* reply)
{
    const Route outEp { m_storage.route.addr, kStorageOutEndpoint & 0x0F, false, 0, 0 };
    const Route inEp { m_storage.route.addr, kStorageInEndpoint & 0x0F, false, 0, 0 };
    const uint32_t tag = m_tag++;
    uint8_t cbw[31] = { 'U', 'S', 'B', 'C' };
    putLe32(cbw + 4, tag);
    putLe32(cbw + 8, dataLen);
    cbw[12] = in ? 0x80 : 0x00;
    cbw[13] = 0; // LUN
    cbw[14] = static_cast<uint8_t>(cdbLen);
    std::memcpy(cbw + 15, cdb, static_cast<size_t>(cdbLen));
    bulk(e, outEp, StepKind::Out, cbw, sizeof cbw, someNaks(e, 10, 2));
    if (dataLen > 0)
        bulk(e, in ? inEp : outEp, in ? StepKind::In : StepKind::Out, reply, static_cast<int>(dataLen),
            someNaks(e, 2, 6));
    uint8_t csw[13] = { 'U', 'S', 'B', 'S' };
    putLe32(csw + 4, tag);
    bulk(e, inEp, StepKind::In, csw, sizeof csw, someNaks(e, 2, 4));
}

void ScenarioPlan::scsiUnsupported(TrafficEngine& e)
{
    // The device refuses the command by stalling its data stage; the host clears the halt,
    // collects the failed status and asks for the sense data.
    const Route outEp { m_storage.route.addr, kStorageOutEndpoint & 0x0F, false, 0, 0 };
    const Route inEp { m_storage.route.addr, kStorageInEndpoint & 0x0F, false, 0, 0 };
    const uint32_t tag = m_tag++;
    const uint32_t dataLen = 512;
    uint8_t cbw[31] = { 'U', 'S', 'B', 'C' };
    putLe32(cbw + 4, tag);
    putLe32(cbw + 8, dataLen);
    cbw[12] = 0x80;
    cbw[14] = 12;
    const uint8_t cdb[12] = { kScsiAtaPassThrough12, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0 };
    std::memcpy(cbw + 15, cdb, sizeof cdb);
    bulk(e, outEp, StepKind::Out, cbw, sizeof cbw, someNaks(e, 10, 2));
    Step stall;
    stall.kind = StepKind::In;
    stall.route = inEp;
    stall.toggle = Toggle::Endpoint;
    stall.stall = true;
    stall.endsTransfer = true;
    stall.naks = static_cast<uint16_t>(someNaks(e, 2, 3));
    e.queue(stall);
    controlNoData(
        e, m_storage.route, request(0x02, 1, 0 /* ENDPOINT_HALT */, kStorageInEndpoint, 0), someNaks(e, 4, 2), false);
    queueAction(
        e, action(kActResetToggleIn, static_cast<uint32_t>(m_storage.route.addr) << 8 | (kStorageInEndpoint & 0x0F)));
    uint8_t csw[13] = { 'U', 'S', 'B', 'S' };
    putLe32(csw + 4, tag);
    putLe32(csw + 8, dataLen);
    csw[12] = 1; // command failed
    bulk(e, inEp, StepKind::In, csw, sizeof csw, someNaks(e, 2, 4));
    static const uint8_t kSense[18] = { 0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0 };
    const uint8_t requestSense[6] = { kScsiRequestSense, 0, 0, 0, sizeof kSense, 0 };
    scsi(e, requestSense, 6, true, sizeof kSense, kSense);
}

void ScenarioPlan::storageCommand(TrafficEngine& e)
{
    const uint32_t pick = e.rng().below(100);
    if (pick < 1) {
        scsiUnsupported(e);
        return;
    }
    if (pick < 11) {
        const uint8_t tur[6] = { kScsiTestUnitReady, 0, 0, 0, 0, 0 };
        scsi(e, tur, 6, false, 0, nullptr);
        return;
    }
    const bool write = pick >= 71;
    const uint32_t blocks = 1 + e.rng().below(kMaxBlocksPerCommand);
    const uint32_t lba = e.rng().below(kStorageBlockCount - kMaxBlocksPerCommand);
    const uint32_t bytes = blocks * kStorageBlockSize;
    for (uint32_t i = 0; i < bytes; i += 8) {
        const uint64_t v = e.rng().next();
        std::memcpy(m_block + i, &v, 8);
    }
    uint8_t cdb[10] = { write ? kScsiWrite10 : kScsiRead10, 0 };
    putBe32(cdb + 2, lba);
    cdb[7] = static_cast<uint8_t>(blocks >> 8);
    cdb[8] = static_cast<uint8_t>(blocks);
    scsi(e, cdb, 10, !write, bytes, m_block);
}

void ScenarioPlan::mouseRequest(TrafficEngine& e)
{
    const Route& r = m_mouse.route;
    if (e.rng().oneIn(3)) {
        // A device lister asking for a string the mouse does not have: STALL.
        controlRead(
            e, m_mouse, r, request(0x80, 6, 0x0304, kLangIdEnglishUs, 255), nullptr, 0, someNaks(e, 4, 2), true);
    } else {
        static const uint8_t kStatus[2] = { 0x00, 0x00 };
        controlRead(e, m_mouse, r, request(0x80, 0, 0, 0, 2), kStatus, 2, someNaks(e, 4, 2), false);
    }
}

void ScenarioPlan::stressRound(TrafficEngine& e)
{
    // Devices that keep the host waiting: long runs of NAKed INs and PINGs, the shortest
    // transactions a bus carries.
    if (m_hasStorage) {
        const Route outEp { m_storage.route.addr, kStorageOutEndpoint & 0x0F, false, 0, 0 };
        const Route inEp { m_storage.route.addr, kStorageInEndpoint & 0x0F, false, 0, 0 };
        const uint32_t tag = m_tag++;
        uint8_t cbw[31] = { 'U', 'S', 'B', 'C' };
        putLe32(cbw + 4, tag);
        cbw[14] = 6;
        bulk(e, outEp, StepKind::Out, cbw, sizeof cbw, 20 + static_cast<int>(e.rng().below(100)));
        uint8_t csw[13] = { 'U', 'S', 'B', 'S' };
        putLe32(csw + 4, tag);
        bulk(e, inEp, StepKind::In, csw, sizeof csw, 100 + static_cast<int>(e.rng().below(500)));
        return;
    }
    static const uint8_t kStatus[2] = { 0x00, 0x00 };
    controlRead(e, m_mouse, m_mouse.route, request(0x80, 0, 0, 0, 2), kStatus, 2,
        50 + static_cast<int>(e.rng().below(250)), false);
}

// ---- engine callbacks -------------------------------------------------------------------------

void ScenarioPlan::onIdle(TrafficEngine& e)
{
    if (!m_started) {
        m_started = true;
        queueStartup(e);
        return;
    }
    if (!m_steady || m_finished)
        return;
    switch (m_scenario) {
    case Scenario::Enum:
    case Scenario::Flood: // made by the generator itself, never planned
    case Scenario::Babble:
    case Scenario::Cdc: // class_plan.cpp's
    case Scenario::Uac:
    case Scenario::Hub:
    case Scenario::Dfu:
        m_finished = true;
        return;
    case Scenario::Stress:
        stressRound(e);
        return;
    case Scenario::Mouse:
        waitMs(e, 1000 + e.rng().below(4000));
        mouseRequest(e);
        return;
    case Scenario::Keyboard:
        // Only the interrupt pipe: the keyboard types.
        waitMs(e, 1000);
        return;
    case Scenario::Storage:
        waitMs(e, 1 + e.rng().below(20));
        storageCommand(e);
        return;
    case Scenario::Mixed:
    case Scenario::Noise:
    case Scenario::Audio:
        if (!m_hasStorage) {
            waitMs(e, 1000 + e.rng().below(4000));
            mouseRequest(e);
            return;
        }
        waitMs(e, 1 + e.rng().below(20));
        if (m_hasMouse && e.rng().oneIn(200))
            mouseRequest(e);
        else
            storageCommand(e);
        return;
    }
}

void ScenarioPlan::onAction(TrafficEngine& e, uint32_t id)
{
    const uint32_t arg = id & 0xFFFF;
    switch (id >> 16) {
    case kActResetToggles:
        e.resetToggles(static_cast<uint8_t>(arg));
        break;
    case kActResetToggleIn:
        e.resetToggle(static_cast<uint8_t>(arg >> 8), static_cast<uint8_t>(arg & 0xFF), true);
        break;
    case kActStartMousePipe: {
        PeriodicPipe pipe;
        pipe.kind = PipeKind::Mouse;
        pipe.route = m_mouse.route;
        pipe.route.ep = kMouseEndpoint & 0x0F;
        // bInterval counts full-speed frames; at high speed the hub's TT is polled in microframes.
        pipe.intervalFrames = kMouseIntervalFrames * e.framesPerMs();
        e.addPipe(pipe);
        break;
    }
    case kActStartKeyboardPipe: {
        PeriodicPipe pipe;
        pipe.kind = PipeKind::Keyboard;
        pipe.route = m_keyboard.route;
        pipe.route.ep = kKeyboardEndpoint & 0x0F;
        pipe.intervalFrames = kKeyboardIntervalFrames * e.framesPerMs();
        e.addPipe(pipe);
        break;
    }
    case kActStartHubPipe: {
        PeriodicPipe pipe;
        pipe.kind = PipeKind::Hub;
        pipe.route = Route { kHubAddress, kHubEndpoint & 0x0F, false, 0, 0 };
        // bInterval 12 at high speed: 2^11 microframes; 255 frames at full speed.
        pipe.intervalFrames = m_speed == Speed::High ? 2048 : 255;
        e.addPipe(pipe);
        break;
    }
    case kActStartAudioPipes:
        for (const PipeKind kind : { PipeKind::IsochronousIn, PipeKind::IsochronousOut }) {
            PeriodicPipe pipe;
            pipe.kind = kind;
            pipe.route = m_audio.route;
            pipe.route.ep = (kind == PipeKind::IsochronousIn ? kAudioInEndpoint : kAudioOutEndpoint) & 0x0F;
            // One packet a millisecond: every frame, or every eighth microframe.
            pipe.intervalFrames = e.framesPerMs();
            e.addPipe(pipe);
        }
        break;
    case kActSteady:
        m_steady = true;
        break;
    default:
        break;
    }
}

std::unique_ptr<HostPlan> make_host_plan(Scenario scenario, Speed speed)
{
    if (is_class_scenario(scenario))
        return make_class_plan(scenario, speed);
    return std::make_unique<ScenarioPlan>(scenario, speed);
}

} // namespace sim
