// SPDX-License-Identifier: BSD-3-Clause
// Routing of class traffic to the class decoder of its interface, and the decoders' lifetime
// per device address. What each class decodes is its own file's (class_hid.cpp, ...).
#include "decoder/class_layer.h"
#include "decoder/usb_ch9.h"

#include "decoder/class_table.h"

#include <cstring>

namespace
{

// The hub class code (USB 2.0 chapter 11.23.1): a hub's class requests to the device or to
// "Other" (a port) go to its interface 0.
constexpr uint8_t kHubClass = 0x09;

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
        context.lookup = this;
        slot.decoder = make_class_decoder(context);
        slot.codes = codes;
    }
    return slot.decoder.get();
}

ClassDecoder* ClassLayer::existingDecoder(uint8_t addr, uint8_t interfaceNumber) const
{
    if (addr >= kDeviceAddressCount || interfaceNumber >= kClassInterfaceCapacity)
        return nullptr;
    return m_slots[addr][interfaceNumber].decoder.get();
}

void ClassLayer::pushTable(const ClassTable& table)
{
    push_class_table(m_parser, table);
}

uint8_t ClassLayer::classRequestInterface(uint8_t addr, const SetupDataPackage& request) const
{
    switch (request.bmRequestType & 0x1F) {
    case kRecipientInterface:
        return static_cast<uint8_t>(request.wIndex & 0xFF);
    case kRecipientEndpoint:
        return m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(request.wIndex & 0xFF)];
    case kRecipientDevice:
    case kRecipientOther: {
        // A hub's own and its ports' requests (USB 2.0 chapter 11.24.2): the hub class lives on
        // interface 0, the only interface a hub has. No other class defines such requests.
        const ClassCodes& first = m_parser.deviceClasses[addr].interfaces[0];
        return first.known && first.classCode == kHubClass ? 0 : kNoInterface;
    }
    default:
        return kNoInterface;
    }
}

void ClassLayer::onRequest(uint8_t addr, const SetupDataPackage& request)
{
    if (addr >= kDeviceAddressCount)
        return;
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    if (type == kStandardType && request.bRequest == kSetInterface
        && (request.bmRequestType & 0x1F) == kRecipientInterface) {
        ClassDecoder* decoder = decoderAt(addr, static_cast<uint8_t>(request.wIndex & 0xFF));
        ClassTable table;
        if (decoder && decoder->interfaceSelected(request, table))
            pushTable(table);
        return;
    }
    if (type != kClassType)
        return;
    ClassDecoder* decoder = decoderAt(addr, classRequestInterface(addr, request));
    ClassTable table;
    if (decoder && decoder->request(request, table))
        pushTable(table);
}

void ClassLayer::onClassDescriptor(
    uint8_t addr, uint8_t interfaceNumber, uint8_t alternate, const unsigned char* bytes, int n)
{
    if (n < 2 || addr >= kDeviceAddressCount)
        return;
    if (ClassDecoder* decoder = decoderAt(addr, interfaceNumber))
        decoder->classDescriptor(alternate, bytes, n);
}

void ClassLayer::onControlData(uint8_t addr, const SetupDataPackage& request, const unsigned char* bytes, int n)
{
    if (n <= 0 || addr >= kDeviceAddressCount)
        return;
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    const unsigned int recipient = request.bmRequestType & 0x1F;
    const unsigned int descriptorType = request.wValue >> 8;
    uint8_t interfaceNumber = kNoInterface;
    if (type == kClassType)
        interfaceNumber = classRequestInterface(addr, request);
    else if (type == kStandardType && request.bRequest == kGetDescriptor && recipient == kRecipientInterface
        && descriptorType >= kFirstClassDescriptor && descriptorType <= kLastClassDescriptor)
        interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->controlData(request, bytes, n, table))
        pushTable(table);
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
        pushTable(table);
}
