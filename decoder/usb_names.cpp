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
const char* const kRequestTypeTitles[] = { "Standard Requst", "Class Requst", "Vendor Requst" };

// USB 2.0 chapter 9.3.1, table 9-2: bmRequestType bit 7.
const char* const kDirectionNames[] = { "Host To Device", "Device To Host" };

// USB 2.0 chapter 9.4, table 9-5 (descriptor types 1 to 5). Index 0 of a string request asks
// for the language-ID table (chapter 9.6.7), hence the second name of type 3.
const char* const kDescriptorTypeNames[] = {
    nullptr, // 0
    "Device Descriptor", // 1
    "Config Descriptor", // 2
    "String Descriptor", // 3, descriptor index other than 0
    "Interface Descriptor", // 4
    "EndPoint Descriptor", // 5
};
const char* const kLanguageIdTableName = "Language ID Descriptor";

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

const char* usb_descriptor_type_name(unsigned int type, unsigned int descriptorIndex)
{
    if (type == 3 && descriptorIndex == 0)
        return kLanguageIdTableName;
    return dense_lookup(kDescriptorTypeNames, type);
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
