// SPDX-License-Identifier: BSD-3-Clause
// The devices on the bus as enumeration shows them: per device address, the device descriptor
// (VID:PID, class, its strings once they are read), the configurations with their interfaces
// and endpoints, each interface's class decoder and what that decoder learned, each with the
// package number where it was learned. The decoder feeds it every control transfer that ends
// (its device address, first package, SETUP request and data stage) and every class decoder's
// findings, so the window's Devices dock and quillon-cli decode --view devices show one tree,
// read from typed values and never from a view's rows.
//
// Rules of use:
// - DeviceTree is a plain value, fed one control transfer at a time in capture order; it is not
//   locked. DeviceCatalog (decoder/device_catalog.h) holds the decoder's one and hands copies
//   to other threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decoder/class_decoder.h"

struct DeviceEndpoint {
    uint8_t de_address = 0; // bEndpointAddress: number in bits 0-3, bit 7 set for IN
    uint8_t de_attributes = 0; // bmAttributes: transfer type in bits 0-1
    uint16_t de_maxPacket = 0; // wMaxPacketSize, bits 0-10
    uint8_t de_interval = 0;
    uint32_t de_package = 0;
};

struct DeviceInterface {
    uint8_t di_number = 0;
    uint8_t di_alternate = 0;
    uint8_t di_class = 0;
    uint8_t di_subclass = 0;
    uint8_t di_protocol = 0;
    uint8_t di_string = 0; // iInterface
    uint32_t di_package = 0;
    std::vector<DeviceEndpoint> di_endpoints;
};

// What the class decoder of one interface learned (a report layout, a line coding, a sample
// rate), as its typed fields, and the package of the transfer it learned it from.
struct DeviceLearned {
    ClassTable dl_table;
    uint32_t dl_package = 0;
};

struct DeviceConfiguration {
    uint8_t dc_value = 0; // bConfigurationValue
    uint8_t dc_attributes = 0;
    uint8_t dc_maxPower = 0; // in 2 mA units
    uint8_t dc_string = 0; // iConfiguration
    uint32_t dc_package = 0;
    std::vector<DeviceInterface> dc_interfaces;
};

struct DeviceNode {
    uint8_t dn_address = 0;
    uint32_t dn_package = 0; // the first control transfer seen for the device
    // Device descriptor, as far as it was read (a first read at address 0 often stops at 8 bytes).
    int dn_descriptorBytes = 0;
    uint32_t dn_descriptorPackage = 0;
    uint16_t dn_usb = 0; // bcdUSB
    uint8_t dn_class = 0;
    uint8_t dn_subclass = 0;
    uint8_t dn_protocol = 0;
    uint8_t dn_maxPacket0 = 0;
    uint16_t dn_vendor = 0;
    uint16_t dn_product = 0;
    uint16_t dn_release = 0; // bcdDevice
    uint8_t dn_manufacturer = 0; // string indexes
    uint8_t dn_productString = 0;
    uint8_t dn_serial = 0;
    std::vector<DeviceConfiguration> dn_configurations;
    std::map<uint8_t, std::string> dn_strings; // index -> UTF-8 text
    std::map<uint8_t, DeviceLearned> dn_learned; // bInterfaceNumber -> its class decoder's findings
};

// One line of the tree as the dock and the command line show it.
struct DeviceTreeRow {
    enum Kind { Device, Descriptor, Configuration, Interface, Endpoint, Learned } kind;
    int depth; // 0 for a device
    uint8_t address;
    int endpoint; // endpoint number for an Endpoint row, -1 otherwise
    uint32_t package; // where it was learned
    std::string text;
    int device; // index of the device in DeviceTree::devices()
};

class DeviceTree
{
public:
    // One control transfer: the device address it went to, its first package, the 8 SETUP
    // bytes and the data stage; ok says whether it ended with success. Transfers that carry no
    // enumeration (class and vendor requests, other standard requests) are ignored.
    void addControlTransfer(uint8_t address, uint32_t package, const unsigned char setup[8],
        const std::vector<unsigned char>& data, bool ok);
    // What the class decoder of interfaceNumber of the device at address learned, from the
    // transfer whose first packet is package; replaces what it learned before. Ignored when no
    // device is known at address.
    void setLearned(uint8_t address, uint8_t interfaceNumber, const ClassTable& table, uint32_t package);
    void clear();
    // Oldest first; a device that enumerated again at the same address comes again.
    const std::vector<DeviceNode>& devices() const { return m_devices; }
    // Grows with every change, so a viewer redraws only when it changed.
    uint64_t generation() const { return m_generation; }

    // The tree as lines, depth first.
    std::vector<DeviceTreeRow> rows() const;

private:
    // The device now at address, created when there is none.
    DeviceNode& deviceAt(uint8_t address, uint32_t package);
    void readDeviceDescriptor(DeviceNode& device, const std::vector<unsigned char>& data, uint32_t package);
    void readConfiguration(DeviceNode& device, const std::vector<unsigned char>& data, uint32_t package);

    std::vector<DeviceNode> m_devices;
    std::map<uint8_t, size_t> m_current; // address -> index of the device there now
    uint64_t m_generation = 0;
};

// The rows as text, one line each, two blanks of indent per level (quillon-cli's text form).
std::string device_row_text(const DeviceTreeRow& row);
