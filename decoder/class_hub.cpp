// SPDX-License-Identifier: BSD-3-Clause
// The hub class decoder (USB 2.0 chapter 11.24): the hub's own status and features, the
// transaction translator requests, and the status-change bitmap of its interrupt endpoint.
// The port requests, the port status answer and the hub descriptor are the core decoder's
// (control_request.cpp, descriptor_layouts.cpp); this decoder adds what a port table lacks.
#include <string>

#include "decoder/class_decoder.h"
#include "decoder/usb_ch9.h"
#include "decoder/usb_names.h"

namespace
{

// Table 11-16: request codes (GET_STATUS, CLEAR_FEATURE and SET_FEATURE are chapter 9's).
constexpr uint8_t kClearTtBuffer = 0x08;
constexpr uint8_t kResetTt = 0x09;
constexpr uint8_t kGetTtState = 0x0A;
constexpr uint8_t kStopTt = 0x0B;
// Chapter 11.24.2.6, tables 11-19 and 11-20: wHubStatus and wHubChange.
constexpr int kHubStatusBytes = 4;
const char* const kHubStatusBits[] = { "Local Power Source", "Over-current" };
const char* const kHubChangeBits[] = { "C_HUB_LOCAL_POWER", "C_HUB_OVER_CURRENT" };
// Table 9-13: endpoint types, as CLEAR_TT_BUFFER's wValue carries them (chapter 11.24.2.3).
const char* const kEndpointTypes[] = { "Control", "Isochronous", "Bulk", "Interrupt" };
// A status-change bitmap longer than this is not a hub's (255 ports need 32 bytes).
constexpr int kMaxBitmapBytes = 32;
// Chapter 11.23.2.1, table 11-13: the hub descriptor's type and the bytes up to
// wHubCharacteristics; bits 0-1 of that are the power switching, bits 5-6 the TT think time.
constexpr uint8_t kHubDescriptorType = 0x29;
constexpr int kHubDescriptorHead = 5;
const char* const kPowerSwitching[] = { "ganged", "per port", "none", "none" };
// Chapter 11.23.1: the device protocol of a hub says its transaction translators.
const char* const kTranslators[] = { "none (full-speed hub)", "single TT", "multiple TTs" };

std::string set_bits(unsigned int value, const char* const* names, int count)
{
    std::string text;
    for (int bit = 0; bit < count; ++bit) {
        if (value & (1u << bit)) {
            if (!text.empty())
                text += ", ";
            text += names[bit];
        }
    }
    return text;
}

class HubDecoder : public ClassDecoder
{
public:
    explicit HubDecoder(const ClassContext& context)
        : m_deviceProtocol(context.device.known ? context.device.protocol : kUnknownProtocol)
    {
    }

    bool request(const SetupDataPackage& r, ClassTable& out) override
    {
        const unsigned int recipient = r.bmRequestType & 0x1F;
        if (recipient == kRecipientDevice && (r.bRequest == kClearFeature || r.bRequest == kSetFeature)) {
            out.title = r.bRequest == kSetFeature ? "Hub Set Feature" : "Hub Clear Feature";
            const char* feature = usb_hub_feature_name(r.wValue, false);
            out.add("Feature Selector", ClassValueKind::Unsigned, r.wValue, feature ? feature : "Reserved");
            return true;
        }
        if (recipient != kRecipientOther)
            return false;
        switch (r.bRequest) {
        case kClearTtBuffer: {
            // Chapter 11.24.2.3: the endpoint whose split transaction the TT is to drop.
            out.title = "Clear TT Buffer";
            const unsigned int v = r.wValue;
            out.add("Device Address", ClassValueKind::Unsigned, (v >> 4) & 0x7F);
            out.add("Endpoint Number", ClassValueKind::Unsigned, v & 0x0F);
            out.add("Endpoint Type", ClassValueKind::Unsigned, (v >> 11) & 0x03, kEndpointTypes[(v >> 11) & 0x03]);
            out.add("Direction", ClassValueKind::Unsigned, (v >> 15) & 0x01, (v & 0x8000) ? "IN" : "OUT");
            out.add("TT Port", ClassValueKind::Unsigned, r.wIndex);
            return true;
        }
        case kResetTt:
            out.title = "Reset TT";
            out.add("TT Port", ClassValueKind::Unsigned, r.wIndex);
            return true;
        case kGetTtState:
            out.title = "Get TT State";
            out.add("TT Flags", ClassValueKind::Hex, r.wValue, "", 4);
            out.add("TT Port", ClassValueKind::Unsigned, r.wIndex);
            out.add("TT State Length", ClassValueKind::Unsigned, r.wLength, "bytes");
            return true;
        case kStopTt:
            out.title = "Stop TT";
            out.add("TT Port", ClassValueKind::Unsigned, r.wIndex);
            return true;
        default:
            return false;
        }
    }

