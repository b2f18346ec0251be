// Row records: the byte string a row is stored as, and the rendering of its fields.
//
//   A5 5A | L1 (u16 LE) | info fields | L2 (u16 LE) | value fields      (at most 4096 bytes)
//
// Rules of use: the writer runs on the consumer thread under the owning model's lock and
// consumes the lists it is given; the reader runs on the GUI thread over stored bytes and
// only reads the constant tables. A field whose checksum fails stops the process: it means
// that memory or a row file was damaged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/datainfo.h"

constexpr int kRecordCapacity = 4096;
constexpr unsigned char kRecordMagic0 = 0xA5;
constexpr unsigned char kRecordMagic1 = 0x5A;

// Appends the section for list at *offset (u16 length, then every key, value and desc field).
// 0 with *offset advanced, or -1. The list is consumed in every case except a null list.
int process_list(kvLinkedList* list, unsigned char* output_buf, int buf_capacity, int* offset);

// Builds a whole record from a row's two lists into buf (kRecordCapacity bytes) and returns its
// length. Both lists are consumed. When a section does not fit, buf carries no magic (the row
// is stored but is not a record). A missing Values list terminates the process (status 255).
int compose_row_record(kvLinkedList* Infos, kvLinkedList* Values, unsigned char* buf);

// True when the stored bytes begin with the record magic.
bool is_row_record(const unsigned char* bytes);

// Renders one stored field: text (payload + 1 bytes, 3 * payload for hex), and the colour
// strings of bgdColorIndex and colorIndex (8 bytes each, empty for index 0). Returns 0.
int conv_kv_data(const dataInfo* field, char* text, char* bgdColor, char* color);

// Walks one section (at its u16 length) and calls visit(fields, count) for every line of
// fieldsPerLine fields (2 for pairs, 3 for the Parse View's triples). Returns the line count.
// The callback receives pointers into the section; it renders them with conv_kv_data.
template <typename Visit>
int for_each_record_line(const unsigned char* section, int fieldsPerLine, Visit&& visit)
{
    const uint16_t end = static_cast<uint16_t>((section[0] | (section[1] << 8)) + 2);
    uint16_t pos = 2;
    int lines = 0;
    if (end <= 2)
        return 0;
    while (pos < end) {
        const dataInfo* fields[3] = {nullptr, nullptr, nullptr};
        for (int i = 0; i < fieldsPerLine; ++i) {
            fields[i] = reinterpret_cast<const dataInfo*>(section + pos);
            pos = static_cast<uint16_t>(pos + data_info_size(fields[i]));
        }
        visit(fields, lines);
        ++lines;
    }
    return lines;
}
