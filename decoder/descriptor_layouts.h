// SPDX-License-Identifier: BSD-3-Clause
// Field layouts of the descriptors the walk tables field by field beyond the five standard ones
// (device qualifier, interface association, BOS and device capabilities, HID, DFU functional,
// hub, CDC functional, audio class-specific): data tables next to the chapters they come from,
// read by the descriptor walk (descriptors.cpp), which renders them.
//
// Rules of use: constant tables, any thread; every pointer returned has static lifetime.
#pragma once

#include <cstddef>
#include <cstdint>

// How a field's bytes read and what its description says.
enum class LayoutKind : uint8_t {
    U8, // "0x%02x"
    U16, // "0x%04x", little-endian
    U32, // "0x%08x"
    Bcd16, // "0x%04x", described as the release "x.yy"
    Hz24, // three bytes, described in Hz (an audio sampling frequency)
    Ms8x2, // one byte of 2 ms units, described in ms (a hub's power-on time)
    Uuid16, // sixteen bytes shown as a UUID
    Rest, // every byte from the offset to the descriptor's end, as hex
};

struct LayoutField {
    const char* name;
    uint8_t offset;
    LayoutKind kind;
    // The name of the value (the whole field, or the masked bits of a flags byte); null when it
    // has none.
    const char* (*describe)(unsigned int value);
};

// Matches a descriptor by its type, the class, subclass and protocol of the interface it belongs
// to, and its subtype (byte 2: bDescriptorSubtype, bDevCapabilityType); -1 matches any.
struct DescriptorLayout {
    uint8_t type;
    int classCode;
    int subClass;
    int protocol;
    int subtype;
    const char* subtypeName; // shown on the subtype line; null for layouts without one
    const LayoutField* fields; // from offset 2 (or 3 after a subtype)
    size_t count;
};

// The layout of a descriptor of this type under an interface of these codes (classCode 0: not
// known), whose byte 2 is subtype (-1 when the descriptor is too short to have one); null when
// none is known.
const DescriptorLayout* find_descriptor_layout(
    unsigned int type, unsigned int classCode, unsigned int subClass, unsigned int protocol, int subtype);

// Bytes a field of this kind takes (Rest: 0, it takes whatever is left).
int layout_field_width(LayoutKind kind);
