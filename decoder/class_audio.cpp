// SPDX-License-Identifier: BSD-3-Clause
// The audio class decoder, versions 1.0 and 2.0 (Device Class Definition for Audio Devices):
// the class requests of the control interface and of the streaming endpoints with their
// control selector, entity and channel and the values they carry (sampling frequency in Hz,
// mute, volume in dB), SET_INTERFACE of a streaming interface read as the start or stop of
// a stream with its format, and the isochronous packets with their byte and sample counts.
// What names a request (the type of each unit and terminal) and what a stream carries (the
// format of each alternate setting) is learned from the class-specific descriptors of the
// configuration; the descriptors' own tables are the descriptor walk's.
#include <array>
#include <cstdio>
#include <string>

#include "decoder/class_decoder.h"
#include "decoder/usb_ch9.h"

namespace
{

constexpr uint8_t kControlSubclass = 0x01;
constexpr uint8_t kVersion2Protocol = 0x20;
constexpr uint8_t kCsInterface = 0x24;
// Class-specific AC interface descriptor subtypes (1.0 table A-5, 2.0 table A-9) that name an
// entity; 1.0 has no clock entities and calls 7 a processing unit.
constexpr uint8_t kInputTerminal = 0x02;
constexpr uint8_t kOutputTerminal = 0x03;
constexpr uint8_t kMixerUnit = 0x04;
constexpr uint8_t kSelectorUnit = 0x05;
constexpr uint8_t kFeatureUnit = 0x06;
constexpr uint8_t kClockSource = 0x0A;
constexpr uint8_t kClockSelector = 0x0B;
constexpr uint8_t kLastEntitySubtype = 0x0D;
const char* const kEntityNames1[] = { nullptr, nullptr, "Input Terminal", "Output Terminal", "Mixer Unit",
    "Selector Unit", "Feature Unit", "Processing Unit", "Extension Unit" };
const char* const kEntityNames2[] = { nullptr, nullptr, "Input Terminal", "Output Terminal", "Mixer Unit",
    "Selector Unit", "Feature Unit", "Effect Unit", "Processing Unit", "Extension Unit", "Clock Source",
    "Clock Selector", "Clock Multiplier", "Sample Rate Converter" };
// AS interface descriptor subtypes (1.0 table A-6, 2.0 table A-10).
constexpr uint8_t kAsGeneral = 0x01;
constexpr uint8_t kFormatType = 0x02;

// Control selectors (1.0 appendix A.10, 2.0 appendix A.17).
const char* const kFeatureControls[] = { nullptr, "Mute", "Volume", "Bass", "Mid", "Treble", "Graphic Equalizer",
    "Automatic Gain", "Delay", "Bass Boost", "Loudness", "Input Gain", "Input Gain Pad", "Phase Inverter", "Underflow",
    "Overflow", "Latency" };
constexpr uint8_t kMuteControl = 0x01;
constexpr uint8_t kVolumeControl = 0x02;
const char* const kTerminalControls2[]
    = { nullptr, "Copy Protect", "Connector", "Overload", "Cluster", "Underflow", "Overflow", "Latency" };
const char* const kClockSourceControls[] = { nullptr, "Sampling Frequency", "Clock Validity" };
constexpr uint8_t kSamplingFrequencyControl = 0x01; // of a 2.0 clock source and a 1.0 endpoint
constexpr uint8_t kClockValidityControl = 0x02;
const char* const kEndpointControls1[] = { nullptr, "Sampling Frequency", "Pitch" };
const char* const kEndpointControls2[] = { nullptr, "Pitch", "Data Overrun", "Data Underrun" };
const char* const kStreamingControls2[]
    = { nullptr, "Active Alternate Setting", "Valid Alternate Settings", "Audio Data Format" };

// Request codes: 1.0 appendix A.9 (bit 7 is the get), 2.0 appendix A.14 (the direction tells).
const char* const kRequestNames1[] = { nullptr, "Cur", "Min", "Max", "Res", "Mem" };
constexpr uint8_t kGetStat1 = 0xFF;
const char* const kRequestNames2[] = { nullptr, "Cur", "Range", "Mem" };
constexpr uint8_t kCur = 0x01;
constexpr uint8_t kRange2 = 0x02;

constexpr int kMaxAlternates = 16;

template <size_t N> const char* name_of(const char* const (&names)[N], unsigned int code)
{
    return code < N ? names[code] : nullptr;
}

int16_t le16s(const unsigned char* p)
{
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

uint32_t le24(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

uint32_t le32(const unsigned char* p)
{
    return le24(p) | (static_cast<uint32_t>(p[3]) << 24);
}

// A volume in 1/256 dB steps (1.0 chapter 5.2.2.4.3.2, 2.0 chapter 5.2.5.7.2); 0x8000 is
// silence in the current value, the lowest setting in a range.
std::string decibel_text(int16_t value)
{
    if (value == INT16_MIN)
        return "-inf dB";
    char buf[24];
    std::snprintf(buf, sizeof buf, "%.2f dB", value / 256.0);
    return buf;
}

// What one alternate setting of a streaming interface carries.
struct StreamFormat {
    bool known = false;
    uint16_t formatTag = 0; // 1.0 wFormatTag; 2.0 bFormatType
    uint8_t channels = 0;
    uint8_t subframeBytes = 0;
    uint8_t bits = 0;
    uint32_t rate = 0; // the first (or only) discrete rate of a 1.0 format, Hz; 0 unknown
    uint8_t terminalLink = 0; // the terminal of the control interface the stream feeds or drains
};

class AudioDecoder : public ClassDecoder
{
public:
    explicit AudioDecoder(const ClassContext& context)
        : m_version2(context.codes.protocol == kVersion2Protocol)
        , m_control(context.codes.subClass == kControlSubclass)
        , m_address(context.address)
        , m_lookup(context.lookup)
    {
        m_entities.fill(0);
        m_terminalClocks.fill(0);
        m_clockRates.fill(0);
    }

    // The sampling frequency last set or read on the clock of a 2.0 terminal, Hz; 0 unknown.
    uint32_t terminalRate(uint8_t terminal) const
    {
        const uint8_t clock = m_terminalClocks[terminal];
        return clock != 0 ? m_clockRates[clock] : 0;
    }

    void classDescriptor(uint8_t alternate, const unsigned char* b, int n) override
    {
        if (n < 4 || b[1] != kCsInterface)
            return;
        const uint8_t subtype = b[2];
        if (m_control) {
            // Every entity descriptor has its ID in byte 3 (bTerminalID, bUnitID, bClockID).
            if (subtype >= kInputTerminal && subtype <= kLastEntitySubtype)
                m_entities[b[3]] = subtype;
            // 2.0 terminals name their clock entity (bCSourceID).
            if (m_version2 && subtype == kInputTerminal && n >= 8)
                m_terminalClocks[b[3]] = b[7];
            else if (m_version2 && subtype == kOutputTerminal && n >= 9)
                m_terminalClocks[b[3]] = b[8];
            return;
        }
        if (alternate >= kMaxAlternates)
            return;
        StreamFormat& f = m_formats[alternate];
        if (subtype == kAsGeneral) {
            f.terminalLink = b[3];
            if (!m_version2 && n >= 7)
                f.formatTag = static_cast<uint16_t>(b[5] | (b[6] << 8));
            else if (m_version2 && n >= 11) {
                f.formatTag = b[5];
                f.channels = b[10];
            }
        } else if (subtype == kFormatType) {
            if (!m_version2 && n >= 8) {
                f.channels = b[4];
                f.subframeBytes = b[5];
                f.bits = b[6];
                // The first discrete rate, or the lower bound of a continuous range.
                f.rate = n >= 11 ? le24(b + 8) : 0;
                f.known = true;
            } else if (m_version2 && n >= 6) {
                f.subframeBytes = b[4];
                f.bits = b[5];
                f.known = true;
            }
        }
    }

    bool request(const SetupDataPackage& r, ClassTable& out) override
    {
        out.title = "Audio " + requestTitle(r);
        out.add("Request", ClassValueKind::Hex, r.bRequest);
        const unsigned int selector = r.wValue >> 8;
        const char* control = controlName(r);
        out.add("Control Selector", ClassValueKind::Unsigned, selector, control ? control : "");
        out.add("Channel", ClassValueKind::Unsigned, r.wValue & 0xFF, (r.wValue & 0xFF) == 0 ? "Master" : "");
        if ((r.bmRequestType & 0x1F) == kRecipientEndpoint) {
            out.add("Endpoint", ClassValueKind::Hex, r.wIndex & 0xFF);
        } else {
            const unsigned int entity = r.wIndex >> 8;
            const char* type = entityName(entity);
            out.add("Entity", ClassValueKind::Unsigned, entity, type ? type : (entity == 0 ? "Interface" : ""));
            out.add("Interface", ClassValueKind::Unsigned, r.wIndex & 0xFF);
        }
        out.add("Length", ClassValueKind::Unsigned, r.wLength, "bytes");
        return true;
    }

    bool controlData(const SetupDataPackage& r, const unsigned char* b, int n, ClassTable& out) override
    {
        if (n <= 0)
            return false;
        out.title = "Audio " + requestTitle(r) + " Data";
        const uint8_t selector = static_cast<uint8_t>(r.wValue >> 8);
        const bool endpoint = (r.bmRequestType & 0x1F) == kRecipientEndpoint;
        const uint8_t entityType = endpoint ? 0 : entityTypeOf(r.wIndex >> 8);
        const bool range = m_version2 && r.bRequest == kRange2;
        if (!endpoint && entityType == kFeatureUnit && selector == kMuteControl && !range) {
            out.add("Mute", ClassValueKind::Unsigned, b[0], b[0] ? "Muted" : "Not muted");
            return true;
        }
        if (!endpoint && entityType == kFeatureUnit && selector == kVolumeControl) {
            if (range)
                return rangeTable(b, n, 2, out);
            if (n < 2)
                return false;
            const int16_t volume = le16s(b);
            out.add("Volume", ClassValueKind::Signed, volume, decibel_text(volume));
            return true;
        }
        const bool frequency = endpoint
            ? (!m_version2 && selector == kSamplingFrequencyControl)
            : (m_version2 && entityType == kClockSource && selector == kSamplingFrequencyControl);
        if (frequency) {
            if (range)
                return rangeTable(b, n, 4, out);
            const int size = m_version2 ? 4 : 3;
            if (n < size)
                return false;
            const uint32_t hz = m_version2 ? le32(b) : le24(b);
            if ((r.bRequest & 0x7F) == kCur) {
                if (endpoint)
                    m_rate = hz;
                else
                    m_clockRates[r.wIndex >> 8] = hz;
            }
            out.add("Sampling Frequency", ClassValueKind::Unsigned, hz, "Hz");
            return true;
        }
        if (!endpoint && m_version2 && entityType == kClockSource && selector == kClockValidityControl && !range) {
            out.add("Clock Validity", ClassValueKind::Unsigned, b[0], b[0] ? "Valid" : "Not valid");
            return true;
        }
        // Any other control: its value as a number when it fits one.
        uint64_t value = 0;
        for (int i = n < 4 ? n - 1 : 3; i >= 0; --i)
            value = (value << 8) | b[i];
        out.add(
            "Value", ClassValueKind::Hex, static_cast<int64_t>(value), "", static_cast<uint8_t>(2 * (n < 4 ? n : 4)));
        out.add("Length", ClassValueKind::Unsigned, n, "bytes");
        return true;
    }

    bool interfaceSelected(const SetupDataPackage& r, ClassTable& out) override
    {
        if (m_control)
            return false;
        const unsigned int alternate = r.wValue;
        m_alternate = alternate;
        out.add("Interface", ClassValueKind::Unsigned, r.wIndex & 0xFF);
        out.add("Alternate Setting", ClassValueKind::Unsigned, alternate);
        if (alternate == 0) {
            // Alternate setting 0 of a streaming interface has no endpoint: zero bandwidth.
            out.title = "Audio Stream Stop";
            return true;
        }
        out.title = "Audio Stream Start";
        const StreamFormat* f = format();
        if (f == nullptr)
            return true;
        out.add("Channels", ClassValueKind::Unsigned, f->channels);
        out.add("Subframe Size", ClassValueKind::Unsigned, f->subframeBytes, "bytes");
        out.add("Bit Resolution", ClassValueKind::Unsigned, f->bits, "bits");
        const uint32_t rate = streamRate(*f);
        if (rate != 0)
            out.add("Sampling Frequency", ClassValueKind::Unsigned, rate, "Hz");
        return true;
    }

    void learned(ClassTable& out) const override
    {
        const StreamFormat* f = format();
        if (m_control || f == nullptr)
            return;
        out.add("Stream Format", ClassValueKind::Unsigned, f->channels,
            "channels, " + std::to_string(f->bits) + " bits in " + std::to_string(f->subframeBytes) + " bytes");
        const uint32_t rate = streamRate(*f);
        if (rate != 0)
            out.add("Sampling Frequency", ClassValueKind::Unsigned, rate, "Hz");
    }

    bool endpointData(uint8_t endpointAddress, const unsigned char*, int n, ClassTable& out) override
    {
        if (m_control)
            return false;
        out.title = (endpointAddress & 0x80) ? "Audio Data In" : "Audio Data Out";
        out.add("Bytes", ClassValueKind::Unsigned, n);
        // The packet's rows count what it carries: "Bytes=192 Samples=48" (per channel), the
        // samples only while the stream's format is known, a "+" after them when a part of one is left.
        out.summaryKey = "Audio";
        out.summary = "Bytes=" + std::to_string(n);
        const StreamFormat* f = format();
        if (f != nullptr && f->channels != 0 && f->subframeBytes != 0) {
            const int frame = f->channels * f->subframeBytes;
            out.add(
                "Samples", ClassValueKind::Unsigned, n / frame, n % frame ? "per channel, a part left" : "per channel");
            out.add("Channels", ClassValueKind::Unsigned, f->channels);
            out.summary += " Samples=" + std::to_string(n / frame) + (n % frame ? "+" : "");
        }
        return true;
    }

private:
    uint8_t entityTypeOf(unsigned int entity) const { return entity < m_entities.size() ? m_entities[entity] : 0; }

    const char* entityName(unsigned int entity) const
    {
        const uint8_t type = entityTypeOf(entity);
        return m_version2 ? name_of(kEntityNames2, type) : name_of(kEntityNames1, type);
    }

    std::string requestTitle(const SetupDataPackage& r) const
    {
        const bool get = (r.bmRequestType & 0x80) != 0;
        const char* name = nullptr;
        if (m_version2)
            name = name_of(kRequestNames2, r.bRequest);
        else if (r.bRequest == kGetStat1)
            return "Get Stat";
        else
            name = name_of(kRequestNames1, r.bRequest & 0x7F);
        if (name == nullptr)
            return get ? "Get Request" : "Set Request";
        return std::string(get ? "Get " : "Set ") + name;
    }

    // The control selector's name by what the request addresses.
    const char* controlName(const SetupDataPackage& r) const
    {
        const unsigned int selector = r.wValue >> 8;
        if ((r.bmRequestType & 0x1F) == kRecipientEndpoint)
            return m_version2 ? name_of(kEndpointControls2, selector) : name_of(kEndpointControls1, selector);
        const unsigned int entity = r.wIndex >> 8;
        if (entity == 0)
            return m_version2 && !m_control ? name_of(kStreamingControls2, selector) : nullptr;
        switch (entityTypeOf(entity)) {
        case kFeatureUnit:
            return name_of(kFeatureControls, selector);
        case kClockSource:
            return name_of(kClockSourceControls, selector);
        case kClockSelector:
        case kSelectorUnit:
            return m_version2 && selector == 1 ? "Selector" : nullptr;
        case kInputTerminal:
        case kOutputTerminal:
            return m_version2 ? name_of(kTerminalControls2, selector) : (selector == 1 ? "Copy Protect" : nullptr);
        case kMixerUnit:
            return m_version2 && selector == 1 ? "Mixer" : nullptr;
        default:
            return nullptr;
        }
    }

    // A 2.0 RANGE answer (chapter 5.2.1): wNumSubRanges, then minimum, maximum and resolution
    // of size bytes each per subrange.
    static bool rangeTable(const unsigned char* b, int n, int size, ClassTable& out)
    {
        if (n < 2)
            return false;
        const int count = b[0] | (b[1] << 8);
        out.add("Subranges", ClassValueKind::Unsigned, count);
        const char* const names[] = { "Minimum", "Maximum", "Resolution" };
        for (int i = 0; i < count && 2 + (i + 1) * 3 * size <= n; ++i) {
            for (int k = 0; k < 3; ++k) {
                const unsigned char* p = b + 2 + (i * 3 + k) * size;
                if (size == 2) {
                    const int16_t v = le16s(p);
                    out.add(names[k], ClassValueKind::Signed, v, decibel_text(v), 2, 1);
                } else {
                    out.add(names[k], ClassValueKind::Unsigned, le32(p), "Hz", 2, 1);
                }
            }
        }
        return true;
    }

    // A 2.0 stream's rate: that of the clock of its terminal, which the control interface's
    // decoder learned from the sampling frequency requests.
    // The rate the stream of format f runs at: the one set on its endpoint, else its format's
    // own, else (2.0) its clock's; 0 when none is known.
    uint32_t streamRate(const StreamFormat& f) const
    {
        uint32_t rate = m_rate != 0 ? m_rate : f.rate;
        if (rate == 0 && m_version2)
            rate = clockRate(f.terminalLink);
        return rate;
    }

    uint32_t clockRate(uint8_t terminal) const
    {
        if (m_lookup == nullptr)
            return 0;
        for (int i = 0; i < kClassInterfaceCapacity; ++i) {
            const auto* control = dynamic_cast<const AudioDecoder*>(m_lookup->existingDecoder(m_address, uint8_t(i)));
            if (control != nullptr && control->m_control && control->terminalRate(terminal) != 0)
                return control->terminalRate(terminal);
        }
        return 0;
    }

    const StreamFormat* format() const
    {
        return m_alternate < kMaxAlternates && m_formats[m_alternate].known ? &m_formats[m_alternate] : nullptr;
    }

    bool m_version2;
    bool m_control; // the audio control interface; false for a streaming interface
    std::array<uint8_t, 256> m_entities; // AC descriptor subtype of each entity ID, 0 unknown
    std::array<StreamFormat, kMaxAlternates> m_formats {};
    uint8_t m_address;
    const ClassDecoderLookup* m_lookup;
    std::array<uint8_t, 256> m_terminalClocks; // 2.0 control: clock entity of each terminal, 0 none
    std::array<uint32_t, 256> m_clockRates; // 2.0 control: each clock's rate last set or read, Hz
    unsigned int m_alternate = 0; // the alternate setting last selected
    uint32_t m_rate = 0; // the sampling frequency last set on this stream's endpoint, Hz
};

} // namespace

std::unique_ptr<ClassDecoder> make_audio_decoder(const ClassContext& context)
{
    return std::make_unique<AudioDecoder>(context);
}
