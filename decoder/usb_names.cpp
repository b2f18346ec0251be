// SPDX-License-Identifier: BSD-3-Clause
// The name tables behind usb_names.h: plain constant arrays, indexed by the code where the
// codes are dense and searched linearly where they are sparse. The texts, odd spellings
// included, are the ones the views show and must not be corrected.
#include "decoder/usb_names.h"

#include <cstddef>

namespace
{

struct CodeName {
    unsigned int code;
    const char* name;
};

template <size_t N> const char* dense_lookup(const char* const (&table)[N], unsigned int code)
{
    return code < N ? table[code] : nullptr;
}

template <size_t N> const char* sparse_lookup(const CodeName (&table)[N], unsigned int code)
{
    for (const CodeName& entry : table) {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

// USB 2.0 chapter 9.4, table 9-4 (standard request codes 0 to 12); 13 to 23 are the Wireless
// USB additions to the same code space, 48 and 49 the USB 3 ones. Class and vendor requests
// reuse the numbers with other meanings, so these names are for standard requests only.
const char* const kRequestNames[] = {
    "Get Status", // 0
    "Clear Feature", // 1
    nullptr, // 2, reserved
    "Set Feature", // 3
    nullptr, // 4, reserved
    "Set Address", // 5
    "Get Descriptor", // 6
    "Set Descriptor", // 7
    "Get Configuration", // 8
    "Set Configuration", // 9
    "Get Interface", // 10
    "Set Interface", // 11
    "Synch Frame", // 12
    "Set Encryption", // 13
    "Get Encryption", // 14
    "Set Handshake", // 15
    "Get Handshake", // 16
    "Set Connection", // 17
    "Set Security Data", // 18
    "Get Security Data", // 19
    "Set Wusb Data", // 20
    "Loopback Data Write", // 21
    "Loopback Data Read", // 22
    "Set Interface Ds", // 23
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 24-31
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 32-39
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 40-47
    "Set Sel", // 48
    "Set Isoch Delay", // 49
};
static_assert(sizeof(kRequestNames) / sizeof(kRequestNames[0]) == 50, "request codes 0 to 49");

// USB 2.0 chapter 9.3.1, table 9-2: bmRequestType bits 0-4 (4 and 5 come from later hub and
// wireless class use of the reserved values).
const char* const kRecipientNames[] = { "Device", "Interface", "EndPoint", "Other", "Port", "Rpipe" };

// USB 2.0 chapter 9.3.1, table 9-2: bmRequestType bits 5-6; 3 is reserved.
const char* const kRequestTypeNames[] = { "Standard", "Class", "Vendor" };
const char* const kRequestTypeTitles[] = { "Standard Request", "Class Request", "Vendor Request" };

// USB 2.0 chapter 9.3.1, table 9-2: bmRequestType bit 7.
const char* const kDirectionNames[] = { "Host To Device", "Device To Host" };

// USB 2.0 chapter 9.4, table 9-5 (descriptor types 1 to 8), with the later assignments of the
// same number space: OTG and debug (USB 2.0 ECNs), interface association (IAD ECN), BOS and
// device capability (USB 3.2 chapter 9.6.2), the hub descriptors (USB 2.0 chapter 11.23.2.1,
// USB 3.2 chapter 10.15.2.1), the SuperSpeed endpoint companions (USB 3.2 chapter 9.6.7) and
// the class numbers of HID 1.11 chapter 7.1. Index 0 of a string request asks for the
// language-ID table (chapter 9.6.7), hence the second name of type 3. The numbers 0x21, 0x24
// and 0x25 each class uses its own way: kClassDescriptorNames names them by class.
const CodeName kDescriptorTypeNames[] = {
    { 0x01, "Device Descriptor" },
    { 0x02, "Config Descriptor" },
    { 0x03, "String Descriptor" }, // descriptor index other than 0
    { 0x04, "Interface Descriptor" },
    { 0x05, "EndPoint Descriptor" },
    { 0x06, "Device Qualifier Descriptor" },
    { 0x07, "Other Speed Config Descriptor" },
    { 0x08, "Interface Power Descriptor" },
    { 0x09, "OTG Descriptor" },
    { 0x0A, "Debug Descriptor" },
    { 0x0B, "Interface Association Descriptor" },
    { 0x0F, "BOS Descriptor" },
    { 0x10, "Device Capability Descriptor" },
    { 0x21, "HID Descriptor" }, // of a HID interface, or of one whose class is not known
    { 0x22, "HID Report Descriptor" },
    { 0x23, "HID Physical Descriptor" },
    { 0x24, "Class-Specific Interface Descriptor" },
    { 0x25, "Class-Specific Endpoint Descriptor" },
    { 0x29, "Hub Descriptor" },
    { 0x2A, "SuperSpeed Hub Descriptor" },
    { 0x30, "SuperSpeed Endpoint Companion Descriptor" },
    { 0x31, "SuperSpeedPlus Isochronous Endpoint Companion Descriptor" },
};
const char* const kLanguageIdTableName = "Language ID Descriptor";

// The class-specific numbers as the class of their interface defines them: DFU 1.1 chapter
// 4.1.3 (functional descriptor 0x21), Smart Card CCID 1.1 chapter 5.1 (0x21), Audio 1.0
// chapter 4.3.2 and 4.6.1, Audio 2.0 chapter 4.7 and 4.10 (CS_INTERFACE 0x24, CS_ENDPOINT
// 0x25), CDC 1.2 chapter 5.2.3 (functional descriptors, CS_INTERFACE), Video 1.5 chapter 3.7
// and 3.8. subClass kAnyCode matches every subclass.
struct ClassDescriptorName {
    unsigned int type;
    unsigned int classCode;
    int subClass;
    const char* name;
};
const ClassDescriptorName kClassDescriptorNames[] = {
    { 0x21, 0xFE, 0x01, "DFU Functional Descriptor" },
    { 0x21, 0x0B, -1, "Smart Card Descriptor" },
    { 0x24, 0x01, -1, "Audio Interface Descriptor" },
    { 0x25, 0x01, -1, "Audio Endpoint Descriptor" },
    { 0x24, 0x02, -1, "CDC Functional Descriptor" },
    { 0x24, 0x0A, -1, "CDC Functional Descriptor" },
    { 0x24, 0x0E, -1, "Video Interface Descriptor" },
    { 0x25, 0x0E, -1, "Video Endpoint Descriptor" },
};

// Class codes of bDeviceClass (USB 2.0 chapter 9.6.1) and bInterfaceClass (chapter 9.6.5), as
// assigned in the USB-IF list of defined class codes.
const CodeName kClassNames[] = {
    { 0x01, "Audio" },
    { 0x02, "CDC Control" },
    { 0x03, "HID" },
    { 0x05, "Physical Interface Device" },
    { 0x06, "Image" },
    { 0x07, "Printer" },
    { 0x08, "Mass Storage" },
    { 0x09, "Hub" },
    { 0x0A, "CDC-Data" },
    { 0x0B, "Smart Card" },
    { 0x0D, "Content Security" },
    { 0x0E, "Video" },
    { 0x0F, "Personal Healthcare" },
    { 0xE0, "Wireless Controller" },
    { 0xEF, "Miscellaneous" },
    { 0xFF, "Vendor Specific" },
};

// bcdUSB of the device descriptor, USB 2.0 chapter 9.6.1 (binary-coded decimal release).
const CodeName kReleaseNames[] = {
    { 0x0100, "USB 1.0" },
    { 0x0110, "USB 1.1" },
    { 0x0200, "USB 2.0" },
    { 0x0210, "USB 2.1" },
    { 0x0300, "USB 3.0" },
    { 0x0310, "USB 3.1" },
    { 0x0320, "USB 3.2" },
};

// USB 2.0 chapter 9.6.6, table 9-13: bmAttributes bits 0-1 of an endpoint descriptor.
const char* const kEndpointTypeNames[] = { nullptr, "isoc", "bulk", "int" };

// Class request codes (bRequest of a type 1 request), per class specification.
// Device Class Definition for HID 1.11, chapter 7.2, table 7.2 ("Class-Specific Requests").
const CodeName kHidRequests[] = {
    { 0x01, "Get Report" },
    { 0x02, "Get Idle" },
    { 0x03, "Get Protocol" },
    { 0x09, "Set Report" },
    { 0x0A, "Set Idle" },
    { 0x0B, "Set Protocol" },
};
// USB 2.0 chapter 11.24.2, table 11-16 ("Hub Class Request Codes").
const CodeName kHubRequests[] = {
    { 0x00, "Get Status" },
    { 0x01, "Clear Feature" },
    { 0x03, "Set Feature" },
    { 0x06, "Get Descriptor" },
    { 0x07, "Set Descriptor" },
    { 0x08, "Clear TT Buffer" },
    { 0x09, "Reset TT" },
    { 0x0A, "Get TT State" },
    { 0x0B, "Stop TT" },
};
// Mass Storage Class Bulk-Only Transport 1.0, chapters 3.1 and 3.2.
const CodeName kMassStorageRequests[] = {
    { 0xFE, "Get Max LUN" },
    { 0xFF, "Mass Storage Reset" },
};
// Class Definitions for Communications Devices 1.2, chapter 6.2, table 19 (the requests of
// the abstract control model that hosts send to every CDC control interface).
const CodeName kCdcRequests[] = {
    { 0x00, "Send Encapsulated Command" },
    { 0x01, "Get Encapsulated Response" },
    { 0x20, "Set Line Coding" },
    { 0x21, "Get Line Coding" },
    { 0x22, "Set Control Line State" },
    { 0x23, "Send Break" },
};
// Device Class Definition for Audio Devices 1.0, appendix A.9 ("Audio Class-Specific Request
// Codes").
const CodeName kAudio1Requests[] = {
    { 0x01, "Set Cur" },
    { 0x02, "Set Min" },
    { 0x03, "Set Max" },
    { 0x04, "Set Res" },
    { 0x81, "Get Cur" },
    { 0x82, "Get Min" },
    { 0x83, "Get Max" },
    { 0x84, "Get Res" },
};
// Device Class Definition for Audio Devices 2.0, appendix A.14 ("Audio Class-Specific Request
// Codes"); the direction bit tells a get from a set.
const CodeName kAudio2Requests[] = {
    { 0x01, "Cur" },
    { 0x02, "Range" },
};
// Device Firmware Upgrade 1.1, chapter 3, table 3.2 ("Summary of DFU Class-Specific Requests").
const CodeName kDfuRequests[] = {
    { 0x00, "DFU Detach" },
    { 0x01, "DFU Dnload" },
    { 0x02, "DFU Upload" },
    { 0x03, "DFU Get Status" },
    { 0x04, "DFU Clr Status" },
    { 0x05, "DFU Get State" },
    { 0x06, "DFU Abort" },
};

// USB 2.0 chapter 11.24.2, table 11-17 ("Hub Class Feature Selectors"): the selectors of a
// request to the hub itself, and those of a request to one of its ports.
const CodeName kHubFeatures[] = {
    { 0, "C_HUB_LOCAL_POWER" },
    { 1, "C_HUB_OVER_CURRENT" },
};
const CodeName kPortFeatures[] = {
    { 0, "PORT_CONNECTION" },
    { 1, "PORT_ENABLE" },
    { 2, "PORT_SUSPEND" },
    { 3, "PORT_OVER_CURRENT" },
    { 4, "PORT_RESET" },
    { 8, "PORT_POWER" },
    { 9, "PORT_LOW_SPEED" },
    { 16, "C_PORT_CONNECTION" },
    { 17, "C_PORT_ENABLE" },
    { 18, "C_PORT_SUSPEND" },
    { 19, "C_PORT_OVER_CURRENT" },
    { 20, "C_PORT_RESET" },
    { 21, "PORT_TEST" },
    { 22, "PORT_INDICATOR" },
};

// USB 2.0 chapter 11.24.2.7.1, table 11-21 (wPortStatus) and 11.24.2.7.2, table 11-22
// (wPortChange), by bit number; the bits between are reserved.
const CodeName kPortStatusBits[] = {
    { 0, "PORT_CONNECTION" },
    { 1, "PORT_ENABLE" },
    { 2, "PORT_SUSPEND" },
    { 3, "PORT_OVER_CURRENT" },
    { 4, "PORT_RESET" },
    { 8, "PORT_POWER" },
    { 9, "PORT_LOW_SPEED" },
    { 10, "PORT_HIGH_SPEED" },
    { 11, "PORT_TEST" },
    { 12, "PORT_INDICATOR" },
};
const CodeName kPortChangeBits[] = {
    { 0, "C_PORT_CONNECTION" },
    { 1, "C_PORT_ENABLE" },
    { 2, "C_PORT_SUSPEND" },
    { 3, "C_PORT_OVER_CURRENT" },
    { 4, "C_PORT_RESET" },
};

constexpr int kAnyCode = -1;
// Audio interface protocol of version 2.0 (Audio 2.0 appendix A.6, IP_VERSION_02_00).
constexpr int kAudioVersion2 = 0x20;

// Which request table a class uses; the first entry that matches the class codes wins.
struct ClassRequestTable {
    unsigned int classCode;
    int subClass; // kAnyCode: every subclass
    int protocol; // kAnyCode: every protocol
    const CodeName* names;
    size_t count;
};

template <size_t N>
constexpr ClassRequestTable class_table(unsigned int classCode, int subClass, int protocol, const CodeName (&names)[N])
{
    return { classCode, subClass, protocol, names, N };
}

const ClassRequestTable kClassRequestTables[] = {
    class_table(0x03, kAnyCode, kAnyCode, kHidRequests),
    class_table(0x09, kAnyCode, kAnyCode, kHubRequests),
    class_table(0x08, kAnyCode, kAnyCode, kMassStorageRequests),
    class_table(0x02, kAnyCode, kAnyCode, kCdcRequests),
    class_table(0x01, kAnyCode, kAudioVersion2, kAudio2Requests),
    class_table(0x01, kAnyCode, kAnyCode, kAudio1Requests),
    // Application-specific class, subclass 1: DFU.
    class_table(0xFE, 0x01, kAnyCode, kDfuRequests),
};

} // namespace

const char* usb_request_name(unsigned int bRequest)
{
    return dense_lookup(kRequestNames, bRequest);
}

const char* usb_class_request_name(
    unsigned int classCode, unsigned int subClass, unsigned int protocol, unsigned int bRequest)
{
    for (const ClassRequestTable& table : kClassRequestTables) {
        if (table.classCode != classCode || (table.subClass != kAnyCode && unsigned(table.subClass) != subClass)
            || (table.protocol != kAnyCode && unsigned(table.protocol) != protocol))
            continue;
        for (size_t i = 0; i < table.count; ++i) {
            if (table.names[i].code == bRequest)
                return table.names[i].name;
        }
        return nullptr;
    }
    return nullptr;
}

const char* usb_recipient_name(unsigned int recipient)
{
    return dense_lookup(kRecipientNames, recipient);
}

const char* usb_request_type_name(unsigned int type)
{
    return dense_lookup(kRequestTypeNames, type);
}

const char* usb_request_type_title(unsigned int type)
{
    return dense_lookup(kRequestTypeTitles, type);
}

const char* usb_direction_name(unsigned int direction)
{
    return dense_lookup(kDirectionNames, direction);
}

const char* usb_descriptor_type_name(
    unsigned int type, unsigned int descriptorIndex, unsigned int classCode, unsigned int subClass)
{
    if (type == 3 && descriptorIndex == 0)
        return kLanguageIdTableName;
    for (const ClassDescriptorName& entry : kClassDescriptorNames) {
        if (entry.type == type && entry.classCode == classCode
            && (entry.subClass < 0 || static_cast<unsigned int>(entry.subClass) == subClass))
            return entry.name;
    }
    // 0x21 under an interface of another known class is that class's, not a HID descriptor.
    if (type == 0x21 && classCode != 0 && classCode != 0x03)
        return "Class Descriptor";
    return sparse_lookup(kDescriptorTypeNames, type);
}

const char* usb_class_name(unsigned int classCode)
{
    return sparse_lookup(kClassNames, classCode);
}

const char* usb_release_name(unsigned int bcdUSB)
{
    return sparse_lookup(kReleaseNames, bcdUSB);
}

const char* usb_endpoint_type_name(unsigned int transferType)
{
    return dense_lookup(kEndpointTypeNames, transferType);
}

const char* usb_hub_request_name(unsigned int bRequest)
{
    return sparse_lookup(kHubRequests, bRequest);
}

const char* usb_hub_feature_name(unsigned int selector, bool port)
{
    return port ? sparse_lookup(kPortFeatures, selector) : sparse_lookup(kHubFeatures, selector);
}

const char* usb_port_status_bit_name(unsigned int bit, bool change)
{
    return change ? sparse_lookup(kPortChangeBits, bit) : sparse_lookup(kPortStatusBits, bit);
}
