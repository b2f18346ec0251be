// The walk over a completed GET_DESCRIPTOR / SET_DESCRIPTOR data stage and the Parse View
// table of each standard descriptor it meets (device, configuration, language-ID table,
// string, interface, endpoint). Endpoints go to the endpoint registry, device and interface
// classes to the class registry; when a walk runs at all is decided by the transfer code.
#include <QDebug>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "decoder/dataparse.h"
#include "decoder/parse_table.h"
#include "decoder/usb_names.h"

namespace
{

// USB 2.0 chapter 9.4, table 9-5.
constexpr uint8_t kDeviceType = 1;
constexpr uint8_t kConfigurationType = 2;
constexpr uint8_t kStringType = 3;
constexpr uint8_t kInterfaceType = 4;
constexpr uint8_t kEndpointType = 5;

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
    parser->imageParseParamPush(parse_code(PC_KEY, 42, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_VALUE, 43, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_DESC, 44, kParseHeaderBgd, kParseHeaderText));
}

// Line 2 of every descriptor table: code 50 "bLength" with "length:%d".
void push_length(dataParse* parser, uint8_t bLength)
{
    push_line(parser, parse_code(PC_KEY, 50, kNoColor, kParseFieldText),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%02x", bLength),
        parse_text(PC_DESC, kNoColor, kParseFieldText, "length:%d", bLength));
}

