// SPDX-License-Identifier: BSD-3-Clause
// The Enumeration View table chain of the decoder (the title and table lists being filled, the
// chain of finished tables the dispatcher takes) and the table of one eight-byte SETUP
// request. The descriptor tables of the data stage are descriptors.cpp's; the request
// summary of the transfer row is the transfer code's.
#include <QDebug>

#include "decoder/dataparse.h"
#include "decoder/parse_table.h"
#include "decoder/usb_ch9.h"
#include "decoder/usb_names.h"

#include <algorithm>
#include <cstdio>

// Descriptor index (low byte of wValue) of the last GET_DESCRIPTOR request decoded; it picks
// between the two names of descriptor type 3. Consumer thread only.
static uint8_t descIndex = 0;

namespace
{

// A port's status answer: wPortStatus and wPortChange (USB 2.0 chapter 11.24.2.7).
constexpr int kPortStatusBytes = 4;
constexpr int kStatusBits = 16;

// A class request to recipient Other: a request to one port of a hub (USB 2.0 chapter
// 11.24.2), the port number in the low byte of wIndex.
bool is_hub_port_request(const SetupDataPackage& r)
{
    return ((r.bmRequestType >> 5) & 0x03) == kClassType && (r.bmRequestType & 0x1F) == kRecipientOther;
}

// A hub's GET_DESCRIPTOR of its own descriptor: a class request to the device.
bool is_hub_descriptor_request(const SetupDataPackage& r)
{
    const unsigned int type = r.wValue >> 8;
    return ((r.bmRequestType >> 5) & 0x03) == kClassType && (r.bmRequestType & 0x1F) == 0
        && r.bRequest == kGetDescriptor && (type == kDescriptorHub || type == kDescriptorSuperSpeedHub);
}

// Appends a triple to *list, creating the list first; absent fields become placeholders.
// When the list cannot be created or the append fails, the fields are released: the table
// loses that line rather than leaking it.
void push_triple(kvLinkedList** list, dataInfo* key, dataInfo* value, dataInfo* desc)
{
    if (!key)
        key = create_null_data_info();
    if (!value)
        value = create_null_data_info();
    if (!desc)
        desc = create_null_data_info();
    if (!*list)
        *list = create_kv_linked_list();
    if (!*list || kvd_list_append(*list, key, value, desc) != 0) {
        free_data_info(key);
        free_data_info(value);
        free_data_info(desc);
    }
}

// "Field" "Value" "Description": the first line of every Enumeration View table.
dataInfo* header_code(ParseColumn column, uint8_t code)
{
    return parse_code(column, code, kParseHeaderBgd, kParseHeaderText);
}

} // namespace

void dataParse::imageParseInfoPush(dataInfo* key, dataInfo* value, dataInfo* desc)
{
    if (value == nullptr && desc == nullptr && tableOrigin.pto_known) {
        value = parse_u8(PC_VALUE, tableOrigin.pto_address);
        desc = parse_i32(PC_DESC, static_cast<int32_t>(tableOrigin.pto_package));
    }
    push_triple(&parseTitle, key, value, desc);
}

void dataParse::imageParseParamPush(dataInfo* key, dataInfo* value, dataInfo* desc)
{
    push_triple(&parseTable, key, value, desc);
}

parseTableNode* dataParse::imageParsePush()
{
    parseTableNode* node = create_table_node();
    if (!node)
        return nullptr;
    // A table that got no title (or no lines) keeps the node's own empty list, so the
    // dispatcher never hands a model a missing list.
    if (parseTitle) {
        free_kv_linked_list(node->title);
        node->title = parseTitle;
    }
    if (parseTable) {
        free_kv_linked_list(node->table);
        node->table = parseTable;
    }
    if (!node->title)
        node->title = create_kv_linked_list();
    if (!node->table)
        node->table = create_kv_linked_list();
    parseTitle = nullptr;
    parseTable = nullptr;
    node->next = nullptr;

    parseTableNode** tail = &parseList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return node;
}

parseTableNode* dataParse::takeParseList()
{
    parseTableNode* chain = parseList;
    parseList = nullptr;
    return chain;
}

