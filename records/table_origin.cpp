// SPDX-License-Identifier: BSD-3-Clause
// Reads a Enumeration View table's origin back from the typed fields of its title line.
#include "records/table_origin.h"

#include "records/datainfo.h"
#include "records/row_record.h"

// Recovers a table's device address and package number by walking the record's info section in
// triples and testing its first line. The walk goes on over later lines, but they return at once.
// *origin is written only when both types and payload lengths match, so on false it keeps the
// caller's values.
bool parse_table_origin(const unsigned char* record, ParseTableOrigin* origin)
{
    if (record == nullptr || !is_row_record(record))
        return false;
    const unsigned char* title = record + 2;
    const int titleRoom = kRecordCapacity - 2;
    bool found = false;
    for_each_record_line(title, titleRoom, 3, [&](const dataInfo* const* f, int line) {
        if (line != 0 || f[1]->di_type != D_U8 || data_info_payload_len(f[1]) != 1 || f[2]->di_type != D_I32
            || data_info_payload_len(f[2]) != 4)
            return;
        const unsigned char* p = f[2]->di_data;
        const uint32_t package = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        *origin = { true, static_cast<uint8_t>(f[1]->di_data[0] & 0x7F), package };
        found = true;
    });
    return found;
}
