// SPDX-License-Identifier: BSD-3-Clause
// The device tree: enumeration requests applied to per-address device nodes, the standard
// descriptors read from the data stage bytes (USB 2.0, 9.6), the class decoders' findings per
// interface, and the tree's text lines.
#include "decoder/device_tree.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "decoder/class_table.h"
#include "decoder/usb_ch9.h"

namespace
{

// USB 2.0, Table 9-13: bmAttributes bits 0-1 of an endpoint descriptor.
const char* const kTransferTypes[] = { "control", "isochronous", "bulk", "interrupt" };

uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// A string descriptor's UTF-16LE text as UTF-8 (USB 2.0, 9.6.7), up to its first U+0000: some
// devices count a terminator into bLength, which is no part of the text.
std::string utf8_of_string_descriptor(const std::vector<unsigned char>& data)
{
    std::string out;
    const size_t n = std::min<size_t>(data.size(), data.empty() ? 0 : data[0]);
    for (size_t i = 2; i + 1 < n; i += 2) {
        unsigned int c = data[i] | (data[i + 1] << 8);
        if (c == 0)
            break;
        // A surrogate pair.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
            const unsigned int low = data[i + 2] | (data[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string string_of(const DeviceNode& device, uint8_t index)
{
    if (index == 0)
        return std::string();
    const auto it = device.dn_strings.find(index);
    return it != device.dn_strings.end() ? " \"" + it->second + "\"" : std::string();
}

std::string learned(uint32_t package)
{
    return format(" (package %u)", package);
}

bool same_fields(const ClassTable& a, const ClassTable& b)
{
    return std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end(),
        [](const ClassField& x, const ClassField& y) {
            return x.key == y.key && x.kind == y.kind && x.number == y.number && x.text == y.text
                && x.meaning == y.meaning && x.depth == y.depth && x.width == y.width;
        });
}

// One finding of a class decoder as its line: key, value and what the value means.
std::string learned_text(const ClassField& field)
{
    std::string text = field.key + " " + class_value_text(field);
    if (!field.meaning.empty())
        text += " " + field.meaning;
    return text;
}

} // namespace

void DeviceTree::setLearned(uint8_t address, uint8_t interfaceNumber, const ClassTable& table, uint32_t package)
{
    const auto it = m_current.find(address);
    if (it == m_current.end())
        return;
    DeviceNode& device = m_devices[it->second];
    // Findings told again unchanged keep the package they were first learned at.
    const auto known = device.dn_learned.find(interfaceNumber);
    if (known != device.dn_learned.end() && same_fields(known->second.dl_table, table))
        return;
    device.dn_learned[interfaceNumber] = { table, package };
    ++m_generation;
}

void DeviceTree::clear()
{
    m_devices.clear();
    m_current.clear();
    ++m_generation;
}

DeviceNode& DeviceTree::deviceAt(uint8_t address, uint32_t package)
{
    const auto it = m_current.find(address);
    if (it != m_current.end())
        return m_devices[it->second];
    DeviceNode node;
    node.dn_address = address;
    node.dn_package = package;
    m_devices.push_back(node);
    m_current[address] = m_devices.size() - 1;
    return m_devices.back();
}

void DeviceTree::addControlTransfer(
    uint8_t address, uint32_t package, const unsigned char setup[8], const std::vector<unsigned char>& data, bool ok)
{
    const uint8_t requestType = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = le16(setup + 2);
    // Standard requests to the device only (type bits 5-6 zero, recipient bits 0-4 zero).
    if (!ok || (requestType & 0x7F) != 0)
        return;
    if (request == kSetAddress && (requestType & 0x80) == 0) {
        const uint8_t next = static_cast<uint8_t>(value & 0x7F);
        DeviceNode moved = deviceAt(address, package);
        const size_t from = m_current[address];
        m_current.erase(address);
        moved.dn_address = next;
        // The device that answered at the old address now lives at the new one; one that was
        // there before is an earlier enumeration, kept as it was.
        m_devices[from] = moved;
        m_current[next] = from;
        ++m_generation;
        return;
    }
    if (request != kGetDescriptor || (requestType & 0x80) == 0 || data.empty())
        return;
    const uint8_t type = static_cast<uint8_t>(value >> 8);
    const uint8_t index = static_cast<uint8_t>(value & 0xFF);
    if (type == kDescriptorDevice) {
        // A device descriptor read again at an address whose device already has its whole one,
        // after that device was configured, is a new enumeration.
        auto it = m_current.find(address);
        if (it != m_current.end() && m_devices[it->second].dn_descriptorBytes >= 18
            && !m_devices[it->second].dn_configurations.empty() && address == 0)
            m_current.erase(it);
        DeviceNode& device = deviceAt(address, package);
        readDeviceDescriptor(device, data, package);
    } else if (type == kDescriptorConfiguration) {
        readConfiguration(deviceAt(address, package), data, package);
    } else if (type == kDescriptorString && index != 0 && data.size() >= 2 && data[1] == kDescriptorString) {
        // A read cut short of bLength (the 2-byte read that asks for the length) never replaces
        // a text already read whole.
        DeviceNode& device = deviceAt(address, package);
        const bool cut = data.size() < data[0];
        if (!cut || device.dn_strings.count(index) == 0)
            device.dn_strings[index] = utf8_of_string_descriptor(data);
    } else {
        return;
    }
    ++m_generation;
}

void DeviceTree::readDeviceDescriptor(DeviceNode& d, const std::vector<unsigned char>& data, uint32_t package)
{
    // USB 2.0, 9.6.1, Table 9-8. A shorter read than before leaves the longer one in place.
    const int n = int(std::min<size_t>(data.size(), 18));
    if (n < 8 || data[1] != kDescriptorDevice || n < d.dn_descriptorBytes)
        return;
    d.dn_descriptorBytes = n;
    d.dn_descriptorPackage = package;
    d.dn_usb = le16(&data[2]);
    d.dn_class = data[4];
    d.dn_subclass = data[5];
    d.dn_protocol = data[6];
    d.dn_maxPacket0 = data[7];
    if (n < 18)
        return;
    d.dn_vendor = le16(&data[8]);
    d.dn_product = le16(&data[10]);
    d.dn_release = le16(&data[12]);
    d.dn_manufacturer = data[14];
    d.dn_productString = data[15];
    d.dn_serial = data[16];
}

void DeviceTree::readConfiguration(DeviceNode& d, const std::vector<unsigned char>& data, uint32_t package)
{
    // USB 2.0, 9.6.3 to 9.6.6: a configuration descriptor followed by its interfaces, each
    // followed by its endpoints; other descriptors (class-specific ones) are stepped over.
    if (data.size() < 9 || data[0] < 9 || data[1] != kDescriptorConfiguration)
        return;
    DeviceConfiguration config;
    config.dc_value = data[5];
    config.dc_string = data[6];
    config.dc_attributes = data[7];
    config.dc_maxPower = data[8];
    config.dc_package = package;
    for (size_t pos = data[0]; pos + 2 <= data.size();) {
        const uint8_t length = data[pos];
        if (length < 2 || pos + length > data.size())
            break;
        const uint8_t type = data[pos + 1];
        const unsigned char* p = &data[pos];
        if (type == kDescriptorInterface && length >= 9) {
            DeviceInterface interface;
            interface.di_number = p[2];
            interface.di_alternate = p[3];
            interface.di_class = p[5];
            interface.di_subclass = p[6];
            interface.di_protocol = p[7];
            interface.di_string = p[8];
            interface.di_package = package;
            config.dc_interfaces.push_back(interface);
        } else if (type == kDescriptorEndpoint && length >= 7 && !config.dc_interfaces.empty()) {
            DeviceEndpoint endpoint;
            endpoint.de_address = p[2];
            endpoint.de_attributes = p[3];
            endpoint.de_maxPacket = static_cast<uint16_t>(le16(p + 4) & 0x7FF);
            endpoint.de_interval = p[6];
            endpoint.de_package = package;
            config.dc_interfaces.back().di_endpoints.push_back(endpoint);
        }
        pos += length;
    }
    // A later, longer read of the same configuration replaces the first nine bytes' worth.
    for (DeviceConfiguration& known : d.dn_configurations) {
        if (known.dc_value != config.dc_value)
            continue;
        if (config.dc_interfaces.size() >= known.dc_interfaces.size())
            known = config;
        return;
    }
    d.dn_configurations.push_back(config);
}

std::vector<DeviceTreeRow> DeviceTree::rows() const
{
    std::vector<DeviceTreeRow> rows;
    for (size_t i = 0; i < m_devices.size(); ++i) {
        const DeviceNode& d = m_devices[i];
        const int device = int(i);
        rows.push_back({ DeviceTreeRow::Device, 0, d.dn_address, -1, d.dn_package,
            format("Device %u", d.dn_address) + learned(d.dn_package), device });
        if (d.dn_descriptorBytes >= 18) {
            rows.push_back({ DeviceTreeRow::Descriptor, 1, d.dn_address, -1, d.dn_descriptorPackage,
                format("USB %x.%02x, VID:PID %04x:%04x, class %02x subclass %02x protocol %02x, release %x.%02x, "
                       "max packet 0: %u",
                    d.dn_usb >> 8, d.dn_usb & 0xFF, d.dn_vendor, d.dn_product, d.dn_class, d.dn_subclass, d.dn_protocol,
                    d.dn_release >> 8, d.dn_release & 0xFF, d.dn_maxPacket0)
                    + string_of(d, d.dn_manufacturer) + string_of(d, d.dn_productString) + string_of(d, d.dn_serial)
                    + learned(d.dn_descriptorPackage),
                device });
        } else if (d.dn_descriptorBytes > 0) {
            rows.push_back({ DeviceTreeRow::Descriptor, 1, d.dn_address, -1, d.dn_descriptorPackage,
                format("USB %x.%02x, class %02x subclass %02x protocol %02x, max packet 0: %u (first %d bytes)",
                    d.dn_usb >> 8, d.dn_usb & 0xFF, d.dn_class, d.dn_subclass, d.dn_protocol, d.dn_maxPacket0,
                    d.dn_descriptorBytes)
                    + learned(d.dn_descriptorPackage),
                device });
        }
        for (const DeviceConfiguration& c : d.dn_configurations) {
            rows.push_back({ DeviceTreeRow::Configuration, 1, d.dn_address, -1, c.dc_package,
                format("Configuration %u, attributes %02x, max power %u mA", c.dc_value, c.dc_attributes,
                    2u * c.dc_maxPower)
                    + string_of(d, c.dc_string) + learned(c.dc_package),
                device });
            for (const DeviceInterface& f : c.dc_interfaces) {
                const ClassCodes codes { 1, f.di_class, f.di_subclass, f.di_protocol };
                const char* decoder = class_decoder_name(codes);
                rows.push_back({ DeviceTreeRow::Interface, 2, d.dn_address, -1, f.di_package,
                    format("Interface %u alternate %u, class %02x subclass %02x protocol %02x", f.di_number,
                        f.di_alternate, f.di_class, f.di_subclass, f.di_protocol)
                        + (decoder != nullptr ? std::string(", class decoder ") + decoder : std::string())
                        + string_of(d, f.di_string) + learned(f.di_package),
                    device });
                // What the decoder learned belongs to the interface, whichever alternate setting
                // the host chose: shown under alternate setting 0.
                const auto found = d.dn_learned.find(f.di_number);
                if (decoder != nullptr && f.di_alternate == 0 && found != d.dn_learned.end()) {
                    for (const ClassField& field : found->second.dl_table.fields)
                        rows.push_back(
                            { DeviceTreeRow::Learned, 3 + field.depth, d.dn_address, -1, found->second.dl_package,
                                learned_text(field) + learned(found->second.dl_package), device });
                }
                for (const DeviceEndpoint& e : f.di_endpoints) {
                    rows.push_back({ DeviceTreeRow::Endpoint, 3, d.dn_address, e.de_address & 0x0F, e.de_package,
                        format("Endpoint %u %s, %s, max packet %u, interval %u", e.de_address & 0x0F,
                            (e.de_address & 0x80) != 0 ? "IN" : "OUT", kTransferTypes[e.de_attributes & 3],
                            e.de_maxPacket, e.de_interval)
                            + learned(e.de_package),
                        device });
                }
            }
        }
    }
    return rows;
}

std::string device_row_text(const DeviceTreeRow& row)
{
    return std::string(2 * size_t(row.depth), ' ') + row.text;
}
