// SPDX-License-Identifier: BSD-3-Clause
// The field layouts behind descriptor_layouts.h, one table per descriptor and subtype, each next
// to the chapter of its specification it comes from. The walk shows the fields a descriptor's
// bytes hold; what a layout leaves out (lists of varying length) shows as its remaining bytes.
#include "decoder/descriptor_layouts.h"

#include "decoder/usb_names.h"

namespace
{

// Wildcard for a key column of the layout table. It lies outside the range of the unsigned byte
// values it is compared with, so it can't be mistaken for a real class, subclass, protocol or
// subtype code, 0x00 and 0xFF included.
constexpr int kAny = -1;
// Rows keyed with this protocol must stand before the kAny rows for the same subclass and subtype.
// A function with this protocol then gets the 2.0 layout, and one with another protocol falls
// through to the 1.0 layout.
constexpr int kUac2 = 0x20; // bInterfaceProtocol of Audio 2.0 (appendix A.6, IP_VERSION_02_00)

// Wraps the shared lookup in the one-argument form that a field's fourth member takes, so class
// fields of several descriptors can point at it.
const char* class_name(unsigned int v)
{
    return usb_class_name(v);
}

// Fixes the second argument of the shared lookup at 1, because a field's naming function is given
// nothing but the field's value.
const char* descriptor_name(unsigned int v)
{
    return usb_descriptor_type_name(v, 1);
}

// USB 2.0 chapter 9.6.3: bmAttributes of a configuration.
const char* powered(unsigned int v)
{
    // The entries are string literals, so the returned pointer stays valid for the whole run and
    // the caller has nothing to free. The same holds for the other name tables below.
    static const char* const kNames[]
        = { "Bus Powered", "Bus Powered;remote wake-up", "Self Powered", "Self Powered;remote wake-up" };
    // Bit 6 picks the pair and bit 5 the entry within it; the remaining bits are masked off. For
    // example 0xA0 has bit 6 clear and bit 5 set, which gives index 1, "Bus Powered;remote
    // wake-up", while 0xC0 gives index 2, "Self Powered".
    return kNames[((v >> 6) & 1) * 2 + ((v >> 5) & 1)];
}

// USB 3.2 chapter 9.6.2.1 (USB 2.0 extension, bit 1) and 9.6.2.2 (speeds supported).
const char* lpm(unsigned int v)
{
    // Tests bit 1 alone, so 0x02 and 0x06 both read "LPM"; the other bits of the 32-bit field
    // don't change the text.
    return (v & 0x02) ? "LPM" : "no LPM";
}

const char* ss_speeds(unsigned int v)
{
    // Indexed by bits 0-2, with low speed as 1, full as 2 and high as 4. The order of the strings
    // is therefore fixed: 0x06 must land on "full, high".
    static const char* const kNames[]
        = { "none", "low", "full", "low, full", "high", "low, high", "full, high", "low, full, high" };
    // Bit 3 is checked first because the table covers just the three lower speeds. 0x0F gives the
    // full list with 5 Gb/s, 0x0E gives "5 Gb/s and others", and 0x07 goes to the table. Bits
    // above 3 have no effect.
    return (v & 0x08) ? ((v & 0x07) == 0x07 ? "low, full, high, 5 Gb/s" : "5 Gb/s and others") : kNames[v & 0x07];
}

// DFU 1.1 chapter 4.1.3, table 4.2: bmAttributes bits 0-3.
const char* dfu_attributes(unsigned int v)
{
    // The index is the bit pattern itself: download adds 1, upload 2, manifestation tolerant 4 and
    // will detach 8. For example 0x0B is 1 + 2 + 8, entry 11, "download, upload, will detach". The
    // mask keeps the index within the 16 entries whatever the upper bits hold.
    static const char* const kNames[16] = { "none", "download", "upload", "download, upload", "manifestation tolerant",
        "download, manifestation tolerant", "upload, manifestation tolerant",
        "download, upload, manifestation tolerant", "will detach", "download, will detach", "upload, will detach",
        "download, upload, will detach", "manifestation tolerant, will detach",
        "download, manifestation tolerant, will detach", "upload, manifestation tolerant, will detach",
        "download, upload, manifestation tolerant, will detach" };
    return kNames[v & 0x0F];
}

// USB 2.0 chapter 11.23.2.1, table 11-13: wHubCharacteristics bits 0-1 (power switching) and
// 3-4 (over-current protection); bit 2 compound device.
const char* hub_characteristics(unsigned int v)
{
    // Three groups of four: the group is the over-current mode, the place within it the power
    // switching mode. Switching values 2 and 3 mean the same, so each group repeats its third
    // string to keep the groups four wide.
    static const char* const kNames[] = { "ganged power, global over-current", "per-port power, global over-current",
        "no power switching, global over-current", "no power switching, global over-current",
        "ganged power, per-port over-current", "per-port power, per-port over-current",
        "no power switching, per-port over-current", "no power switching, per-port over-current",
        "ganged power, no over-current protection", "per-port power, no over-current protection",
        "no power switching, no over-current protection", "no power switching, no over-current protection" };
    // Over-current values 2 and 3 both mean no protection and are folded to 2. Without that, 3
    // would give an index from 12 to 15, past the 12 entries. Worked values: 0x09 gives 1 * 4 + 1
    // = 5, per-port for both, and 0x18 gives 2 * 4 + 0 = 8, "ganged power, no over-current
    // protection". Bit 2 takes no part in the index.
    const unsigned int index = (((v >> 3) & 3) > 2 ? 2 : ((v >> 3) & 3)) * 4 + (v & 3);
    return kNames[index];
}

// CDC 1.2 chapter 5.2.3.2, table 4 (Call Management, bits 0-1) and 5.2.3.3 of PSTN 1.2,
// table 4 (Abstract Control Management, bits 0-3).
const char* call_management(unsigned int v)
{
    // Indexed by bits 0-1 after masking, so four entries cover every input; 0x03 gives the last
    // one.
    static const char* const kNames[] = { "no call management", "call management",
        "call management over the control interface only", "call management over the data interface" };
    return kNames[v & 3];
}

const char* acm_capabilities(unsigned int v)
{
    // Same scheme as the DFU table: comm features adds 1, line coding 2, send break 4 and network
    // connection 8. A value of 0x06 is 2 + 4 and selects "line coding, send break". Moving or
    // dropping a string would mislabel the ones after it.
    static const char* const kNames[16] = { "none", "comm features", "line coding", "comm features, line coding",
        "send break", "comm features, send break", "line coding, send break", "comm features, line coding, send break",
        "network connection", "comm features, network connection", "line coding, network connection",
        "comm features, line coding, network connection", "send break, network connection",
        "comm features, send break, network connection", "line coding, send break, network connection",
        "comm features, line coding, send break, network connection" };
    return kNames[v & 0x0F];
}

// Universal Serial Bus Device Class Definition for Terminal Types 1.0 and 2.0 (the same
// numbers): USB, input, output, bidirectional, telephony, external and embedded terminals.
const char* terminal_type(unsigned int v)
{
    // The codes are the full 16-bit wTerminalType, with the group in the high byte. They are
    // sparse, hence a switch and not an indexed table. A code without a case returns null, which
    // means that no name is known, not that the descriptor is bad.
    switch (v) {
    case 0x0100:
        return "USB Undefined";
    case 0x0101:
        return "USB Streaming";
    case 0x01FF:
        return "USB Vendor Specific";
    case 0x0200:
        return "Input Undefined";
    case 0x0201:
        return "Microphone";
    case 0x0202:
        return "Desktop Microphone";
    case 0x0203:
        return "Personal Microphone";
    case 0x0204:
        return "Omni-directional Microphone";
    case 0x0205:
        return "Microphone Array";
    case 0x0206:
        return "Processing Microphone Array";
    case 0x0300:
        return "Output Undefined";
    case 0x0301:
        return "Speaker";
    case 0x0302:
        return "Headphones";
    case 0x0303:
        return "Head Mounted Display Audio";
    case 0x0304:
        return "Desktop Speaker";
    case 0x0305:
        return "Room Speaker";
    case 0x0306:
        return "Communication Speaker";
    case 0x0307:
        return "Low Frequency Effects Speaker";
    case 0x0400:
        return "Bi-directional Undefined";
    case 0x0401:
        return "Handset";
    case 0x0402:
        return "Headset";
    case 0x0403:
        return "Speakerphone";
    case 0x0501:
        return "Phone Line";
    case 0x0502:
        return "Telephone";
    case 0x0600:
        return "External Undefined";
    case 0x0601:
        return "Analog Connector";
    case 0x0602:
        return "Digital Audio Interface";
    case 0x0603:
        return "Line Connector";
    case 0x0605:
        return "S/PDIF Interface";
    case 0x0700:
        return "Embedded Undefined";
    case 0x0706:
        return "Radio Receiver";
    case 0x0708:
        return "Synthesizer";
    default:
        return nullptr;
    }
}

// Audio 2.0 chapter 4.7.2.1, table 4-6: bmAttributes bits 0-1 of a clock source.
const char* clock_type(unsigned int v)
{
    // Bits 0-1 alone choose the name. A bmAttributes of 0x05 has bit 2 set as well, yet still
    // gives index 1, "internal fixed".
    static const char* const kNames[] = { "external", "internal fixed", "internal variable", "internal programmable" };
    return kNames[v & 3];
}

// Audio Data Formats 1.0 appendix A.1.1 (wFormatTag of type I formats).
const char* format_tag(unsigned int v)
{
    // Used for the 16-bit wFormatTag of the Audio 1.0 streaming interface; the 2.0 layout carries
    // a bmFormats bitmap in its place and doesn't come here. An unlisted tag gives null.
    switch (v) {
    case 0x0001:
        return "PCM";
    case 0x0002:
        return "PCM8";
    case 0x0003:
        return "IEEE Float";
    case 0x0004:
        return "ALaw";
    case 0x0005:
        return "MuLaw";
    case 0x1001:
        return "MPEG";
    case 0x1002:
        return "AC-3";
    default:
        return nullptr;
    }
}

// MIDI 1.0 class chapter 6.1.2.2, table 6-3: bJackType.
const char* jack_type(unsigned int v)
{
    // Any value other than 1 or 2, zero included, has no name and gives null.
    return v == 1 ? "Embedded" : v == 2 ? "External" : nullptr;
}

// Builds one table row and counts its fields with sizeof, so adding a field to an array updates
// the count by itself; kDeviceQualifier, for example, gets 7. The argument must be the array
// itself: a pointer would compile too, but sizeof would then measure the pointer and the count
// would be wrong.
#define QUILLON_LAYOUT(type, cls, sub, proto, subtype, name, fields)                                                   \
    {                                                                                                                  \
        type, cls, sub, proto, subtype, name, fields, sizeof(fields) / sizeof(fields[0])                               \
    }

using K = LayoutKind;

// USB 2.0 chapter 9.6.2, table 9-9.
const LayoutField kDeviceQualifier[] = { { "bcdUSB", 2, K::Bcd16, nullptr }, { "bDeviceClass", 4, K::U8, class_name },
    { "bDeviceSubClass", 5, K::U8, nullptr }, { "bDeviceProtocol", 6, K::U8, nullptr },
    { "bMaxPacketSize0", 7, K::U8, nullptr }, { "bNumConfigurations", 8, K::U8, nullptr },
    { "bReserved", 9, K::U8, nullptr } };
// USB 2.0 chapter 9.6.4, table 9-11 (the configuration's layout).
const LayoutField kOtherSpeed[] = { { "wTotalLength", 2, K::U16, nullptr }, { "bNumInterfaces", 4, K::U8, nullptr },
    { "bConfigurationValue", 5, K::U8, nullptr }, { "iConfiguration", 6, K::U8, nullptr },
    { "bmAttributes", 7, K::U8, powered }, { "bMaxPower", 8, K::U8, nullptr } };
// Interface Association Descriptor ECN, table 9-Z.
const LayoutField kAssociation[] = { { "bFirstInterface", 2, K::U8, nullptr }, { "bInterfaceCount", 3, K::U8, nullptr },
    { "bFunctionClass", 4, K::U8, class_name }, { "bFunctionSubClass", 5, K::U8, nullptr },
    { "bFunctionProtocol", 6, K::U8, nullptr }, { "iFunction", 7, K::U8, nullptr } };
// USB 3.2 chapter 9.6.2, table 9-12 (BOS) and tables 9-15 to 9-18, 9-20 (device capabilities).
const LayoutField kBos[] = { { "wTotalLength", 2, K::U16, nullptr }, { "bNumDeviceCaps", 4, K::U8, nullptr } };
// Each field gives its name, its byte offset from the start of the descriptor, its kind and an
// optional naming function. In device capabilities byte 0 is the length, byte 1 the type and byte
// 2 the capability type that serves as subtype, so their own fields start at 3.
const LayoutField kUsb2Extension[] = { { "bmAttributes", 3, K::U32, lpm } };
// Offsets must follow the widths: the two-byte wSpeedsSupported fills bytes 4 and 5, which puts
// bFunctionalitySupport at 6, and wU2DevExitLat fills 8 and 9.
const LayoutField kSuperSpeed[] = { { "bmAttributes", 3, K::U8, nullptr }, { "wSpeedsSupported", 4, K::U16, ss_speeds },
    { "bFunctionalitySupport", 6, K::U8, nullptr }, { "bU1DevExitLat", 7, K::U8, nullptr },
    { "wU2DevExitLat", 8, K::U16, nullptr } };
// The identifier takes 16 bytes, from 4 to 19, and ends the descriptor.
const LayoutField kContainerId[] = { { "bReserved", 3, K::U8, nullptr }, { "ContainerID", 4, K::Uuid16, nullptr } };
// CapabilityData starts at 20 because the UUID runs from byte 4 through byte 19. Its length
// depends on the platform capability, so it is shown as the remainder.
const LayoutField kPlatform[] = { { "bReserved", 3, K::U8, nullptr },
    { "PlatformCapabilityUUID", 4, K::Uuid16, nullptr }, { "CapabilityData", 20, K::Rest, nullptr } };
// Shows everything after the three leading bytes undivided. It serves the Wireless USB row and the
// catch-all row for capability types that have no row of their own.
const LayoutField kCapabilityRest[] = { { "bytes", 3, K::Rest, nullptr } };
// HID 1.11 chapter 6.2.1: the class descriptor and the first descriptor it announces.
const LayoutField kHid[] = { { "bcdHID", 2, K::Bcd16, nullptr }, { "bCountryCode", 4, K::U8, nullptr },
    { "bNumDescriptors", 5, K::U8, nullptr }, { "bDescriptorType", 6, K::U8, descriptor_name },
    { "wDescriptorLength", 7, K::U16, nullptr }, { "further descriptors", 9, K::Rest, nullptr } };
// DFU 1.1 chapter 4.1.3, table 4.2.
const LayoutField kDfuFunctional[]
    = { { "bmAttributes", 2, K::U8, dfu_attributes }, { "wDetachTimeOut", 3, K::U16, nullptr },
          { "wTransferSize", 5, K::U16, nullptr }, { "bcdDFUVersion", 7, K::Bcd16, nullptr } };
// USB 2.0 chapter 11.23.2.1, table 11-13.
const LayoutField kHub[] = { { "bNbrPorts", 2, K::U8, nullptr },
    { "wHubCharacteristics", 3, K::U16, hub_characteristics }, { "bPwrOn2PwrGood", 5, K::Ms8x2, nullptr },
    { "bHubContrCurrent", 6, K::U8, nullptr }, { "DeviceRemovable, PortPwrCtrlMask", 7, K::Rest, nullptr } };
// CDC 1.2 chapter 5.2.3 and PSTN 1.2 chapter 5.3: functional descriptors.
const LayoutField kCdcHeader[] = { { "bcdCDC", 3, K::Bcd16, nullptr } };
// Both capability bytes of this family sit at offset 3, but their bits mean different things, so
// this layout and the next name them through different functions.
const LayoutField kCdcCallManagement[]
    = { { "bmCapabilities", 3, K::U8, call_management }, { "bDataInterface", 4, K::U8, nullptr } };
const LayoutField kCdcAcm[] = { { "bmCapabilities", 3, K::U8, acm_capabilities } };
// A union may list several subordinate interfaces, one byte each, so the field takes all bytes
// from 4 onward; with two subordinates these are bytes 4 and 5.
const LayoutField kCdcUnion[]
    = { { "bControlInterface", 3, K::U8, nullptr }, { "bSubordinateInterface", 4, K::Rest, nullptr } };
// The widths add up without gaps: the four-byte statistics fill 4 to 7, the two words 8 to 11, and
// the last byte is 12.
const LayoutField kCdcEthernet[] = { { "iMACAddress", 3, K::U8, nullptr },
    { "bmEthernetStatistics", 4, K::U32, nullptr }, { "wMaxSegmentSize", 8, K::U16, nullptr },
    { "wNumberMCFilters", 10, K::U16, nullptr }, { "bNumberPowerFilters", 12, K::U8, nullptr } };
// Audio 1.0 chapter 4.3.2 (audio control interface) and 4.5.2 (streaming interface), 4.6.1.2
// (streaming endpoint); Audio Data Formats 1.0 chapter 2.2.5 (format type I).
const LayoutField kUac1Header[] = { { "bcdADC", 3, K::Bcd16, nullptr }, { "wTotalLength", 5, K::U16, nullptr },
    { "bInCollection", 7, K::U8, nullptr }, { "baInterfaceNr", 8, K::Rest, nullptr } };
// The channel configuration is 16 bits wide here and there is no clock source, which is why the
// 2.0 input terminal needs its own layout: the two differ from offset 7 on.
const LayoutField kUac1Input[] = { { "bTerminalID", 3, K::U8, nullptr }, { "wTerminalType", 4, K::U16, terminal_type },
    { "bAssocTerminal", 6, K::U8, nullptr }, { "bNrChannels", 7, K::U8, nullptr },
    { "wChannelConfig", 8, K::U16, nullptr }, { "iChannelNames", 10, K::U8, nullptr },
    { "iTerminal", 11, K::U8, nullptr } };
const LayoutField kUac1Output[] = { { "bTerminalID", 3, K::U8, nullptr }, { "wTerminalType", 4, K::U16, terminal_type },
    { "bAssocTerminal", 6, K::U8, nullptr }, { "bSourceID", 7, K::U8, nullptr }, { "iTerminal", 8, K::U8, nullptr } };
// Shared by the mixer and selector units of both audio versions, whose first bytes agree. The
// source list holds one byte for each input pin, so what follows has no fixed offset: with two
// pins the sources fill bytes 5 and 6 and the next field starts at 7.
const LayoutField kAudioUnit[] = { { "bUnitID", 3, K::U8, nullptr }, { "bNrInPins", 4, K::U8, nullptr },
    { "baSourceID and the rest", 5, K::Rest, nullptr } };
// The control bitmaps are bControlSize bytes each and their number varies with the channels, so
// iFeature has no fixed place and stays in the remainder.
const LayoutField kUac1Feature[] = { { "bUnitID", 3, K::U8, nullptr }, { "bSourceID", 4, K::U8, nullptr },
    { "bControlSize", 5, K::U8, nullptr }, { "bmaControls and iFeature", 6, K::Rest, nullptr } };
const LayoutField kUac1General[] = { { "bTerminalLink", 3, K::U8, nullptr }, { "bDelay", 4, K::U8, nullptr },
    { "wFormatTag", 5, K::U16, format_tag } };
// Only the first sampling frequency has a fixed place: three bytes, 8 to 10. When bSamFreqType is
// 3, the other two frequencies fill bytes 11 to 16 and appear in the remainder.
const LayoutField kUac1Format[] = { { "bFormatType", 3, K::U8, nullptr }, { "bNrChannels", 4, K::U8, nullptr },
    { "bSubframeSize", 5, K::U8, nullptr }, { "bBitResolution", 6, K::U8, nullptr },
    { "bSamFreqType", 7, K::U8, nullptr }, { "tSamFreq", 8, K::Hz24, nullptr },
    { "further tSamFreq", 11, K::Rest, nullptr } };
const LayoutField kUac1Endpoint[] = { { "bmAttributes", 3, K::U8, nullptr }, { "bLockDelayUnits", 4, K::U8, nullptr },
    { "wLockDelay", 5, K::U16, nullptr } };
// Audio 2.0 chapter 4.7 (audio control interface), 4.9 (streaming interface), 4.10.1.2
// (streaming endpoint); Audio Data Formats 2.0 chapter 2.3.1.6 (format type I).
const LayoutField kUac2Header[] = { { "bcdADC", 3, K::Bcd16, nullptr }, { "bCategory", 5, K::U8, nullptr },
    { "wTotalLength", 6, K::U16, nullptr }, { "bmControls", 8, K::U8, nullptr } };
const LayoutField kUac2Clock[] = { { "bClockID", 3, K::U8, nullptr }, { "bmAttributes", 4, K::U8, clock_type },
    { "bmControls", 5, K::U8, nullptr }, { "bAssocTerminal", 6, K::U8, nullptr },
    { "iClockSource", 7, K::U8, nullptr } };
// As with the audio units, the list of clock sources grows with bNrInPins, so the fields behind it
// can't be given offsets.
const LayoutField kUac2ClockSelector[] = { { "bClockID", 3, K::U8, nullptr }, { "bNrInPins", 4, K::U8, nullptr },
    { "baCSourceID and the rest", 5, K::Rest, nullptr } };
// The added bCSourceID and the four-byte channel configuration push the later fields back:
// bmChannelConfig fills 9 to 12, iChannelNames is 13, bmControls fills 14 and 15, and iTerminal is
// 16. Reading these bytes with the 1.0 layout would show wrong values from offset 7 on.
const LayoutField kUac2Input[] = { { "bTerminalID", 3, K::U8, nullptr }, { "wTerminalType", 4, K::U16, terminal_type },
    { "bAssocTerminal", 6, K::U8, nullptr }, { "bCSourceID", 7, K::U8, nullptr }, { "bNrChannels", 8, K::U8, nullptr },
    { "bmChannelConfig", 9, K::U32, nullptr }, { "iChannelNames", 13, K::U8, nullptr },
    { "bmControls", 14, K::U16, nullptr }, { "iTerminal", 16, K::U8, nullptr } };
const LayoutField kUac2Output[] = { { "bTerminalID", 3, K::U8, nullptr }, { "wTerminalType", 4, K::U16, terminal_type },
    { "bAssocTerminal", 6, K::U8, nullptr }, { "bSourceID", 7, K::U8, nullptr }, { "bCSourceID", 8, K::U8, nullptr },
    { "bmControls", 9, K::U16, nullptr }, { "iTerminal", 11, K::U8, nullptr } };
// Unlike the 1.0 feature unit there is no bControlSize byte, so the control bitmaps already start
// at 5.
const LayoutField kUac2Feature[] = { { "bUnitID", 3, K::U8, nullptr }, { "bSourceID", 4, K::U8, nullptr },
    { "bmaControls and iFeature", 5, K::Rest, nullptr } };
// bTerminalLink is the one field that agrees with the 1.0 layout. The two 32-bit fields fill 6 to
// 9 and 11 to 14, which puts bNrChannels at 10 and iChannelNames at 15.
const LayoutField kUac2General[] = { { "bTerminalLink", 3, K::U8, nullptr }, { "bmControls", 4, K::U8, nullptr },
    { "bFormatType", 5, K::U8, nullptr }, { "bmFormats", 6, K::U32, nullptr }, { "bNrChannels", 10, K::U8, nullptr },
    { "bmChannelConfig", 11, K::U32, nullptr }, { "iChannelNames", 15, K::U8, nullptr } };
// No sampling frequencies follow here; in Audio 2.0 the rate belongs to the clock entities.
const LayoutField kUac2Format[] = { { "bFormatType", 3, K::U8, nullptr }, { "bSubslotSize", 4, K::U8, nullptr },
    { "bBitResolution", 5, K::U8, nullptr } };
const LayoutField kUac2Endpoint[] = { { "bmAttributes", 3, K::U8, nullptr }, { "bmControls", 4, K::U8, nullptr },
    { "bLockDelayUnits", 5, K::U8, nullptr }, { "wLockDelay", 6, K::U16, nullptr } };
// MIDI 1.0 class chapter 6.1.2 (streaming interface) and 6.2.2 (streaming endpoint).
const LayoutField kMidiHeader[] = { { "bcdMSC", 3, K::Bcd16, nullptr }, { "wTotalLength", 5, K::U16, nullptr } };
const LayoutField kMidiInJack[]
    = { { "bJackType", 3, K::U8, jack_type }, { "bJackID", 4, K::U8, nullptr }, { "iJack", 5, K::U8, nullptr } };
// Each input pin contributes a pair of bytes, source ID and source pin, so the place of iJack
// depends on the pin count: with one pin the pair is at 6 and 7 and iJack at 8.
const LayoutField kMidiOutJack[] = { { "bJackType", 3, K::U8, jack_type }, { "bJackID", 4, K::U8, nullptr },
    { "bNrInputPins", 5, K::U8, nullptr }, { "baSourceID, baSourcePin, iJack", 6, K::Rest, nullptr } };
// One jack ID follows for each embedded jack counted in bNumEmbMIDIJack, so the list takes the
// rest of the descriptor.
const LayoutField kMidiEndpoint[]
    = { { "bNumEmbMIDIJack", 3, K::U8, nullptr }, { "baAssocJackID", 4, K::Rest, nullptr } };

// The first layout that matches wins: the more particular ones come first.
const DescriptorLayout kLayouts[] = {
    QUILLON_LAYOUT(0x06, kAny, kAny, kAny, kAny, nullptr, kDeviceQualifier),
    QUILLON_LAYOUT(0x07, kAny, kAny, kAny, kAny, nullptr, kOtherSpeed),
    QUILLON_LAYOUT(0x0B, kAny, kAny, kAny, kAny, nullptr, kAssociation),
    QUILLON_LAYOUT(0x0F, kAny, kAny, kAny, kAny, nullptr, kBos),
    QUILLON_LAYOUT(0x10, kAny, kAny, kAny, 0x02, "USB 2.0 Extension", kUsb2Extension),
    QUILLON_LAYOUT(0x10, kAny, kAny, kAny, 0x03, "SuperSpeed USB", kSuperSpeed),
    QUILLON_LAYOUT(0x10, kAny, kAny, kAny, 0x04, "Container ID", kContainerId),
    QUILLON_LAYOUT(0x10, kAny, kAny, kAny, 0x05, "Platform", kPlatform),
    QUILLON_LAYOUT(0x10, kAny, kAny, kAny, 0x01, "Wireless USB", kCapabilityRest),
    QUILLON_LAYOUT(0x10, kAny, kAny, kAny, kAny, "", kCapabilityRest),
    QUILLON_LAYOUT(0x21, 0xFE, 0x01, kAny, kAny, nullptr, kDfuFunctional),
    QUILLON_LAYOUT(0x21, 0x03, kAny, kAny, kAny, nullptr, kHid),
    QUILLON_LAYOUT(0x21, 0x00, kAny, kAny, kAny, nullptr, kHid),
    QUILLON_LAYOUT(0x29, kAny, kAny, kAny, kAny, nullptr, kHub),
    QUILLON_LAYOUT(0x24, 0x02, kAny, kAny, 0x00, "Header", kCdcHeader),
    QUILLON_LAYOUT(0x24, 0x02, kAny, kAny, 0x01, "Call Management", kCdcCallManagement),
    QUILLON_LAYOUT(0x24, 0x02, kAny, kAny, 0x02, "Abstract Control Management", kCdcAcm),
    QUILLON_LAYOUT(0x24, 0x02, kAny, kAny, 0x06, "Union", kCdcUnion),
    QUILLON_LAYOUT(0x24, 0x02, kAny, kAny, 0x0F, "Ethernet Networking", kCdcEthernet),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kUac2, 0x01, "Header", kUac2Header),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kUac2, 0x02, "Input Terminal", kUac2Input),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kUac2, 0x03, "Output Terminal", kUac2Output),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kUac2, 0x04, "Mixer Unit", kAudioUnit),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kUac2, 0x05, "Selector Unit", kAudioUnit),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kUac2, 0x06, "Feature Unit", kUac2Feature),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kUac2, 0x0A, "Clock Source", kUac2Clock),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kUac2, 0x0B, "Clock Selector", kUac2ClockSelector),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kAny, 0x01, "Header", kUac1Header),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kAny, 0x02, "Input Terminal", kUac1Input),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kAny, 0x03, "Output Terminal", kUac1Output),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kAny, 0x04, "Mixer Unit", kAudioUnit),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kAny, 0x05, "Selector Unit", kAudioUnit),
    QUILLON_LAYOUT(0x24, 0x01, 0x01, kAny, 0x06, "Feature Unit", kUac1Feature),
    QUILLON_LAYOUT(0x24, 0x01, 0x02, kUac2, 0x01, "AS General", kUac2General),
    QUILLON_LAYOUT(0x24, 0x01, 0x02, kUac2, 0x02, "Format Type", kUac2Format),
    QUILLON_LAYOUT(0x24, 0x01, 0x02, kAny, 0x01, "AS General", kUac1General),
    QUILLON_LAYOUT(0x24, 0x01, 0x02, kAny, 0x02, "Format Type", kUac1Format),
    QUILLON_LAYOUT(0x24, 0x01, 0x03, kAny, 0x01, "MS Header", kMidiHeader),
    QUILLON_LAYOUT(0x24, 0x01, 0x03, kAny, 0x02, "MIDI In Jack", kMidiInJack),
    QUILLON_LAYOUT(0x24, 0x01, 0x03, kAny, 0x03, "MIDI Out Jack", kMidiOutJack),
    QUILLON_LAYOUT(0x25, 0x01, 0x02, kUac2, 0x01, "EP General", kUac2Endpoint),
    QUILLON_LAYOUT(0x25, 0x01, 0x02, kAny, 0x01, "EP General", kUac1Endpoint),
    QUILLON_LAYOUT(0x25, 0x01, 0x03, kAny, 0x01, "MS General", kMidiEndpoint),
};

