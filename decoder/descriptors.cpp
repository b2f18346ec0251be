// SPDX-License-Identifier: BSD-3-Clause
// The walk over a completed GET_DESCRIPTOR / SET_DESCRIPTOR data stage and the Enumeration View
// table of each standard descriptor it meets (device, configuration, language-ID table,
// string, interface, endpoint). Endpoints go to the endpoint registry, device and interface
// classes to the class registry; when a walk runs at all is decided by the transfer code.
#include <QDebug>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "decoder/class_layer.h"
#include "decoder/dataparse.h"
#include "decoder/descriptor_layouts.h"
#include "decoder/parse_table.h"
#include "decoder/usb_ch9.h"
#include "decoder/usb_names.h"

namespace
{

// Behind the title of a descriptor cut short.
constexpr const char* kCutTitleMark = " (cut)";

// A descriptor shorter than this leaves its class codes unsaid (they end at bDeviceProtocol
// and bInterfaceProtocol): the registry learns nothing from it.
constexpr int kDeviceClassEnd = offsetof(DeviceDescriptor, bDeviceProtocol) + 1;
constexpr int kInterfaceClassEnd = offsetof(InterfaceDescriptor, bInterfaceProtocol) + 1;

// 62 UTF-16 units fill the string record; at 3 UTF-8 bytes each the text stays under 187.
constexpr int kMaxStringUnits = static_cast<int>(sizeof(StringDescriptor::wData) / sizeof(uint16_t));

// Every descriptor line: key, value and description in text colour 33, unless a caller
// builds its own fields.
void push_line(dataParse* parser, dataInfo* key, dataInfo* value, dataInfo* desc)
{
    parser->imageParseParamPush(key, value, desc);
}

dataInfo* plain_desc()
{
    return parse_text(PC_DESC, kNoColor, kParseFieldText, " ");
}

dataInfo* name_desc(const char* name)
{
    return parse_text(PC_DESC, kNoColor, kParseFieldText, "%s", name ? name : " ");
}

void push_header(dataParse* parser)
{
    parser->imageParseParamPush(parse_code(PC_KEY, RC_FIELD, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_VALUE, RC_VALUE, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_DESC, RC_DESCRIPTION, kParseHeaderBgd, kParseHeaderText));
}

// Line 2 of every descriptor table: code 50 "bLength" with "length:%d".
void push_length(dataParse* parser, uint8_t bLength)
{
    push_line(parser, parse_code(PC_KEY, RC_B_LENGTH, kNoColor, kParseFieldText),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%02x", bLength),
        parse_text(PC_DESC, kNoColor, kParseFieldText, "length:%d", bLength));
}

// Line 3 of the device, interface and endpoint tables: code 51 with the descriptor's name.
void push_named_type(dataParse* parser, uint8_t bDescriptorType, const char* name)
{
    push_line(parser, parse_code(PC_KEY, RC_B_DESCRIPTOR_TYPE, kNoColor, kParseFieldText),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%02x", bDescriptorType), name_desc(name));
}

void push_byte(dataParse* parser, const char* name, uint8_t value, dataInfo* desc)
{
    push_line(parser, parse_text(PC_KEY, kNoColor, kParseFieldText, "%s", name),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%02x", value), desc ? desc : plain_desc());
}

void push_word(dataParse* parser, const char* name, uint16_t value, dataInfo* desc)
{
    push_line(parser, parse_text(PC_KEY, kNoColor, kParseFieldText, "%s", name),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%04x", value), desc ? desc : plain_desc());
}

// An indented bit-field line of the endpoint table: no colours at all, value in decimal.
// A null description stays null and so becomes the placeholder.
void push_bits(dataParse* parser, const char* name, unsigned int value, dataInfo* desc)
{
    push_line(parser, parse_text(PC_KEY, kNoColor, kNoColor, "%s%s", kSubFieldIndent, name),
        parse_text(PC_VALUE, kNoColor, kNoColor, "%d", value), desc);
}

dataInfo* bits_desc(const char* text)
{
    return parse_text(PC_DESC, kNoColor, kNoColor, "%s", text);
}

// Closes the table under its title (a D_TEXT key with placeholders for the rest); a descriptor
// cut short says so in its title.
void close_table(dataParse* parser, const char* title, bool cut = false)
{
    parser->imageParseInfoPush(
        parse_text(PC_KEY, kParseTitleBgd, kParseTitleText, "%s%s", title, cut ? kCutTitleMark : ""), nullptr, nullptr);
    if (!parser->imageParsePush())
        qWarning("%s: no memory for its Parse View table; its lines join the next table", title);
}

// Device address of a SETUP, IN, OUT or PING token (bits 0-6 of its address word).
uint8_t token_address(const PackageToken& token)
{
    return static_cast<uint8_t>(token.raw[1] & 0x7F);
}

// Copies the bytes of a descriptor that are there (have of them, already checked against the
// walked buffer) into a record cleared first, never more than the record holds: a field the
// descriptor lacks reads 0, never a byte of the descriptor walked before.
template <typename Record> void copy_descriptor(Record* record, const unsigned char* bytes, int have)
{
    std::memset(record, 0, sizeof(Record));
    std::memcpy(record, bytes, std::min<size_t>(static_cast<size_t>(have), sizeof(Record)));
}

using Extent = DescriptorExtent;

// A line of bytes shown as hex (the rest of a descriptor the tables do not take apart).
void push_bytes_line(dataParse* parser, const char* name, const unsigned char* bytes, int n)
{
    if (n <= 0)
        return;
    // The value scratch buffer holds 4095 characters: 1365 bytes of hex.
    const int shown = std::min(n, static_cast<int>((sizeof(kv_value_buf) - 1) / 3));
    to_hex(bytes, shown, kv_value_buf);
    push_line(parser, parse_text(PC_KEY, kNoColor, kParseFieldText, "%s", name),
        parse_text_bytes(PC_VALUE, static_cast<int>(std::strlen(kv_value_buf)), kNoColor, kParseFieldText),
        shown < n ? parse_text(PC_DESC, kNoColor, kParseFieldText, "first %d of %d bytes", shown, n) : plain_desc());
}

// One field of a descriptor's layout, when its bytes are there: its value, and what it means.
void push_layout_field(dataParse* parser, const LayoutField& f, const unsigned char* bytes, const Extent& e)
{
    const int width = layout_field_width(f.kind);
    if (f.kind == LayoutKind::Rest) {
        if (e.have > f.offset)
            push_bytes_line(parser, f.name, bytes + f.offset, e.have - f.offset);
        return;
    }
    if (!e.holds(f.offset, width))
        return;
    uint32_t value = 0;
    for (int i = 0; i < width && i < 4; ++i)
        value |= static_cast<uint32_t>(bytes[f.offset + i]) << (8 * i);
    dataInfo* desc = nullptr;
    switch (f.kind) {
    case LayoutKind::Bcd16:
        desc = parse_text(PC_DESC, kNoColor, kParseFieldText, "%x.%02x", value >> 8, value & 0xFF);
        break;
    case LayoutKind::Hz24:
        desc = parse_text(PC_DESC, kNoColor, kParseFieldText, "%u Hz", value);
        break;
    case LayoutKind::Ms8x2:
        desc = parse_text(PC_DESC, kNoColor, kParseFieldText, "%u ms", 2 * value);
        break;
    default:
        desc = f.describe ? name_desc(f.describe(value)) : nullptr;
        break;
    }
    dataInfo* key = parse_text(PC_KEY, kNoColor, kParseFieldText, "%s", f.name);
    dataInfo* shown = nullptr;
    switch (f.kind) {
    case LayoutKind::U8:
    case LayoutKind::Ms8x2:
        shown = parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%02x", value);
        break;
    case LayoutKind::U16:
    case LayoutKind::Bcd16:
        shown = parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%04x", value);
        break;
    case LayoutKind::Hz24:
        shown = parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%06x", value);
        break;
    case LayoutKind::U32:
        shown = parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%08x", value);
        break;
    case LayoutKind::Uuid16: {
        // RFC 4122 text of the bytes as USB sends them (the first three fields little-endian).
        const unsigned char* u = bytes + f.offset;
        shown = parse_text(PC_VALUE, kNoColor, kParseFieldText,
            "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[3], u[2], u[1], u[0], u[5], u[4],
            u[7], u[6], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
        break;
    }
    case LayoutKind::Rest:
        break;
    }
    push_line(parser, key, shown, desc ? desc : plain_desc());
}

// The last line of a descriptor cut short: how much of it there is, and what cut it.
void push_cut_line(dataParse* parser, const Extent& e, uint16_t wLength)
{
    if (!e.cut())
        return;
    push_line(parser, parse_text(PC_KEY, kNoColor, kParseFieldText, "cut short"),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "%d of %d bytes", e.have, e.bLength),
        e.byLength ? parse_text(PC_DESC, kNoColor, kParseFieldText, "wLength %d", wLength)
                   : parse_text(PC_DESC, kNoColor, kParseFieldText, "the answer ended"));
}

} // namespace

int unicode2utf8(uint16_t unit, char* out)
{
    if (unit < 0x80) {
        out[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        out[0] = static_cast<char>(0xC0 | (unit >> 6));
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (unit >> 12));
    out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return 3;
}

// A GET_DESCRIPTOR or SET_DESCRIPTOR whose data stage is a chain of descriptors (or a report).
static bool is_descriptor_stage(const SetupDataPackage& request)
{
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    const unsigned int descriptorType = request.wValue >> 8;
    if (type == kStandardType)
        return request.bRequest == kGetDescriptor || request.bRequest == kSetDescriptor;
    // A hub's own GET_DESCRIPTOR is a class request to the device (USB 2.0 chapter 11.24.2.5).
    return type == kClassType && (request.bmRequestType & 0x1F) == 0 && request.bRequest == kGetDescriptor
        && (descriptorType == kDescriptorHub || descriptorType == kDescriptorSuperSpeedHub);
}

void dataParse::ControlDataStageProc(
    uint8_t addr, const SetupDataPackage& request, const unsigned char* bytes, int n)
{
    if (n < 1 || n > request.wLength)
        return;
    setup = request;
    if (is_descriptor_stage(request)) {
        // A report descriptor is a list of items, not of descriptors (HID 1.11 chapter 6.2.2):
        // walked as descriptors it would invent tables and endpoints. The interface's HID decoder
        // tables it item by item; without one it is tabled as its bytes.
        if ((request.wValue >> 8) == kDescriptorHidReport) {
            if (classLayer == nullptr || classLayer->decoderAt(addr, static_cast<uint8_t>(request.wIndex & 0xFF)) == nullptr)
                ReportDescriptorProc(bytes, n);
        }
        else
            DescriptorParse(bytes, n);
        return;
    }
    HubPortStatusProc(request, bytes, n);
}

void dataParse::DescriptorParse(const unsigned char* bytes, int n)
{
    // The classes learned here belong to the device the data stage came from; endpoint
    // descriptors belong to the interface descriptor before them (USB 2.0 chapter 9.4.3), and so
    // do class-specific descriptors, whose type numbers each class uses in its own way.
    const uint8_t address = token_address(curToken);
    uint8_t interface = kNoInterface;
    uint8_t alternate = 0;
    // The class of the interface the descriptors belong to: the request's own interface until
    // the walk meets an interface descriptor.
    ClassCodes walkClass {};
    if (const ClassCodes* asked = requestClass(address, setup))
        walkClass = *asked;
    int offset = 0;
    while (offset < n) {
        // Both header bytes must lie inside the collected bytes before either is trusted.
        if (n - offset < 2) {
            qDebug("descriptor walk: %d byte left at offset %d of %d, no descriptor header", n - offset, offset, n);
            return;
        }
        descLength = bytes[offset];
        descType = bytes[offset + 1];
        if (descLength == 0) {
            qDebug("descriptor walk: bLength 0 at offset %d of %d, walk ends", offset, n);
            return;
        }
        // A descriptor cut short (by wLength, or by an answer that ended early) is tabled as far
        // as its bytes go; it is the last one of the walk.
        const Extent extent { descLength, std::min<int>(descLength, n - offset), n >= setup.wLength };
        if (extent.cut())
            qDebug("descriptor walk: bLength %d at offset %d runs past the %d collected bytes: cut", descLength, offset,
                n);
        const unsigned char* descriptor = bytes + offset;
        switch (descType) {
        case kDescriptorDevice:
            copy_descriptor(&deviceDescriptor, descriptor, extent.have);
            DeviceDescriptorProc(descriptor, extent);
            if (extent.have >= kDeviceClassEnd)
                saveDeviceClass(address, deviceDescriptor);
            break;
        case kDescriptorConfiguration:
            copy_descriptor(&configDescriptor, descriptor, extent.have);
            ConfigDescriptorProc(descriptor, extent);
            break;
        case kDescriptorString:
            copy_descriptor(&stringDescriptor, descriptor, extent.have);
            if ((setup.wValue & 0xFF) == 0)
                LanguageIDDescriptorProc(descriptor, extent);
            else
                StringDescriptorProc(descriptor, extent);
            break;
        case kDescriptorInterface:
            copy_descriptor(&interfaceDescriptor, descriptor, extent.have);
            InterfaceDescriptorProc(descriptor, extent);
            if (extent.have >= kInterfaceClassEnd) {
                saveInterfaceClass(address, interfaceDescriptor);
                interface = interfaceDescriptor.bInterfaceNumber;
                alternate = interfaceDescriptor.bAlternateSetting;
                walkClass = { 1, interfaceDescriptor.bInterfaceClass, interfaceDescriptor.bInterfaceSubClass,
                    interfaceDescriptor.bInterfaceProtocol };
            }
            break;
        case kDescriptorEndpoint: {
            copy_descriptor(&endpointDescriptor, descriptor, extent.have);
            EndpointDescriptorProc(descriptor, extent);
            // Without its attributes and packet size the endpoint cannot be registered.
            if (!extent.holds(offsetof(EndpointDescriptor, wMaxPacketSize), 2))
                break;
            PointInfo info;
            info.transferType = endpointDescriptor.bmAttributes & 0x03;
            info.addr = address;
            info.ep = endpointDescriptor.bEndpointAddress & 0x0F;
            info.dir = endpointDescriptor.bEndpointAddress >> 4;
            info.maxPacket = endpointDescriptor.wMaxPacketSize & 0x7FF;
            savePointInfo(&info);
            if (interface != kNoInterface)
                saveEndpointInterface(address, endpointDescriptor.bEndpointAddress, interface);
            break;
        }
        default:
            // Every other descriptor (class, vendor, USB 3) is tabled too, under its name.
            OtherDescriptorProc(descriptor, extent, walkClass);
            if (interface != kNoInterface && classLayer)
                classLayer->onClassDescriptor(address, interface, alternate, descriptor, extent.have);
            break;
        }
        if (extent.cut())
            return;
        offset += descLength;
    }
}

void dataParse::DeviceDescriptorProc(const unsigned char* bytes, const Extent& e)
{
    DeviceDescriptor d;
    copy_descriptor(&d, bytes, e.have);
    push_header(this);
    push_length(this, d.bLength);
    if (e.holds(1, 1))
        push_named_type(this, d.bDescriptorType, "Device Descriptor");
    if (e.holds(offsetof(DeviceDescriptor, bcdUSB), 2))
        push_line(this, parse_code(PC_KEY, RC_BCD_USB, kNoColor, kParseFieldText),
            parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%04x", d.bcdUSB), name_desc(usb_release_name(d.bcdUSB)));
    if (e.holds(offsetof(DeviceDescriptor, bDeviceClass), 1))
        push_line(this, parse_code(PC_KEY, RC_B_DEVICE_CLASS, kNoColor, kParseFieldText),
            parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%02x", d.bDeviceClass),
            name_desc(usb_class_name(d.bDeviceClass)));
#define QUILLON_DEVICE_BYTE(field)                                                                                     \
    if (e.holds(offsetof(DeviceDescriptor, field), 1))                                                                 \
        push_byte(this, #field, d.field, nullptr);
#define QUILLON_DEVICE_WORD(field)                                                                                     \
    if (e.holds(offsetof(DeviceDescriptor, field), 2))                                                                 \
        push_word(this, #field, d.field, nullptr);
    QUILLON_DEVICE_BYTE(bDeviceSubClass)
    QUILLON_DEVICE_BYTE(bDeviceProtocol)
    QUILLON_DEVICE_BYTE(bMaxPacketSize0)
    QUILLON_DEVICE_WORD(idVendor)
    QUILLON_DEVICE_WORD(idProduct)
    QUILLON_DEVICE_WORD(bcdDevice)
    QUILLON_DEVICE_BYTE(iManufacturer)
    QUILLON_DEVICE_BYTE(iProduct)
    QUILLON_DEVICE_BYTE(iSerialNumber)
    QUILLON_DEVICE_BYTE(bNumConfigurations)
#undef QUILLON_DEVICE_BYTE
#undef QUILLON_DEVICE_WORD
    push_cut_line(this, e, setup.wLength);
    close_table(this, "Device Descriptor", e.cut());
}

void dataParse::ConfigDescriptorProc(const unsigned char* bytes, const Extent& e)
{
    ConfigDescriptor d;
    copy_descriptor(&d, bytes, e.have);
    push_header(this);
    push_length(this, d.bLength);
    if (e.holds(1, 1))
        push_byte(this, "bDescriptorType", d.bDescriptorType, nullptr);
    if (e.holds(offsetof(ConfigDescriptor, wTotalLength), 2))
        push_word(this, "wTotalLength", d.wTotalLength, nullptr);
    if (e.holds(offsetof(ConfigDescriptor, bNumInterfaces), 1))
        push_byte(this, "bNumInterfaces", d.bNumInterfaces, nullptr);
    if (e.holds(offsetof(ConfigDescriptor, bConfigurationValue), 1))
        push_byte(this, "bConfigurationValue", d.bConfigurationValue, nullptr);
    if (e.holds(offsetof(ConfigDescriptor, iConfiguration), 1))
        push_byte(this, "iConfiguration", d.iConfiguration, nullptr);
    // USB 2.0 chapter 9.6.3: bit 6 self-powered, bit 5 remote wakeup.
    if (e.holds(offsetof(ConfigDescriptor, bmAttributes), 1))
        push_byte(this, "bmAttributes", d.bmAttributes,
            parse_text(PC_DESC, kNoColor, kParseFieldText, "%s%s",
                (d.bmAttributes & 0x40) ? "Self Powered" : "Bus Powered",
                (d.bmAttributes & 0x20) ? ";remote wake-up" : ""));
    if (e.holds(offsetof(ConfigDescriptor, bMaxPower), 1))
        push_byte(this, "bMaxPower", d.bMaxPower, nullptr);
    push_cut_line(this, e, setup.wLength);
    close_table(this, "Config Descriptor", e.cut());
}

void dataParse::LanguageIDDescriptorProc(const unsigned char* bytes, const Extent& e)
{
    StringDescriptor d;
    copy_descriptor(&d, bytes, e.have);
    push_header(this);
    push_length(this, d.bLength);
    if (e.holds(1, 1))
        push_byte(this, "bDescriptorType", d.bDescriptorType, nullptr);
    // Only the first LANGID is shown; hosts ask for strings in that one.
    if (e.holds(2, 2))
        push_word(this, "wLANGID", d.wData[0], nullptr);
    push_cut_line(this, e, setup.wLength);
    close_table(this, "Language ID Descriptor", e.cut());
}

void dataParse::StringDescriptorProc(const unsigned char* bytes, const Extent& e)
{
    StringDescriptor d;
    copy_descriptor(&d, bytes, e.have);
    push_header(this);
    push_length(this, d.bLength);
    if (e.holds(1, 1))
        push_byte(this, "bDescriptorType", d.bDescriptorType, nullptr);
    // The whole units present, up to the first U+0000 (some devices count one into bLength).
    const int units = std::min(kMaxStringUnits, (std::min<int>(e.have, sizeof(StringDescriptor)) - 2) / 2);
    // A whole descriptor of two bytes is the empty string; a cut one has no text to show.
    if (units > 0 || !e.cut()) {
        int textLen = 0;
        for (int i = 0; i < units; ++i) {
            const uint16_t unit = d.wData[i];
            if (unit == 0)
                break;
            textLen += unicode2utf8(unit, kv_value_buf + textLen);
        }
        push_line(this, parse_text(PC_KEY, kNoColor, kNoColor, "wData"),
            parse_text_bytes(PC_VALUE, textLen, kNoColor, kNoColor), nullptr);
    }
    push_cut_line(this, e, setup.wLength);
    close_table(this, "String Descriptor", e.cut());
}

void dataParse::InterfaceDescriptorProc(const unsigned char* bytes, const Extent& e)
{
    InterfaceDescriptor d;
    copy_descriptor(&d, bytes, e.have);
    push_header(this);
    push_length(this, d.bLength);
    if (e.holds(1, 1))
        push_named_type(this, d.bDescriptorType, "Interface Descriptor");
#define QUILLON_INTERFACE_BYTE(field, desc)                                                                            \
    if (e.holds(offsetof(InterfaceDescriptor, field), 1))                                                              \
        push_byte(this, #field, d.field, desc);
    QUILLON_INTERFACE_BYTE(bInterfaceNumber, nullptr)
    QUILLON_INTERFACE_BYTE(bAlternateSetting, nullptr)
    QUILLON_INTERFACE_BYTE(bNumEndpoints, nullptr)
    QUILLON_INTERFACE_BYTE(bInterfaceClass, name_desc(usb_class_name(d.bInterfaceClass)))
    QUILLON_INTERFACE_BYTE(bInterfaceSubClass, nullptr)
    QUILLON_INTERFACE_BYTE(bInterfaceProtocol, nullptr)
    QUILLON_INTERFACE_BYTE(iInterface, nullptr)
#undef QUILLON_INTERFACE_BYTE
    push_cut_line(this, e, setup.wLength);
    close_table(this, "Interface Descriptor", e.cut());
}

void dataParse::EndpointDescriptorProc(const unsigned char* bytes, const Extent& e)
{
    EndpointDescriptor d;
    copy_descriptor(&d, bytes, e.have);
    const unsigned int address = d.bEndpointAddress;
    const unsigned int attributes = d.bmAttributes;
    const unsigned int maxPacket = d.wMaxPacketSize;

    push_header(this);
    push_length(this, d.bLength);
    if (e.holds(1, 1))
        push_named_type(this, d.bDescriptorType, "Endpoint Descriptor");
    // USB 2.0 chapter 9.6.6: bEndpointAddress bits 0-3 number, bit 7 direction (the whole
    // upper nibble is shown, as the registry keeps it).
    if (e.holds(offsetof(EndpointDescriptor, bEndpointAddress), 1)) {
        push_byte(this, "bEndpointAddress", d.bEndpointAddress, nullptr);
        push_bits(this, "numb", address & 0x0F, bits_desc(" "));
        push_bits(this, "direction", address >> 4, bits_desc((address >> 4) == 0 ? "OUT" : "IN"));
    }
    // bmAttributes bits 0-1 transfer type, 2-3 synchronisation, 4-5 usage.
    if (e.holds(offsetof(EndpointDescriptor, bmAttributes), 1)) {
        push_byte(this, "bmAttributes", d.bmAttributes, nullptr);
        const char* typeName = usb_endpoint_type_name(attributes & 0x03);
        push_bits(this, "transType", attributes & 0x03, bits_desc(typeName ? typeName : " "));
        push_bits(this, "syncType", (attributes >> 2) & 0x03, bits_desc(" "));
        push_bits(this, "useType", (attributes >> 4) & 0x03, bits_desc(" "));
        push_bits(this, "reserve", (attributes >> 6) & 0x03, bits_desc(" "));
    }
    // wMaxPacketSize bits 0-10 size, 11-12 additional transactions per microframe.
    if (e.holds(offsetof(EndpointDescriptor, wMaxPacketSize), 2)) {
        push_word(this, "wMaxPacketSize", d.wMaxPacketSize, nullptr);
        push_bits(this, "size", maxPacket & 0x7FF, nullptr);
        push_bits(this, "transCount", (maxPacket >> 11) & 0x03, bits_desc(" "));
        push_bits(this, "reserve", (maxPacket >> 13) & 0x07, bits_desc(" "));
    }
    if (e.holds(offsetof(EndpointDescriptor, bInterval), 1))
        push_byte(this, "bInterval", d.bInterval, nullptr);
    // bRefresh and bSynchAddress exist in the 9-byte endpoints of audio class 1.0 alone.
    if (e.holds(offsetof(EndpointDescriptor, bRefresh), 1))
        push_byte(this, "bRefresh", d.bRefresh, nullptr);
    if (e.holds(offsetof(EndpointDescriptor, bSynchAddress), 1))
        push_byte(this, "bSynchAddress", d.bSynchAddress, nullptr);
    push_cut_line(this, e, setup.wLength);
    close_table(this, "Endpoint Descriptor", e.cut());
}

void dataParse::OtherDescriptorProc(const unsigned char* bytes, const Extent& e, const ClassCodes& owner)
{
    const uint8_t type = bytes[1];
    const unsigned int classCode = owner.known ? owner.classCode : 0;
    const char* name = usb_descriptor_type_name(type, 1, classCode, owner.known ? owner.subClass : 0);
    const int subtype = e.holds(2, 1) ? bytes[2] : -1;
    const DescriptorLayout* layout = find_descriptor_layout(
        type, classCode, owner.known ? owner.subClass : 0, owner.known ? owner.protocol : 0, subtype);
    push_header(this);
    push_length(this, bytes[0]);
    push_named_type(this, type, name);
    if (layout == nullptr) {
        push_bytes_line(this, "bytes", bytes + 2, e.have - 2);
    } else {
        if (layout->subtypeName != nullptr && subtype >= 0)
            push_byte(this, type == kDescriptorDeviceCapability ? "bDevCapabilityType" : "bDescriptorSubtype",
                static_cast<uint8_t>(subtype), name_desc(*layout->subtypeName ? layout->subtypeName : nullptr));
        for (size_t i = 0; i < layout->count; ++i)
            push_layout_field(this, layout->fields[i], bytes, e);
    }
    push_cut_line(this, e, setup.wLength);
    char title[64];
    if (name == nullptr)
        std::snprintf(title, sizeof(title), "Descriptor 0x%02x", type);
    close_table(this, name ? name : title, e.cut());
}

void dataParse::ReportDescriptorProc(const unsigned char* bytes, int n)
{
    push_header(this);
    push_line(this, parse_text(PC_KEY, kNoColor, kParseFieldText, "wLength"),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%04x", setup.wLength),
        parse_text(PC_DESC, kNoColor, kParseFieldText, "length:%d", n));
    push_bytes_line(this, "items", bytes, n);
    close_table(this, usb_descriptor_type_name(kDescriptorHidReport, 0));
}
