// SPDX-License-Identifier: BSD-3-Clause
// The attribute word every row carries and the filter word it is matched against (by
// hs_child_mask): one 32-bit layout. Bits 0 to 15 are kind and handshake flags, bits 16 to 23
// the endpoint, bits 24 to 31 the device address. In a filter word a set flag hides the rows
// that carry it, and an address or endpoint of 0xFF means any.
//
// Rules of use: constants only; the decoder sets the flags (row_attribute.cpp), the tool bar
// builds filter words, the children table and the dispatch read them.
#pragma once

#include <cstdint>

// The packet's own kind (USB 2.0 chapter 8.3.1: SPLIT, SOF and the four tokens).
constexpr uint32_t kAttrSplit = 0x0001;
constexpr uint32_t kAttrSof = 0x0002;
constexpr uint32_t kAttrSetup = 0x0004;
constexpr uint32_t kAttrIn = 0x0008;
constexpr uint32_t kAttrOut = 0x0010;
constexpr uint32_t kAttrPing = 0x0020;
// The handshake that followed the packet (chapter 8.3.1, handshake PIDs), and ERR (chapter 11.17).
constexpr uint32_t kAttrAck = 0x0800;
constexpr uint32_t kAttrNak = 0x1000;
constexpr uint32_t kAttrStall = 0x2000;
constexpr uint32_t kAttrNyet = 0x4000;
constexpr uint32_t kAttrErr = 0x8000;
// Every kind and handshake flag: the part of the word that is not address and endpoint.
constexpr uint32_t kAttrKindBits = 0x0000FFFFu;

constexpr unsigned kAttrEndpointShift = 16;
constexpr unsigned kAttrAddressShift = 24;
// An address or endpoint byte of 0xFF: in an attribute word, a packet of no address (SOF,
// SPLIT); in a filter word, any address or endpoint.
constexpr uint32_t kAttrSelectorAny = 0xFF;
// Address and endpoint 0xFF, no flag: a row of no address, and the filter word that hides nothing.
constexpr uint32_t kAttrNoAddress = (kAttrSelectorAny << kAttrAddressShift) | (kAttrSelectorAny << kAttrEndpointShift);
