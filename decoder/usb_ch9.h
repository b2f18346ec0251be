// SPDX-License-Identifier: BSD-3-Clause
// The numbers of USB 2.0 chapter 9 that the decoder and the docks act on: the fields of
// bmRequestType (table 9-2), the standard request codes (table 9-4), the descriptor types
// (table 9-5, with the class descriptor types the decoder walks), the standard feature selectors
// (table 9-6). Their names, for the rows, are in usb_names.cpp.
//
// Rules of use: constants only, any thread.
#pragma once

#include <cstdint>

// bmRequestType bits 5 and 6: the type of a request.
constexpr unsigned int kStandardType = 0;
constexpr unsigned int kClassType = 1;
constexpr unsigned int kVendorType = 2;
// bmRequestType bits 0 to 4: its recipient.
constexpr unsigned int kRecipientDevice = 0;
constexpr unsigned int kRecipientInterface = 1;
constexpr unsigned int kRecipientEndpoint = 2;
constexpr unsigned int kRecipientOther = 3;

// bRequest of the standard requests.
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetFeature = 3;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kSetDescriptor = 7;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;
constexpr uint8_t kSynchFrame = 12;

// bDescriptorType, and the high byte of a GET_DESCRIPTOR's wValue.
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;
constexpr uint8_t kDescriptorInterface = 4;
constexpr uint8_t kDescriptorEndpoint = 5;
constexpr uint8_t kDescriptorDeviceCapability = 0x10; // USB 3.2 chapter 9.6.2, inside a BOS descriptor
// Class descriptor types: USB 2.0 chapter 9.4.3 leaves 0x20 to 0x3F to the classes.
constexpr uint8_t kFirstClassDescriptor = 0x20;
constexpr uint8_t kLastClassDescriptor = 0x3F;
constexpr uint8_t kDescriptorHidReport = 0x22; // HID 1.11 chapter 7.1
constexpr uint8_t kDescriptorHub = 0x29; // USB 2.0 chapter 11.23.2.1
constexpr uint8_t kDescriptorSuperSpeedHub = 0x2A; // USB 3.2 chapter 10.15.2.1

// wValue of the standard CLEAR_FEATURE and SET_FEATURE.
constexpr uint16_t kFeatureEndpointHalt = 0;
constexpr uint16_t kFeatureDeviceRemoteWakeup = 1;
constexpr uint16_t kFeatureTestMode = 2;
