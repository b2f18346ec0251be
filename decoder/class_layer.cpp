// SPDX-License-Identifier: BSD-3-Clause
// Routing of class traffic to the class decoder of its interface, and the decoders' lifetime
// per device address. What each class decodes is its own file's (class_hid.cpp, ...).
#include "decoder/class_layer.h"

#include "decoder/class_table.h"

#include <cstring>

namespace
{

// bmRequestType (USB 2.0 chapter 9.3.1, table 9-2).
constexpr unsigned int kRecipientInterface = 1;
constexpr unsigned int kRecipientEndpoint = 2;
constexpr unsigned int kStandardType = 0;
constexpr unsigned int kClassType = 1;
constexpr uint8_t kGetDescriptor = 6;
// Class descriptor types (0x20 to 0x3F, USB 2.0 chapter 9.4.3 leaves them to the classes).
constexpr unsigned int kFirstClassDescriptor = 0x20;
constexpr unsigned int kLastClassDescriptor = 0x3F;

int endpoint_slot(uint8_t endpointAddress)
{
    return (endpointAddress & 0x0F) + ((endpointAddress & 0x80) != 0 ? 16 : 0);
}

bool same_codes(const ClassCodes& a, const ClassCodes& b)
{
    static_assert(sizeof(ClassCodes) == 4, "class codes compared as one word");
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

ClassLayer::ClassLayer(dataParse& parser)
    : m_parser(parser)
{
}

ClassLayer::~ClassLayer() = default;

void ClassLayer::forget(uint8_t addr)
{
    if (addr >= kDeviceAddressCount)
        return;
    for (Slot& slot : m_slots[addr]) {
        slot.decoder.reset();
        slot.codes = ClassCodes {};
    }
}

ClassDecoder* ClassLayer::decoderAt(uint8_t addr, uint8_t interfaceNumber)
{
    if (addr >= kDeviceAddressCount || interfaceNumber >= kClassInterfaceCapacity)
        return nullptr;
    const ClassCodes& codes = m_parser.deviceClasses[addr].interfaces[interfaceNumber];
    Slot& slot = m_slots[addr][interfaceNumber];
    if (!same_codes(slot.codes, codes)) {
        // First traffic, or the interface was announced anew (another configuration or
        // alternate setting): a decoder for what it says now.
        ClassContext context;
        context.address = addr;
        context.interfaceNumber = interfaceNumber;
        context.codes = codes;
        slot.decoder = make_class_decoder(context);
        slot.codes = codes;
    }
    return slot.decoder.get();
}

void ClassLayer::pushTable(ClassTable& table, uint8_t addr, uint8_t interfaceNumber)
{
    // The class that filled it names the table for readers ("class": "msc" in jsonl).
    const char* name = class_decoder_name(m_slots[addr][interfaceNumber].codes);
    table.className = name != nullptr ? name : "";
    push_class_table(m_parser, table);
}

void ClassLayer::onRequest(uint8_t addr, const SetupDataPackage& request)
{
    if (((request.bmRequestType >> 5) & 0x03) != kClassType || addr >= kDeviceAddressCount)
        return;
    uint8_t interfaceNumber = kNoInterface;
    const unsigned int recipient = request.bmRequestType & 0x1F;
    if (recipient == kRecipientInterface)
        interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
    else if (recipient == kRecipientEndpoint)
        interfaceNumber = m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(request.wIndex & 0xFF)];
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->request(request, table))
        pushTable(table, addr, interfaceNumber);
}

void ClassLayer::onControlData(uint8_t addr, const SetupDataPackage& request, const unsigned char* bytes, int n)
{
    if (n <= 0 || addr >= kDeviceAddressCount)
        return;
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    const unsigned int recipient = request.bmRequestType & 0x1F;
    const unsigned int descriptorType = request.wValue >> 8;
    uint8_t interfaceNumber = kNoInterface;
    if (type == kClassType && recipient == kRecipientInterface)
        interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
    else if (type == kClassType && recipient == kRecipientEndpoint)
        interfaceNumber = m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(request.wIndex & 0xFF)];
    else if (type == kStandardType && request.bRequest == kGetDescriptor && recipient == kRecipientInterface
        && descriptorType >= kFirstClassDescriptor && descriptorType <= kLastClassDescriptor)
        interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->controlData(request, bytes, n, table))
        pushTable(table, addr, interfaceNumber);
}

void ClassLayer::onEndpointData(uint8_t addr, uint8_t endpointAddress, const unsigned char* bytes, int n)
{
    if (n <= 0 || addr >= kDeviceAddressCount)
        return;
    const uint8_t interfaceNumber = m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(endpointAddress)];
    if (interfaceNumber == kNoInterface)
        return;
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->endpointData(endpointAddress, bytes, n, table))
        pushTable(table, addr, interfaceNumber);
}
