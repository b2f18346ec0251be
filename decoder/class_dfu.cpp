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
const char* const kRequestTitles[]
    = { "DFU Detach", "DFU Dnload", "DFU Upload", "DFU Get Status", "DFU Clr Status", "DFU Get State", "DFU Abort" };
constexpr int kStatusBytes = 6;
// Chapter 6.1.2: bStatus values, then bState values.
const char* const kStatusNames[]
    = { "OK", "errTARGET", "errFILE", "errWRITE", "errERASE", "errCHECK_ERASED", "errPROG", "errVERIFY", "errADDRESS",
          "errNOTDONE", "errFIRMWARE", "errVENDOR", "errUSBR", "errPOR", "errUNKNOWN", "errSTALLEDPKT" };
const char* const kStateNames[] = { "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY", "dfuDNLOAD-IDLE",
    "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR" };

template <size_t N> const char* name_of(const char* const (&names)[N], unsigned int code)
{
    return code < N ? names[code] : "Reserved";
}

class DfuDecoder : public ClassDecoder
{
public:
    bool request(const SetupDataPackage& r, ClassTable& out) override
    {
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
        default:
            break;
        }
        out.add("Interface", ClassValueKind::Unsigned, r.wIndex & 0xFF);
        return true;
    }

    bool controlData(const SetupDataPackage& r, const unsigned char* bytes, int n, ClassTable& out) override
    {
        if (r.bRequest == kGetStatus && (r.bmRequestType & 0x80) && n >= kStatusBytes) {
            out.title = "DFU Status";
            out.add("Status", ClassValueKind::Unsigned, bytes[0], name_of(kStatusNames, bytes[0]));
            const unsigned int poll = bytes[1] | (bytes[2] << 8) | (bytes[3] << 16);
            out.add("Poll Timeout", ClassValueKind::Unsigned, poll, "ms");
            out.add("State", ClassValueKind::Unsigned, bytes[4], name_of(kStateNames, bytes[4]));
            out.add("iString", ClassValueKind::Unsigned, bytes[5]);
            return true;
        }
        if (r.bRequest == kGetState && (r.bmRequestType & 0x80) && n >= 1) {
            out.title = "DFU State";
            out.add("State", ClassValueKind::Unsigned, bytes[0], name_of(kStateNames, bytes[0]));
            return true;
        }
        if ((r.bRequest == kDnload || r.bRequest == kUpload) && n > 0) {
            out.title = r.bRequest == kDnload ? "DFU Dnload Data" : "DFU Upload Data";
            out.add("Block Number", ClassValueKind::Unsigned, r.wValue);
            out.add("Length", ClassValueKind::Unsigned, n, "bytes");
            return true;
        }
        return false;
    }

    bool endpointData(uint8_t, const unsigned char*, int, ClassTable&) override { return false; }
};

} // namespace

std::unique_ptr<ClassDecoder> make_dfu_decoder(const ClassContext&)
{
    return std::make_unique<DfuDecoder>();
}
