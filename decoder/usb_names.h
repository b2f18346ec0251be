// SPDX-License-Identifier: BSD-3-Clause
// Names of USB 2.0 control request and descriptor codes, as the Enumeration View and the transfer
// summaries show them. Pure lookups over constant tables; the table rows themselves live in
// usb_names.cpp next to the chapter of USB 2.0 they come from.
//
// Rules of use:
// - Every function may be called from any thread: the tables are constant.
// - Every result is a string literal with static lifetime, or nullptr where the code has no
//   name; the callers decide what an unnamed code shows (a blank or a placeholder).
#pragma once

// Name of a standard bRequest code (0 "Get Status" ... 49 "Set Isoch Delay"); nullptr for 2,
// 4, 24-47, >49. Only standard requests (type 0) carry these meanings.
const char* usb_request_name(unsigned int bRequest);

// Name of a class request (type 1) to a device or interface of the given class codes (HID
// "Set Idle", hub "Clear TT Buffer", ...); nullptr for a class without a table here or a code
// its table does not name.
const char* usb_class_request_name(
    unsigned int classCode, unsigned int subClass, unsigned int protocol, unsigned int bRequest);

// Name of a hub class request (USB 2.0 table 11-16: "Set Feature", "Clear TT Buffer", ...);
// nullptr for codes the table does not name.
const char* usb_hub_request_name(unsigned int bRequest);

// Name of a hub feature selector (USB 2.0 table 11-17) of a request to a port ("PORT_RESET")
// or, port false, to the hub itself ("C_HUB_LOCAL_POWER"); nullptr for others.
const char* usb_hub_feature_name(unsigned int selector, bool port);

// Name of bit number bit of a port's wPortStatus ("PORT_CONNECTION", table 11-21) or, change
// true, of its wPortChange ("C_PORT_RESET", table 11-22); nullptr for reserved bits.
const char* usb_port_status_bit_name(unsigned int bit, bool change);

// Name of the recipient, bits 0-4 of bmRequestType; nullptr for 6 and up.
const char* usb_recipient_name(unsigned int recipient);

// Name of the request type, bits 5-6 of bmRequestType ("Standard", "Class", "Vendor"); nullptr for 3.
const char* usb_request_type_name(unsigned int type);

// Enumeration View title of a request of that type ("Standard Request", ...); nullptr for type 3.
const char* usb_request_type_title(unsigned int type);

// Name of the data stage direction, bit 7 of bmRequestType; nullptr outside 0 and 1.
const char* usb_direction_name(unsigned int direction);

// Name of a descriptor type (high byte of a GET_DESCRIPTOR wValue, bDescriptorType in a
// descriptor). Type 3 is the language-ID table when descriptorIndex is 0, a string otherwise.
// The class-specific numbers (0x21, 0x24, 0x25) are named by the class and subclass of the
// interface they belong to (classCode 0: not known). nullptr for unassigned types.
const char* usb_descriptor_type_name(
    unsigned int type, unsigned int descriptorIndex, unsigned int classCode = 0, unsigned int subClass = 0);

// Name of a device or interface class code; nullptr for codes without one.
const char* usb_class_name(unsigned int classCode);

// Name of a bcdUSB release number ("USB 2.0" for 0x0200); nullptr for others.
const char* usb_release_name(unsigned int bcdUSB);

// Short name of an endpoint transfer type, bits 0-1 of bmAttributes ("isoc", "bulk", "int");
// nullptr for control (0), which endpoint descriptors never announce.
const char* usb_endpoint_type_name(unsigned int transferType);
