// SPDX-License-Identifier: BSD-3-Clause
// Reading a row's packets, address, endpoint, direction and state from its typed fields (see
// row_keys.h).
#include "records/row_keys.h"

#include "records/row_record.h"

namespace
{

// Turns a row record's typed fields into plain facts about the row. row_keys_of finds the info and
// value sections and walks them in that order, handing the first two fields of each line to note.
// note maps the key to one bit of m_seen and lets only the first line with that bit set a fact.
// Key and value must pass their checksum before their payload is read, and a value of the wrong
// type or size leaves the fact at its default.
uint32_t u32_at(const dataInfo* field, size_t at)
{
    const unsigned char* d = field->di_data + at;
    return static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 | static_cast<uint32_t>(d[2]) << 16
        | static_cast<uint32_t>(d[3]) << 24;
}

// The one-byte payload of a field of type, or -1.
int byte_of(const dataInfo* field, uint8_t type)
{
    return field->di_type == type && data_info_payload_len(field) == 1 ? field->di_data[0] : -1;
}

// The bit of m_seen of a key's code, or 0 for a key that names none of them.
uint8_t key_bit(const dataInfo* key)
{
    switch (byte_of(key, D_CODE)) {
    case RC_PACKAGE:
        return 0x01;
    case RC_ADDR:
        return 0x02;
    case RC_POINT:
        return 0x04;
    case RC_DIR:
        return 0x08;
    case RC_STATE:
        return 0x10;
    default:
        return 0;
    }
}

// Packet numbers are shown as signed: one that reads below 1 numbers no packet.
bool positive(uint32_t n)
{
    return static_cast<int32_t>(n) > 0;
}

} // namespace

void RowKeys::note(const dataInfo* key, const dataInfo* value)
{
    if (key == nullptr || !data_info_verify(key))
        return;
    const uint8_t bit = key_bit(key);
    if (bit == 0 || (m_seen & bit) != 0)
        return;
    // The bit is set before the value is checked, so a first line with a missing or damaged value
    // still uses up its key and a later line cannot fill the fact in.
    m_seen |= bit;
    if (value == nullptr || !data_info_verify(value))
        return;
    const size_t n = data_info_payload_len(value);
    switch (bit) {
    case 0x01:
        if (value->di_type == D_I32 && n == 4 && positive(u32_at(value, 0))) {
            numbered = true;
            first = last = u32_at(value, 0);
        } else if (value->di_type == D_RANGE && n == 8 && positive(u32_at(value, 0))) {
            numbered = true;
            range = true;
            first = u32_at(value, 0);
            const uint32_t end = u32_at(value, 4);
            // An end that is below first, or not positive as a signed number, shrinks the range to
            // its first packet: 7 and 3 give first = last = 7.
            last = positive(end) && end >= first ? end : first;
        }
        break;
    case 0x02:
        addressed = byte_of(value, D_U8) >= 0;
        addr = addressed ? value->di_data[0] : 0;
        break;
    case 0x04:
        pointed = byte_of(value, D_U8) >= 0;
        ep = pointed ? value->di_data[0] : 0;
        break;
    case 0x08: {
        const int code = byte_of(value, D_CODE);
        dir = code == RC_UP ? RowDirection::In : code == RC_DOWN ? RowDirection::Out : RowDirection::Unknown;
        break;
    }
    default: {
        const int code = byte_of(value, D_CODE);
        state = code >= 1 && code <= kCodeCount ? static_cast<uint8_t>(code) : 0;
        break;
    }
    }
}

RowKeys row_keys_of(const unsigned char* record, int room, int fieldsPerLine)
{
    RowKeys keys;
    if (!is_row_record(record) || room < 4 || fieldsPerLine < 2)
        return keys;
    const int infoLen = record[2] | (record[3] << 8);
    // With infoLen = 10 the sections start at bytes 2 and 14. The second offset comes from a
    // stored length, so it is tested against room before that section is read.
    for (const int at : { 2, 4 + infoLen }) {
        if (at + 2 > room)
            break;
        for_each_record_line(record + at, room - at, fieldsPerLine,
            [&keys](const dataInfo* const* fields, int) { keys.note(fields[0], fields[1]); });
    }
    return keys;
}
