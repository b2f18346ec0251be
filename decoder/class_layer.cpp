// SPDX-License-Identifier: BSD-3-Clause
// Routing of class traffic to the class decoder of its interface, and the decoders' lifetime
// per device address. What each class decodes is its own file's (class_hid.cpp, ...).
#include "decoder/class_layer.h"

#include "decoder/class_table.h"
#include "decoder/device_catalog.h"

#include <cstring>

namespace
{

// bmRequestType (USB 2.0 chapter 9.3.1, table 9-2).
constexpr unsigned int kRecipientDevice = 0;
constexpr unsigned int kRecipientInterface = 1;
constexpr unsigned int kRecipientEndpoint = 2;
constexpr unsigned int kRecipientOther = 3;
constexpr uint8_t kSetInterface = 11;
constexpr uint8_t kHubClass = 0x09;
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
        publishLearned(addr);
        return;
    }
    if (type != kClassType)
        return;
    const uint8_t interfaceNumber = classRequestInterface(addr, request);
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->request(request, table))
        pushTable(table);
    publishLearned(addr);
}

void ClassLayer::onClassDescriptor(
    uint8_t addr, uint8_t interfaceNumber, uint8_t alternate, const unsigned char* bytes, int n)
{
    if (n < 2 || addr >= kDeviceAddressCount)
        return;
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    if (decoder)
        decoder->classDescriptor(alternate, bytes, n);
    publishLearned(addr);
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
    publishLearned(addr);
}

void ClassLayer::publishLearned(uint8_t addr)
{
    // Every interface of the device: a stream's rate may be set on a clock of another one.
    for (size_t number = 0; number < m_slots[addr].size(); ++number) {
        const ClassDecoder* decoder = m_slots[addr][number].decoder.get();
        if (decoder == nullptr)
            continue;
        ClassTable learned;
        decoder->learned(learned);
        if (!learned.fields.empty())
            m_parser.deviceCatalog->setLearned(
                addr, static_cast<uint8_t>(number), learned, m_parser.currentTableOrigin().pto_package);
    }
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
