// SPDX-License-Identifier: BSD-3-Clause
// Where a Enumeration View table came from, kept as typed fields of its record: the title line's
// value is the device address (D_U8) and its description the package number (D_I32) of the
// transfer whose request, data stage or endpoint data the table decodes. The Enumeration View
// paints them in the title and follows them to the transfer; no reader parses the title text.
//
// Rules of use: plain functions without state, any thread, on a record the caller owns.
#pragma once

#include <cstdint>

struct ParseTableOrigin {
    bool pto_known = false;
    uint8_t pto_address = 0; // device address, 0 to 127
    uint32_t pto_package = 0; // first packet of the transfer, from 1
};

// The origin carried by the title of the row record at record (kRecordCapacity readable bytes):
// true with *origin set when its first title line holds a D_U8 value and a D_I32 description;
// false for any other record (a table made without an origin, a row that is no record).
bool parse_table_origin(const unsigned char* record, ParseTableOrigin* origin);
