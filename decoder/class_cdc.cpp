// SPDX-License-Identifier: BSD-3-Clause
// The CDC abstract control model decoder (Class Definitions for Communications Devices 1.2 and
// its PSTN subclass 1.2): the serial port requests of the control interface (line coding,
// control line state, break), its notifications (serial state) and, on the data interface
// beside it, the bytes both ways as text where they are printable. One decoder type serves
// both interfaces; the class codes it was made for tell which one it is.
#include <cstdio>
#include <cstring>
#include <string>

#include "decoder/class_decoder.h"

namespace
{

// PSTN 1.2 chapter 6.3, table 13: the requests of the abstract control model.
constexpr uint8_t kSetLineCoding = 0x20;
constexpr uint8_t kGetLineCoding = 0x21;
constexpr uint8_t kSetControlLineState = 0x22;
constexpr uint8_t kSendBreak = 0x23;
// Chapter 6.3.11, table 17: the line coding structure.
constexpr int kLineCodingBytes = 7;
const char* const kStopBits[] = { "1", "1.5", "2" };
const char* const kParity[] = { "None", "Odd", "Even", "Mark", "Space" };
// Chapter 6.5, table 30: notifications; SERIAL_STATE carries two bytes of state bits.
constexpr uint8_t kNetworkConnection = 0x00;
constexpr uint8_t kResponseAvailable = 0x01;
constexpr uint8_t kSerialState = 0x20;
constexpr int kNotificationHeaderBytes = 8;
constexpr uint8_t kCommunicationsClass = 0x02;
// Chapter 6.5.4, table 31: the bits of the serial state, in bit order.
const char* const kSerialStateBits[]
    = { "DCD (bRxCarrier)", "DSR (bTxCarrier)", "Break", "Ring", "Framing Error", "Parity Error", "Overrun" };
// Data bytes shown as text per packet; the hex of the Data View holds all of them.
constexpr int kMaxTextBytes = 256;

uint32_t le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The bytes as text: printable ASCII as it stands, CR, LF and tab escaped, every other byte '.'.
std::string printable_text(const unsigned char* bytes, int n)
{
    std::string text;
    const int shown = n < kMaxTextBytes ? n : kMaxTextBytes;
    text.reserve(static_cast<size_t>(shown) + 8);
    for (int i = 0; i < shown; ++i) {
        const unsigned char c = bytes[i];
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else
            text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    if (shown < n)
        text += "...";
    return text;
}

// The set bits of value named from names (bit 0 first), comma separated; "none" when none is set.
template <size_t N> std::string bit_names(unsigned int value, const char* const (&names)[N])
{
    std::string text;
    for (size_t bit = 0; bit < N; ++bit) {
        if (value & (1u << bit)) {
            if (!text.empty())
                text += ", ";
            text += names[bit];
        }
    }
    return text.empty() ? "none" : text;
}

class CdcDecoder : public ClassDecoder
{
public:
    explicit CdcDecoder(const ClassContext& context)
        : m_control(context.codes.classCode == kCommunicationsClass)
    {
    }

    bool request(const SetupDataPackage& r, ClassTable& out) override
    {
        if (!m_control)
            return false;
        switch (r.bRequest) {
        case kSetControlLineState:
            out.title = "Set Control Line State";
            out.add("Interface", ClassValueKind::Unsigned, r.wIndex & 0xFF);
            out.add("DTR", ClassValueKind::Unsigned, r.wValue & 0x01, (r.wValue & 0x01) ? "Present" : "Not Present");
            out.add("RTS", ClassValueKind::Unsigned, (r.wValue >> 1) & 0x01,
                (r.wValue & 0x02) ? "Activate carrier" : "Deactivate carrier");
            return true;
        case kSendBreak: {
            out.title = "Send Break";
            out.add("Interface", ClassValueKind::Unsigned, r.wIndex & 0xFF);
            // Chapter 6.3.13: 0xFFFF holds the break until a SEND_BREAK of 0 ends it.
            const char* meaning = r.wValue == 0xFFFF ? "until stopped" : r.wValue == 0 ? "stop the break" : "ms";
            out.add("Duration", ClassValueKind::Unsigned, r.wValue, meaning);
            return true;
        }
        default:
            return false;
        }
    }

    bool controlData(const SetupDataPackage& r, const unsigned char* bytes, int n, ClassTable& out) override
    {
        if (!m_control || (r.bRequest != kSetLineCoding && r.bRequest != kGetLineCoding) || n < kLineCodingBytes)
            return false;
        out.title = r.bRequest == kSetLineCoding ? "Set Line Coding" : "Get Line Coding";
        std::memcpy(m_lineCoding, bytes, kLineCodingBytes);
        m_haveLineCoding = true;
        out.add("Baud Rate", ClassValueKind::Unsigned, le32(bytes), "bits per second");
        const uint8_t stop = bytes[4];
        out.add("Stop Bits", ClassValueKind::Unsigned, stop, stop < 3 ? kStopBits[stop] : "Reserved");
        const uint8_t parity = bytes[5];
        out.add("Parity", ClassValueKind::Unsigned, parity, parity < 5 ? kParity[parity] : "Reserved");
        const uint8_t dataBits = bytes[6];
        const bool validBits = (dataBits >= 5 && dataBits <= 8) || dataBits == 16;
        out.add("Data Bits", ClassValueKind::Unsigned, dataBits, validBits ? "" : "Reserved");
        return true;
    }

    void learned(ClassTable& out) const override
    {
        if (!m_haveLineCoding)
            return;
        // The line as the host last set or read it: "115200 bits per second, 8 data bits,
        // parity None, 1 stop bit".
        const uint8_t stop = m_lineCoding[4];
        const uint8_t parity = m_lineCoding[5];
        const std::string meaning = "bits per second, " + std::to_string(m_lineCoding[6]) + " data bits, parity "
            + (parity < 5 ? kParity[parity] : "Reserved") + ", " + (stop < 3 ? kStopBits[stop] : "Reserved")
            + " stop bit" + (stop == 0 ? "" : "s");
        out.add("Line Coding", ClassValueKind::Unsigned, le32(m_lineCoding), meaning);
    }

    bool endpointData(uint8_t endpointAddress, const unsigned char* bytes, int n, ClassTable& out) override
    {
        const bool in = (endpointAddress & 0x80) != 0;
        if (!m_control) {
            out.title = in ? "Serial Data In" : "Serial Data Out";
            out.add("Length", ClassValueKind::Unsigned, n, "bytes");
            out.addText("Text", printable_text(bytes, n));
            // The same text beside the hex of the packet's own rows.
            out.summaryKey = "Text";
            out.summary = out.fields.back().text;
            return true;
        }
        if (!in || n < kNotificationHeaderBytes || bytes[0] != 0xA1)
            return false;
        return notification(bytes, n, out);
    }

private:
    // Chapter 6.5 of the PSTN subclass: an 8-byte header like a SETUP packet, then its data.
    static bool notification(const unsigned char* b, int n, ClassTable& out)
    {
        const uint8_t code = b[1];
        const unsigned int value = b[2] | (b[3] << 8);
        const unsigned int index = b[4] | (b[5] << 8);
        const unsigned int length = b[6] | (b[7] << 8);
        switch (code) {
        case kSerialState:
            out.title = "Serial State";
            break;
        case kNetworkConnection:
            out.title = "Network Connection";
            break;
        case kResponseAvailable:
            out.title = "Response Available";
            break;
        default:
            out.title = "CDC Notification";
            break;
        }
        out.add("Notification", ClassValueKind::Hex, code);
        out.add("Interface", ClassValueKind::Unsigned, index);
        if (code == kNetworkConnection)
            out.add("Value", ClassValueKind::Unsigned, value, value ? "Connected" : "Disconnected");
        out.add("Length", ClassValueKind::Unsigned, length, "bytes");
        if (code != kSerialState || length < 2 || n < kNotificationHeaderBytes + 2)
            return true;
        const unsigned int state = b[8] | (b[9] << 8);
        out.add("State", ClassValueKind::Hex, state, bit_names(state, kSerialStateBits), 4);
        // The lines set, in the notification's own rows.
        out.summaryKey = "Serial State";
        out.summary = out.fields.back().meaning;
        for (size_t bit = 0; bit < sizeof kSerialStateBits / sizeof kSerialStateBits[0]; ++bit)
            out.add(kSerialStateBits[bit], ClassValueKind::Unsigned, (state >> bit) & 1, "", 2, 1);
        return true;
    }

    bool m_control; // the communications (control) interface; false for the data interface
    unsigned char m_lineCoding[kLineCodingBytes] = {}; // the last SET or GET_LINE_CODING data
    bool m_haveLineCoding = false;
};

} // namespace

std::unique_ptr<ClassDecoder> make_cdc_decoder(const ClassContext& context)
{
    return std::make_unique<CdcDecoder>(context);
}
