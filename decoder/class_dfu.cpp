// SPDX-License-Identifier: BSD-3-Clause
// The device firmware upgrade decoder (Universal Serial Bus Device Class Specification for
// Device Firmware Upgrade 1.1): its seven requests with their fields, and the answers of
// GETSTATUS and GETSTATE with the status and state named. The DFU functional descriptor is the
// descriptor walk's.
#include <string>

#include "decoder/class_decoder.h"

namespace
{

// Chapter 3, table 3.2.
constexpr uint8_t kDetach = 0;
constexpr uint8_t kDnload = 1;
constexpr uint8_t kUpload = 2;
constexpr uint8_t kGetStatus = 3;
constexpr uint8_t kGetState = 5;
constexpr uint8_t kAbort = 6;
// Indexed directly by bRequest, so the order must follow the request codes. Entry 4, "DFU Clr
// Status", has no constant above because no code here branches on it.
const char* const kRequestTitles[]
    = { "DFU Detach", "DFU Dnload", "DFU Upload", "DFU Get Status", "DFU Clr Status", "DFU Get State", "DFU Abort" };
// Length of a GETSTATUS answer: status in byte 0, poll timeout in bytes 1 to 3, state in byte 4,
// string index in byte 5.
constexpr int kStatusBytes = 6;
// Chapter 6.1.2: bStatus values, then bState values.
const char* const kStatusNames[]
    = { "OK", "errTARGET", "errFILE", "errWRITE", "errERASE", "errCHECK_ERASED", "errPROG", "errVERIFY", "errADDRESS",
          "errNOTDONE", "errFIRMWARE", "errVENDOR", "errUSBR", "errPOR", "errUNKNOWN", "errSTALLEDPKT" };
// Indexed by the state code, 0 for appIDLE to 10 for dfuERROR, so the order is fixed.
const char* const kStateNames[] = { "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY", "dfuDNLOAD-IDLE",
    "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR" };

// Chapter 4.1.3, table 4.2: the DFU functional descriptor; wTransferSize ends at byte 7.
constexpr uint8_t kFunctionalDescriptorType = 0x21;
constexpr int kFunctionalTransferSizeEnd = 7;
// The index is the bit number in the descriptor's attributes byte; learned() tests 1 << index.
const char* const kAttributeBits[] = { "bitCanDnload", "bitCanUpload", "bitManifestationTolerant", "bitWillDetach" };

// N is deduced from the table, so a code from the device cannot index past its end: state 11 gives
// "Reserved".
template <size_t N> const char* name_of(const char* const (&names)[N], unsigned int code)
{
    return code < N ? names[code] : "Reserved";
}

// Decodes control traffic packet by packet and keeps only two things between calls, the last
// reported state and the functional descriptor's values, which learned() shows.
class DfuDecoder : public ClassDecoder
{
public:
    bool request(const SetupDataPackage& r, ClassTable& out) override
    {
        // Also bounds the index into kRequestTitles: codes 7 and up are refused before out is
        // touched.
        if (r.bRequest > kAbort)
            return false;
        out.title = kRequestTitles[r.bRequest];
        switch (r.bRequest) {
        case kDetach:
            out.add("Timeout", ClassValueKind::Unsigned, r.wValue, "ms");
            break;
        case kDnload:
            out.add("Block Number", ClassValueKind::Unsigned, r.wValue);
            // Chapter 7.1: a download of length 0 ends the download and starts manifestation.
            out.add("Length", ClassValueKind::Unsigned, r.wLength, r.wLength == 0 ? "end of download" : "bytes");
            break;
        case kUpload:
            out.add("Block Number", ClassValueKind::Unsigned, r.wValue);
            out.add("Length", ClassValueKind::Unsigned, r.wLength, "bytes");
            break;
        // The remaining requests carry no fields of their own and show just the title and the
        // interface.
        default:
            break;
        }
        out.add("Interface", ClassValueKind::Unsigned, r.wIndex & 0xFF);
        return true;
    }

