// SPDX-License-Identifier: BSD-3-Clause
// What a transaction's, transfer's or command's row (and a packet's) says about where it
// belongs, read from the typed fields of its record: its packets, address, endpoint, direction
// and state.
//
// Rules of use:
// - A row names each of these on a line whose key is the D_CODE field of RC_PACKAGE, RC_ADDR,
//   RC_POINT, RC_DIR or RC_STATE; the first such line of the info section, then of the value
//   section, counts. Its value is read by its type, never by its rendered text: a packet is a
//   D_I32, packets a D_RANGE, address and endpoint D_U8, the direction the D_CODE RC_UP (device
//   to host) or RC_DOWN, the state a D_CODE whose word is the state's name.
// - A value of another type, or a field failing its checksum, leaves that fact unknown.
// - Plain values without ownership; any thread.
#pragma once

#include <cstdint>

#include "records/datainfo.h"

enum class RowDirection : uint8_t { Unknown, In, Out };

struct RowKeys {
    bool numbered = false; // first and last hold the row's packets
    bool range = false; // the row names its packets as a range (a transaction's, transfer's, command's)
    uint32_t first = 0; // its first packet's number, at least 1
    uint32_t last = 0; // its last, never below first
    bool addressed = false; // addr holds the row's device address
    uint8_t addr = 0;
    bool pointed = false; // ep holds the row's endpoint number
    uint8_t ep = 0;
    RowDirection dir = RowDirection::Unknown;
    uint8_t state = 0; // the RowCode of the row's state; 0 when it names none

    // Takes one line's key and value (value may be null) unless an earlier line had that key.
    void note(const dataInfo* key, const dataInfo* value);

private:
    uint8_t m_seen = 0; // one bit per key already noted
};

// The keys of one record (room readable bytes); all unknown when the bytes are no record.
RowKeys row_keys_of(const unsigned char* record, int room, int fieldsPerLine);