parseTableNode* dataParse::SetupDataPackageProc(SetupDataPackage request)
{
    const unsigned int recipient = request.bmRequestType & 0x1F;
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    const unsigned int direction = request.bmRequestType >> 7;
    const unsigned int bRequest = request.bRequest;
    const unsigned int wValue = request.wValue;
    const bool standard = type == 0;
    const uint8_t f = kParseFieldText;

    imageParseParamPush(
        header_code(PC_KEY, RC_FIELD), header_code(PC_VALUE, RC_VALUE), header_code(PC_DESC, RC_DESCRIPTION));

    imageParseParamPush(parse_code(PC_KEY, RC_BM_REQUEST, kNoColor, f),
        parse_text(PC_VALUE, kNoColor, f, "0x%02x", request.bmRequestType), parse_text(PC_DESC, kNoColor, f, " "));
    // Sub-field lines whose code has no name get the placeholder (a null description).
    const char* recipientName = usb_recipient_name(recipient);
    imageParseParamPush(parse_text(PC_KEY, kNoColor, kNoColor, "%sRecipient", kSubFieldIndent),
        parse_u8(PC_VALUE, recipient),
        recipientName ? parse_text(PC_DESC, kNoColor, kNoColor, "%s", recipientName) : nullptr);
    const char* typeName = usb_request_type_name(type);
    imageParseParamPush(parse_text(PC_KEY, kNoColor, kNoColor, "%sType", kSubFieldIndent), parse_u8(PC_VALUE, type),
        typeName ? parse_text(PC_DESC, kNoColor, kNoColor, "%s", typeName) : nullptr);
    const char* directionName = usb_direction_name(direction);
    imageParseParamPush(parse_text(PC_KEY, kNoColor, kNoColor, "%sDirection", kSubFieldIndent),
        parse_u8(PC_VALUE, direction),
        directionName ? parse_text(PC_DESC, kNoColor, kNoColor, "%s", directionName) : nullptr);

    // Standard names for standard requests, the class's own for class requests: the same text
    // as the transfer row's. An unnamed standard code keeps the blank; any other unnamed
    // request shows its number.
    const uint8_t address = curToken.raw[1] & 0x7F;
    const char* requestName = this->requestName(address, request);
    dataInfo* requestDesc = requestName != nullptr ? parse_text(PC_DESC, kNoColor, f, "%s", requestName)
        : standard                                 ? parse_text(PC_DESC, kNoColor, f, " ")
                                                   : parse_text(PC_DESC, kNoColor, f, "0x%02x", bRequest);
    imageParseParamPush(parse_code(PC_KEY, RC_B_REQUEST, kNoColor, f),
        parse_text(PC_VALUE, kNoColor, f, "0x%02x", bRequest), requestDesc);

    // wValue means an address, a configuration or a descriptor only in those standard
    // requests; a class request with the same code (HID Set Report is 9) means something else.
    // A hub port's Set and Clear Feature carry a feature selector there (USB 2.0 table 11-17).
    const bool portRequest = is_hub_port_request(request);
    const bool portFeature = portRequest && (bRequest == kClearFeature || bRequest == kSetFeature);
    const char* featureName = portFeature ? usb_hub_feature_name(wValue, true) : nullptr;
    dataInfo* valueDesc = nullptr;
    if (standard && bRequest == kSetAddress)
        valueDesc = parse_text(PC_DESC, kNoColor, f, "Address:%d", static_cast<int>(wValue));
    else if (standard && bRequest == kSetConfiguration)
        valueDesc = parse_text(PC_DESC, kNoColor, f, "Config:%d", static_cast<int>(wValue));
    else if (featureName)
        valueDesc = parse_text(PC_DESC, kNoColor, f, "%s", featureName);
    else
        valueDesc = parse_text(PC_DESC, kNoColor, f, " ");
    imageParseParamPush(
        parse_code(PC_KEY, RC_W_VALUE, kNoColor, f), parse_text(PC_VALUE, kNoColor, f, "0x%04x", wValue), valueDesc);

    if (standard && bRequest == kSetAddress) {
        // A device is about to answer at wValue: what was learned for that address, and for the
        // address it leaves (0 during enumeration), belongs to devices gone.
        forgetDeviceClasses(static_cast<uint8_t>(wValue & 0x7F));
        forgetDeviceClasses(address);
    }

    if ((standard && bRequest == kGetDescriptor) || is_hub_descriptor_request(request)) {
        descIndex = static_cast<uint8_t>(wValue & 0xFF);
        const unsigned int descriptorType = wValue >> 8;
        imageParseParamPush(
            parse_text(PC_KEY, kNoColor, kNoColor, "%sindex", kSubFieldIndent), parse_u8(PC_VALUE, descIndex), nullptr);
        // Class-specific types are named by the class of the interface asked.
        const ClassCodes* asked = requestClass(address, request);
        const char* descriptorName = usb_descriptor_type_name(
            descriptorType, descIndex, asked ? asked->classCode : 0, asked ? asked->subClass : 0);
        imageParseParamPush(parse_text(PC_KEY, kNoColor, kNoColor, "%stype", kSubFieldIndent),
            parse_u8(PC_VALUE, static_cast<uint8_t>(descriptorType)),
            descriptorName ? parse_text(PC_DESC, kNoColor, kNoColor, "%s", descriptorName) : nullptr);
    }

    // A port request names its port in the low byte of wIndex (the high byte is a test
    // selector or an indicator colour for two features, USB 2.0 chapter 11.24.2.13).
    imageParseParamPush(parse_code(PC_KEY, RC_W_INDEX, kNoColor, f),
        parse_text(PC_VALUE, kNoColor, f, "0x%04x", request.wIndex),
        portRequest ? parse_text(PC_DESC, kNoColor, f, "Port %d", request.wIndex & 0xFF)
                    : parse_text(PC_DESC, kNoColor, f, " "));
    imageParseParamPush(parse_code(PC_KEY, RC_W_LENGTH, kNoColor, f),
        parse_text(PC_VALUE, kNoColor, f, "0x%04x", request.wLength), parse_text(PC_DESC, kNoColor, f, " "));

    // A reserved request type (3) has no name to title the table with: three placeholders.
    const char* title = usb_request_type_title(type);
    imageParseInfoPush(
        title ? parse_text(PC_KEY, kParseTitleBgd, kParseTitleText, "%s", title) : nullptr, nullptr, nullptr);

    parseTableNode* node = imageParsePush();
    if (!node)
        qWarning("SETUP request %02x %02x: no memory for its Parse View table; its lines join the next table",
            request.bmRequestType, request.bRequest);
    return node;
}