// Line 3 of the device, interface and endpoint tables: code 51 with the descriptor's name.
void push_named_type(dataParse* parser, uint8_t bDescriptorType, const char* name)
{
    push_line(parser, parse_code(PC_KEY, 51, kNoColor, kParseFieldText),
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

// Closes the table under its title (a D_TEXT key with placeholders for the rest).
void close_table(dataParse* parser, const char* title)
{
    parser->imageParseInfoPush(parse_text(PC_KEY, kParseTitleBgd, kParseTitleText, "%s", title), nullptr, nullptr);
    if (!parser->imageParsePush())
        qWarning("%s: no memory for its Parse View table; its lines join the next table", title);
}

// Device address of a SETUP, IN, OUT or PING token (bits 0-6 of its address word).
uint8_t token_address(const PackageToken& token)
{
    return static_cast<uint8_t>(token.raw[1] & 0x7F);
}

// Copies the descriptor at bytes (length bLength, already checked against the walked buffer)
// into a record, never more than the record holds.
template <typename Record> void copy_descriptor(Record* record, const unsigned char* bytes, int bLength)
{
    std::memcpy(record, bytes, std::min<size_t>(static_cast<size_t>(bLength), sizeof(Record)));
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

void dataParse::DescriptorParse(const unsigned char* bytes, int n)
{
    // The classes learned here belong to the device the data stage came from; endpoint
    // descriptors belong to the interface descriptor before them (USB 2.0 chapter 9.4.3).
    const uint8_t address = token_address(curToken);
    uint8_t interface = kNoInterface;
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
        if (descLength > n - offset) {
            qDebug("descriptor walk: bLength %d at offset %d runs past the %d collected bytes, walk ends", descLength,
                offset, n);
            return;
        }
        const unsigned char* descriptor = bytes + offset;
        switch (descType) {
        case kDeviceType:
            copy_descriptor(&deviceDescriptor, descriptor, descLength);
            DeviceDescriptorProc(deviceDescriptor);
            if (descLength >= kDeviceClassEnd)
                saveDeviceClass(address, deviceDescriptor);
            break;
        case kConfigurationType:
            copy_descriptor(&configDescriptor, descriptor, descLength);
            ConfigDescriptorProc(configDescriptor);
            break;
        case kStringType:
            // Cleared first so that a short string ends at its own last unit.
            std::memset(&stringDescriptor, 0, sizeof(stringDescriptor));
            copy_descriptor(&stringDescriptor, descriptor, descLength);
            if ((setup.wValue & 0xFF) == 0)
                LanguageIDDescriptorProc(stringDescriptor);
            else
                StringDescriptorProc(stringDescriptor);
            break;
        case kInterfaceType:
            copy_descriptor(&interfaceDescriptor, descriptor, descLength);
            InterfaceDescriptorProc(interfaceDescriptor);
            if (descLength >= kInterfaceClassEnd) {
                saveInterfaceClass(address, interfaceDescriptor);
                interface = interfaceDescriptor.bInterfaceNumber;
            }
            break;
        case kEndpointType: {
            copy_descriptor(&endpointDescriptor, descriptor, descLength);
            EndpointDescriptorPro(endpointDescriptor);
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
            // Class and vendor descriptors (HID, CS_INTERFACE, ...) are stepped over.
            break;
        }
        offset += descLength;
    }
}

void dataParse::DeviceDescriptorProc(DeviceDescriptor d)
{
    push_header(this);
    push_length(this, d.bLength);
    push_named_type(this, d.bDescriptorType, "Device Descriptor");
    push_line(this, parse_code(PC_KEY, 52, kNoColor, kParseFieldText),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%04x", d.bcdUSB), name_desc(usb_release_name(d.bcdUSB)));
    push_line(this, parse_code(PC_KEY, 53, kNoColor, kParseFieldText),
        parse_text(PC_VALUE, kNoColor, kParseFieldText, "0x%02x", d.bDeviceClass),
        name_desc(usb_class_name(d.bDeviceClass)));
    push_byte(this, "bDeviceSubClass", d.bDeviceSubClass, nullptr);
    push_byte(this, "bDeviceProtocol", d.bDeviceProtocol, nullptr);
    push_byte(this, "bMaxPacketSize0", d.bMaxPacketSize0, nullptr);
    push_word(this, "idVendor", d.idVendor, nullptr);
    push_word(this, "idProduct", d.idProduct, nullptr);
    push_word(this, "bcdDevice", d.bcdDevice, nullptr);
    push_byte(this, "iManufacturer", d.iManufacturer, nullptr);
    push_byte(this, "iProduct", d.iProduct, nullptr);
    push_byte(this, "iSerialNumber", d.iSerialNumber, nullptr);
    push_byte(this, "bNumConfigurations", d.bNumConfigurations, nullptr);
    close_table(this, "Device Descriptor");
}

void dataParse::ConfigDescriptorProc(ConfigDescriptor d)
{
    push_header(this);
    push_length(this, d.bLength);
    push_byte(this, "bDescriptorType", d.bDescriptorType, nullptr);
    push_word(this, "wTotalLength", d.wTotalLength, nullptr);
    push_byte(this, "bNumInterfaces", d.bNumInterfaces, nullptr);
    push_byte(this, "bConfigurationValue", d.bConfigurationValue, nullptr);
    push_byte(this, "iConfiguration", d.iConfiguration, nullptr);
    // USB 2.0 chapter 9.6.3: bit 6 self-powered, bit 5 remote wakeup.
    push_byte(this, "bmAttributes", d.bmAttributes,
        parse_text(PC_DESC, kNoColor, kParseFieldText, "%s%s", (d.bmAttributes & 0x40) ? "Self Powered" : "Bus Powered",
            (d.bmAttributes & 0x20) ? ";remote wake-up" : ""));
    push_byte(this, "bMaxPower", d.bMaxPower, nullptr);
    close_table(this, "Config Descriptor");
}

void dataParse::LanguageIDDescriptorProc(StringDescriptor d)
{
    push_header(this);
    push_length(this, d.bLength);
    push_byte(this, "bDescriptorType", d.bDescriptorType, nullptr);
    // Only the first LANGID is shown; hosts ask for strings in that one.
    push_word(this, "wLANGID", d.wData[0], nullptr);
    close_table(this, "Language ID Descriptor");
}

void dataParse::StringDescriptorProc(StringDescriptor d)
{
    push_header(this);
    push_length(this, d.bLength);
    push_byte(this, "bDescriptorType", d.bDescriptorType, nullptr);
    int textLen = 0;
    for (int i = 0; i < kMaxStringUnits; ++i) {
        const uint16_t unit = d.wData[i];
        if (unit == 0)
            break;
        textLen += unicode2utf8(unit, kv_value_buf + textLen);
    }
    push_line(this, parse_text(PC_KEY, kNoColor, kNoColor, "wData"),
        parse_text_bytes(PC_VALUE, textLen, kNoColor, kNoColor), nullptr);
    close_table(this, "String Descriptor");
}

void dataParse::InterfaceDescriptorProc(InterfaceDescriptor d)
{
    push_header(this);
    push_length(this, d.bLength);
    push_named_type(this, d.bDescriptorType, "Interface Descriptor");
    push_byte(this, "bInterfaceNumber", d.bInterfaceNumber, nullptr);
    push_byte(this, "bAlternateSetting", d.bAlternateSetting, nullptr);
    push_byte(this, "bNumEndpoints", d.bNumEndpoints, nullptr);
    push_byte(this, "bInterfaceClass", d.bInterfaceClass, name_desc(usb_class_name(d.bInterfaceClass)));
    push_byte(this, "bInterfaceSubClass", d.bInterfaceSubClass, nullptr);
    push_byte(this, "bInterfaceProtocol", d.bInterfaceProtocol, nullptr);
    push_byte(this, "iInterface", d.iInterface, nullptr);
    close_table(this, "Interface Descriptor");
}

void dataParse::EndpointDescriptorPro(EndpointDescriptor d)
{
    const unsigned int address = d.bEndpointAddress;
    const unsigned int attributes = d.bmAttributes;
    const unsigned int maxPacket = d.wMaxPacketSize;

    push_header(this);
    push_length(this, d.bLength);
    push_named_type(this, d.bDescriptorType, "Endpoint Descriptor");
    // USB 2.0 chapter 9.6.6: bEndpointAddress bits 0-3 number, bit 7 direction (the whole
    // upper nibble is shown, as the registry keeps it).
    push_byte(this, "bEndpointAddress", d.bEndpointAddress, nullptr);
    push_bits(this, "numb", address & 0x0F, bits_desc(" "));
    push_bits(this, "direction", address >> 4, bits_desc((address >> 4) == 0 ? "OUT" : "IN"));
    // bmAttributes bits 0-1 transfer type, 2-3 synchronisation, 4-5 usage.
    push_byte(this, "bmAttributes", d.bmAttributes, nullptr);
    const char* typeName = usb_endpoint_type_name(attributes & 0x03);
    push_bits(this, "transType", attributes & 0x03, bits_desc(typeName ? typeName : " "));
    push_bits(this, "syncTyep", (attributes >> 2) & 0x03, bits_desc(" "));
    push_bits(this, "useTyep", (attributes >> 4) & 0x03, bits_desc(" "));
    push_bits(this, "reserve", (attributes >> 6) & 0x03, bits_desc(" "));
    // wMaxPacketSize bits 0-10 size, 11-12 additional transactions per microframe.
    push_word(this, "wMaxPacketSize", d.wMaxPacketSize, nullptr);
    push_bits(this, "size", maxPacket & 0x7FF, nullptr);
    push_bits(this, "trasCount", (maxPacket >> 11) & 0x03, bits_desc(" "));
    push_bits(this, "reserve", (maxPacket >> 13) & 0x07, bits_desc(" "));
    push_byte(this, "bInterval", d.bInterval, nullptr);
    push_byte(this, "bRefresh", d.bRefresh, nullptr);
    push_byte(this, "bSynchAddress", d.bSynchAddress, nullptr);
    close_table(this, "Endpoint Descriptor");
}
