// SPDX-License-Identifier: BSD-3-Clause
// CRC-16/USB for the display fields' checksums, eight bytes a step. Every field is summed when
// it is made and again whenever it is copied or rendered, so this runs for every field the
// decoder builds; it gives exactly the values of crc16_usb.
//
// Rules of use: pure function over constant tables; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/USB (reflected 0x8005, initial 0xFFFF, complemented) of n bytes; 0 for none.
uint16_t field_crc16(const unsigned char* data, size_t n);