int dataParse::requestSummary(uint8_t addr, const SetupDataPackage& request, char* out, int capacity) const
{
    if (!is_hub_port_request(request) || capacity <= 0)
        return 0;
    const char* name = requestName(addr, request);
    if (!name)
        return 0;
    // As a hub's port requests are read: "Set Feature [Port 2: PORT_RESET]", "Get Status [Port 1]".
    const unsigned int port = request.wIndex & 0xFF;
    const char* feature = (request.bRequest == kClearFeature || request.bRequest == kSetFeature)
        ? usb_hub_feature_name(request.wValue, true)
        : nullptr;
    int n = 0;
    if (feature)
        n = std::snprintf(out, static_cast<size_t>(capacity), "%s [Port %u: %s]", name, port, feature);
    else
        n = std::snprintf(out, static_cast<size_t>(capacity), "%s [Port %u]", name, port);
    return n < 0 ? 0 : std::min(n, capacity - 1);
}

void dataParse::HubPortStatusProc(const SetupDataPackage& request, const unsigned char* bytes, int n)
{
    if (!is_hub_port_request(request) || request.bRequest != kGetStatus || (request.bmRequestType & 0x80) == 0)
        return;
    const uint8_t f = kParseFieldText;
    imageParseParamPush(
        header_code(PC_KEY, RC_FIELD), header_code(PC_VALUE, RC_VALUE), header_code(PC_DESC, RC_DESCRIPTION));
    // wPortStatus, then wPortChange, each followed by one line per defined bit.
    for (int word = 0; word < 2 && 2 * word + 2 <= n; ++word) {
        const bool change = word == 1;
        const unsigned int value = bytes[2 * word] | (bytes[2 * word + 1] << 8);
        char names[sizeof(kv_desc_buf)];
        int used = 0;
        names[0] = '\0';
        for (int bit = 0; bit < kStatusBits; ++bit) {
            const char* bitName = usb_port_status_bit_name(static_cast<unsigned int>(bit), change);
            if (bitName && (value & (1u << bit)) && used < static_cast<int>(sizeof(names)))
                used += std::snprintf(
                    names + used, sizeof(names) - static_cast<size_t>(used), "%s%s", used ? ", " : "", bitName);
        }
        imageParseParamPush(parse_text(PC_KEY, kNoColor, f, "%s", change ? "wPortChange" : "wPortStatus"),
            parse_text(PC_VALUE, kNoColor, f, "0x%04x", value),
            parse_text(PC_DESC, kNoColor, f, "%s", used ? names : " "));
        for (int bit = 0; bit < kStatusBits; ++bit) {
            const char* bitName = usb_port_status_bit_name(static_cast<unsigned int>(bit), change);
            if (bitName)
                imageParseParamPush(parse_text(PC_KEY, kNoColor, kNoColor, "%s%s", kSubFieldIndent, bitName),
                    parse_u8(PC_VALUE, (value >> bit) & 1), nullptr);
        }
        // Neither speed bit of a connected port: a full-speed device (table 11-21, bits 9, 10).
        if (!change && (value & 1))
            imageParseParamPush(parse_text(PC_KEY, kNoColor, kNoColor, "%sspeed", kSubFieldIndent),
                parse_text(PC_VALUE, kNoColor, kNoColor, "%s",
                    (value & 0x200)       ? "low"
                        : (value & 0x400) ? "high"
                                          : "full"),
                nullptr);
    }
    if (n < kPortStatusBytes)
        imageParseParamPush(parse_text(PC_KEY, kNoColor, f, "cut short"),
            parse_text(PC_VALUE, kNoColor, f, "%d of %d bytes", n, kPortStatusBytes),
            parse_text(PC_DESC, kNoColor, f, "%s", n >= request.wLength ? "wLength" : "the answer ended"));
    imageParseInfoPush(parse_text(PC_KEY, kParseTitleBgd, kParseTitleText, "Port %d Status%s", request.wIndex & 0xFF,
                           n < kPortStatusBytes ? " (cut)" : ""),
        nullptr, nullptr);
    if (!imageParsePush())
        qWarning("port status: no memory for its Parse View table; its lines join the next table");
}