    bool controlData(const SetupDataPackage& r, const unsigned char* bytes, int n, ClassTable& out) override
    {
        // The hub descriptor's own table is the descriptor walk's; the decoder keeps what the
        // Devices dock shows of it.
        if (r.bRequest == kGetDescriptor && (r.wValue >> 8) == kHubDescriptorType && (r.bmRequestType & 0x80)
            && n >= kHubDescriptorHead && bytes[1] == kHubDescriptorType) {
            m_ports = bytes[2];
            m_characteristics = static_cast<uint16_t>(bytes[3] | (bytes[4] << 8));
            m_haveDescriptor = true;
            return false;
        }
        if ((r.bmRequestType & 0x1F) != kRecipientDevice || r.bRequest != kGetStatus || !(r.bmRequestType & 0x80)
            || n < kHubStatusBytes)
            return false;
        out.title = "Hub Status";
        const unsigned int status = bytes[0] | (bytes[1] << 8);
        const unsigned int change = bytes[2] | (bytes[3] << 8);
        out.add("wHubStatus", ClassValueKind::Hex, status, set_bits(status, kHubStatusBits, 2), 4);
        for (int bit = 0; bit < 2; ++bit)
            out.add(kHubStatusBits[bit], ClassValueKind::Unsigned, (status >> bit) & 1, "", 2, 1);
        out.add("wHubChange", ClassValueKind::Hex, change, set_bits(change, kHubChangeBits, 2), 4);
        for (int bit = 0; bit < 2; ++bit)
            out.add(kHubChangeBits[bit], ClassValueKind::Unsigned, (change >> bit) & 1, "", 2, 1);
        return true;
    }

    // Chapter 11.12.4: bit 0 is the hub's own change, bit N port N's.
    bool endpointData(uint8_t endpointAddress, const unsigned char* bytes, int n, ClassTable& out) override
    {
        if (!(endpointAddress & 0x80) || n > kMaxBitmapBytes)
            return false;
        out.title = "Hub Status Change";
        const unsigned int first = bytes[0];
        out.add("Bitmap", ClassValueKind::Hex, n >= 2 ? (first | (bytes[1] << 8)) : first, "", n >= 2 ? 4 : 2);
        out.add("Hub", ClassValueKind::Unsigned, first & 1, (first & 1) ? "changed" : "no change");
        // One line per port that changed, its number the value; the packet's rows name them
        // all ("Hub, Ports 1, 3").
        std::string ports;
        int changedPorts = 0;
        for (int bit = 1; bit < 8 * n; ++bit)
            if (bytes[bit / 8] & (1u << (bit % 8))) {
                out.add("Port", ClassValueKind::Unsigned, bit, "changed");
                ports += (ports.empty() ? "" : ", ") + std::to_string(bit);
                ++changedPorts;
            }
        std::string changed = (first & 1) ? "Hub" : "";
        if (changedPorts != 0)
            changed += (changed.empty() ? "" : ", ") + std::string(changedPorts == 1 ? "Port " : "Ports ") + ports;
        out.summaryKey = "Changed";
        out.summary = changed.empty() ? std::string("none") : changed;
        return true;
    }

    void learned(ClassTable& out) const override
    {
        if (m_haveDescriptor) {
            out.add("Ports", ClassValueKind::Unsigned, m_ports, "downstream");
            out.addText("Power Switching", kPowerSwitching[m_characteristics & 0x03]);
        }
        if (m_deviceProtocol >= sizeof kTranslators / sizeof kTranslators[0])
            return;
        out.addText("Transaction Translator", kTranslators[m_deviceProtocol]);
        // The think time (bits 5-6) counts only where there is a TT to think.
        if (m_haveDescriptor && m_deviceProtocol != 0)
            out.add(
                "TT Think Time", ClassValueKind::Unsigned, 8 * (((m_characteristics >> 5) & 0x03) + 1), "FS bit times");
    }

private:
    static constexpr unsigned int kUnknownProtocol = 0x100;
    unsigned int m_deviceProtocol; // kUnknownProtocol before a device descriptor was seen
    uint8_t m_ports = 0;
    uint16_t m_characteristics = 0;
    bool m_haveDescriptor = false;
};

} // namespace

std::unique_ptr<ClassDecoder> make_hub_decoder(const ClassContext& context)
{
    return std::make_unique<HubDecoder>(context);
}