    bool controlData(const SetupDataPackage& r, const unsigned char* bytes, int n, ClassTable& out) override
    {
        // Requires the device-to-host direction bit and all six bytes, since bytes[5] is read
        // below; a shorter answer falls through to the final return false.
        if (r.bRequest == kGetStatus && (r.bmRequestType & 0x80) && n >= kStatusBytes) {
            out.title = "DFU Status";
            out.add("Status", ClassValueKind::Unsigned, bytes[0], name_of(kStatusNames, bytes[0]));
            // 24-bit little-endian milliseconds: F4 01 00 gives 0x0001F4, shown as 500.
            const unsigned int poll = bytes[1] | (bytes[2] << 8) | (bytes[3] << 16);
            out.add("Poll Timeout", ClassValueKind::Unsigned, poll, "ms");
            out.add("State", ClassValueKind::Unsigned, bytes[4], name_of(kStateNames, bytes[4]));
            out.add("iString", ClassValueKind::Unsigned, bytes[5]);
            m_state = bytes[4];
            m_haveState = true;
            return true;
        }
        if (r.bRequest == kGetState && (r.bmRequestType & 0x80) && n >= 1) {
            out.title = "DFU State";
            out.add("State", ClassValueKind::Unsigned, bytes[0], name_of(kStateNames, bytes[0]));
            m_state = bytes[0];
            m_haveState = true;
            return true;
        }
        // Length here is the number of bytes actually carried, whereas request() shows the wLength
        // asked for. The firmware bytes themselves are not shown.
        if ((r.bRequest == kDnload || r.bRequest == kUpload) && n > 0) {
            out.title = r.bRequest == kDnload ? "DFU Dnload Data" : "DFU Upload Data";
            out.add("Block Number", ClassValueKind::Unsigned, r.wValue);
            out.add("Length", ClassValueKind::Unsigned, n, "bytes");
            return true;
        }
        return false;
    }

    bool endpointData(uint8_t, const unsigned char*, int, ClassTable&) override { return false; }

    // The functional descriptor's table is the descriptor walk's; the decoder keeps what the
    // Devices dock shows of it. DFU 1.0 descriptors end after wTransferSize.
    void classDescriptor(uint8_t, const unsigned char* bytes, int n) override
    {
        // The length test comes first so that bytes[1] is read only when present, and it covers
        // bytes[6] below.
        if (n < kFunctionalTransferSizeEnd || bytes[1] != kFunctionalDescriptorType)
            return;
        m_attributes = bytes[2];
        // Little-endian: 00 08 gives 2048. Bytes 3 and 4, the detach timeout, are skipped.
        m_transferSize = static_cast<uint16_t>(bytes[5] | (bytes[6] << 8));
        m_haveDescriptor = true;
    }

    void learned(ClassTable& out) const override
    {
        if (m_haveDescriptor) {
            std::string names;
            // Attributes 0x0B lists bitCanDnload, bitCanUpload and bitWillDetach; bits above the
            // four named ones appear only in the hex value.
            for (size_t bit = 0; bit < sizeof kAttributeBits / sizeof kAttributeBits[0]; ++bit)
                if (m_attributes & (1u << bit))
                    names += (names.empty() ? "" : ", ") + std::string(kAttributeBits[bit]);
            out.add("Attributes", ClassValueKind::Hex, m_attributes, names.empty() ? "none" : names);
            out.add("Transfer Size", ClassValueKind::Unsigned, m_transferSize, "bytes");
        }
        // A separate flag is needed because state 0 is a real state, appIDLE, and cannot stand for
        // "not seen yet".
        if (m_haveState)
            out.add(
                "State", ClassValueKind::Unsigned, m_state, std::string(name_of(kStateNames, m_state)) + ", last seen");
    }

private:
    uint8_t m_attributes = 0;
    uint16_t m_transferSize = 0;
    bool m_haveDescriptor = false;
    uint8_t m_state = 0; // of the last GETSTATUS or GETSTATE answer
    bool m_haveState = false;
};

} // namespace

std::unique_ptr<ClassDecoder> make_dfu_decoder(const ClassContext&)
{
    // The context is ignored because decoding does not depend on the interface's codes or on other
    // interfaces.
    return std::make_unique<DfuDecoder>();
}