// The wildcard is tested before the cast, since -1 turned unsigned would be a huge number that no
// code equals. The other key values in the table are not negative, so the cast doesn't change
// them.
bool matches(int wanted, unsigned int value)
{
    return wanted == kAny || static_cast<unsigned int>(wanted) == value;
}

} // namespace

const DescriptorLayout* find_descriptor_layout(
    unsigned int type, unsigned int classCode, unsigned int subClass, unsigned int protocol, int subtype)
{
    for (const DescriptorLayout& layout : kLayouts) {
        // The type is compared exactly and has no wildcard. Class, subclass and protocol matter
        // because type values are reused: 0x21 is the DFU descriptor under class 0xFE, subclass
        // 0x01, but the HID one under class 0x03 or 0x00. Under another class it fits no row.
        if (layout.type != type || !matches(layout.classCode, classCode) || !matches(layout.subClass, subClass)
            || !matches(layout.protocol, protocol))
            continue;
        // The subtype is signed, so a negative argument can stand for a descriptor without one: it
        // fits just the rows whose subtype is kAny. For type 0x10, subtype 0x04 stops at
        // "Container ID", while 0x0A passes the named rows and reaches the catch-all.
        if (layout.subtype != kAny && layout.subtype != subtype)
            continue;
        return &layout;
    }
    return nullptr;
}

// Gives the number of bytes a field occupies in the descriptor, not the size of its displayed
// value. Added to the field's offset, it tells where the field ends, for example 4 + 16 = 20 for a
// UUID. A new kind needs a case here, or it falls through to 0.
int layout_field_width(LayoutKind kind)
{
    switch (kind) {
    case LayoutKind::U8:
    // Stored as a single byte; the scaling by two concerns the displayed milliseconds and doesn't
    // widen the field.
    case LayoutKind::Ms8x2:
        return 1;
    case LayoutKind::U16:
    case LayoutKind::Bcd16:
        return 2;
    case LayoutKind::Hz24:
        return 3;
    case LayoutKind::U32:
        return 4;
    case LayoutKind::Uuid16:
        return 16;
    case LayoutKind::Rest:
        // The length of a remainder depends on the descriptor at hand, so it has no width of its
        // own.
        break;
    }
    // Zero means "no fixed width", not an empty field: a caller has to take the length of such a
    // field from the descriptor's own length.
    return 0;
}
