// SPDX-License-Identifier: BSD-3-Clause
// The attribute word of each decoded packet (kind, following handshake, address, endpoint)
// and the registries behind it: the address/endpoint pairs seen on tokens, for the tool bar's
// pair list; the endpoints announced by endpoint descriptors, for the transfers; and the
// classes announced by device and interface descriptors, for naming class requests.
#include <cstring>

#include "decoder/class_layer.h"
#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/pid_table.h"
#include "decoder/usb_names.h"
#include "storage/attr_word.h"

namespace
{

// Bits 0-5: the packet kind (SPLIT, SOF and the four tokens).
uint32_t kind_bit(uint8_t pid)
{
    const PidFacts* facts = pid_facts(pid);
    return facts != nullptr && (facts->pf_class == PidClass::Token || facts->pf_class == PidClass::Special)
        ? facts->pf_attrBit
        : 0;
}

// Bits 11-15: the handshake that followed.
uint32_t handshake_bit(uint8_t pid)
{
    const PidFacts* facts = pid_facts(pid);
    return facts != nullptr && facts->pf_class == PidClass::Handshake ? facts->pf_attrBit : 0;
}

bool has_address(uint8_t pid)
{
    const PidFacts* facts = pid_facts(pid);
    return facts != nullptr && facts->pf_addressed;
}

bool is_data_or_handshake(uint8_t pid)
{
    return pid_in_class(pid, PidClass::Data) || pid_in_class(pid, PidClass::Handshake);
}

} // namespace

int dataParse::setRowAttribute(const unsigned char* packet, int len, unsigned char followingPid)
{
    const uint8_t pid = len > 0 ? packet[0] : 0;
    uint32_t word = kind_bit(pid) | handshake_bit(followingPid);

    const unsigned char* addressBytes = nullptr;
    if (has_address(pid) && len >= 3)
        addressBytes = packet + 1;
    else if (is_data_or_handshake(pid) && has_address(curToken.pid))
        addressBytes = curToken.raw + 1;

    uint8_t addr = kAttrSelectorAny;
    uint8_t ep = kAttrSelectorAny;
    if (addressBytes) {
        const uint16_t w = static_cast<uint16_t>(addressBytes[0] | (addressBytes[1] << 8));
        addr = w & 0x7F;
        ep = (w >> 7) & 0x0F;
    }
    word |= static_cast<uint32_t>(addr) << kAttrAddressShift | static_cast<uint32_t>(ep) << kAttrEndpointShift;
    rowAttr = word;
    if (addressBytes)
        registerAddrEp(addr, ep);
    return 0;
}

void dataParse::setDamagedRowAttribute()
{
    rowAttr = kAttrNoAddress | kAttrErr;
}

int dataParse::registerAddrEp(unsigned char addr, unsigned char ep)
{
    addrEpPairs.note(addr, ep);
    return 1;
}

int dataParse::savePointInfo(PointInfo* info)
{
    for (int i = 0; i < pointInfoCount; ++i) {
        if (pointInfo[i].addr == info->addr && pointInfo[i].ep == info->ep && pointInfo[i].dir == info->dir) {
            pointInfo[i] = *info;
            return 1;
        }
    }
    const int slot = pointInfoCount < kPointInfoCapacity ? pointInfoCount : 0;
    pointInfo[slot] = *info;
    pointInfoCount = slot + 1;
    return 1;
}

int dataParse::getPointInfo(int addr, int ep, PointInfo* out, int dir)
{
    for (int i = 0; i < pointInfoCount; ++i) {
        if (pointInfo[i].addr == addr && pointInfo[i].ep == ep && (dir < 0 || pointInfo[i].dir == dir)) {
            *out = pointInfo[i];
            return 1;
        }
    }
    return 0;
}

// ---- class registry ----

namespace
{

// bmRequestType bits 0-4 (USB 2.0 chapter 9.3.1, table 9-2).
constexpr unsigned int kRecipientDevice = 0;
constexpr unsigned int kRecipientInterface = 1;
constexpr unsigned int kRecipientEndpoint = 2;
constexpr unsigned int kRecipientOther = 3;
constexpr unsigned int kStandardType = 0;
constexpr unsigned int kClassType = 1;

int endpoint_slot(uint8_t endpointAddress)
{
    return (endpointAddress & 0x0F) + ((endpointAddress & 0x80) != 0 ? 16 : 0);
}

} // namespace

void dataParse::saveDeviceClass(uint8_t addr, const DeviceDescriptor& device)
{
    if (addr < kDeviceAddressCount)
        deviceClasses[addr].device = { 1, device.bDeviceClass, device.bDeviceSubClass, device.bDeviceProtocol };
}

void dataParse::saveInterfaceClass(uint8_t addr, const InterfaceDescriptor& interface)
{
    if (addr < kDeviceAddressCount && interface.bInterfaceNumber < kClassInterfaceCapacity)
        deviceClasses[addr].interfaces[interface.bInterfaceNumber]
            = { 1, interface.bInterfaceClass, interface.bInterfaceSubClass, interface.bInterfaceProtocol };
}

void dataParse::saveEndpointInterface(uint8_t addr, uint8_t endpointAddress, uint8_t interfaceNumber)
{
    if (addr < kDeviceAddressCount)
        deviceClasses[addr].endpointInterface[endpoint_slot(endpointAddress)] = interfaceNumber;
}

void dataParse::forgetDeviceClasses(uint8_t addr)
{
    if (addr >= kDeviceAddressCount)
        return;
    if (classLayer)
        classLayer->forget(addr);
    DeviceClasses& classes = deviceClasses[addr];
    std::memset(&classes, 0, sizeof(classes));
    std::memset(classes.endpointInterface, kNoInterface, sizeof(classes.endpointInterface));
}

const ClassCodes* dataParse::requestClass(uint8_t addr, const SetupDataPackage& request) const
{
    if (addr >= kDeviceAddressCount)
        return nullptr;
    const DeviceClasses& classes = deviceClasses[addr];
    const ClassCodes* codes = nullptr;
    uint8_t interface = kNoInterface;
    switch (request.bmRequestType & 0x1F) {
    case kRecipientDevice:
    case kRecipientOther:
        codes = &classes.device;
        break;
    case kRecipientInterface:
        interface = static_cast<uint8_t>(request.wIndex & 0xFF);
        break;
    case kRecipientEndpoint:
        interface = classes.endpointInterface[endpoint_slot(static_cast<uint8_t>(request.wIndex & 0xFF))];
        break;
    default:
        break;
    }
    if (interface < kClassInterfaceCapacity)
        codes = &classes.interfaces[interface];
    return codes != nullptr && codes->known ? codes : nullptr;
}

const char* dataParse::requestName(uint8_t addr, const SetupDataPackage& request) const
{
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    if (type == kStandardType)
        return usb_request_name(request.bRequest);
    if (type != kClassType)
        return nullptr;
    // A class request to recipient Other goes to a hub's port, whatever else is known of the
    // device (USB 2.0 chapter 11.24.2): often the hub's own enumeration is not in the capture.
    if ((request.bmRequestType & 0x1F) == kRecipientOther)
        return usb_hub_request_name(request.bRequest);
    const ClassCodes* codes = requestClass(addr, request);
    return codes ? usb_class_request_name(codes->classCode, codes->subClass, codes->protocol, request.bRequest)
                 : nullptr;
}
