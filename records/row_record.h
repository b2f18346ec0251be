// SPDX-License-Identifier: BSD-3-Clause
// Row records: the byte string a row is stored as, and the rendering of its fields.
//
//   A5 5A | L1 (u16 LE) | info fields | L2 (u16 LE) | value fields      (at most kRecordCapacity)
//
// Rules of use: the writer runs on the consumer thread under the owning model's lock and
// consumes the lists it is given; the reader runs on the GUI thread over stored bytes and
// only reads the constant tables. A field whose checksum fails (memory or a row file was
// damaged) is refused with a log line: the writer stops the record there, the renderer gives
// an empty text and says so in its return value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/datainfo.h"

// The longest record: a row that shows a whole 4,096-byte packet, whose raw bytes are one field
// of kMaxFieldPayload + 8 bytes, beside the other fields of its row (numbers, time texts, words:
// a few hundred bytes; 1 KiB leaves room for more of them).
constexpr int kRecordCapacity = kMaxFieldPayload + 8 + 1024;
constexpr unsigned char kRecordMagic0 = 0xA5;
constexpr unsigned char kRecordMagic1 = 0x5A;

// Appends the section for list at *offset: its u16 length, then every line's key, value and
// desc field byte for byte. 0 with *offset past the section; -1 when the length or a line
// does not fit (*offset stays behind the last whole line, the length is not written). The
// list is consumed in every case except a null list. A field whose checksum fails also gives
// -1 (logged): its line and the lines behind it are released, not written.
int process_list(kvLinkedList* list, unsigned char* output_buf, int buf_capacity, int* offset);

// Builds a whole record from a row's two lists into buf (kRecordCapacity bytes) and returns the
// number of bytes of buf to store. Both lists are consumed; a null Infos gives an empty info
// section. When a section does not fit or holds a damaged field, buf carries no magic (the row
// is stored but is not a record). A missing Values list gives 0 bytes (logged, Infos released).
int compose_row_record(kvLinkedList* Infos, kvLinkedList* Values, unsigned char* buf);

// True when the stored bytes begin with the record magic (false for null).
bool is_row_record(const unsigned char* bytes);

// Room every rendering may need whatever its payload: the longest vocabulary word
// ("bDescriptorType") or number ("-2147483648") with its terminator.
constexpr int kShortTextSize = 16;

// Room of the longest range ("-2147483648 ~ -2147483648") and payload key
// ("Data (-2147483648 bytes)"), with their terminators.
constexpr int kRangeTextSize = 26;
constexpr int kPayloadKeyTextSize = 25;

// Bytes of text room conv_kv_data needs for this field: payload + 1 for D_TEXT, 3 * payload for
// D_HEX, kRangeTextSize for D_RANGE, kPayloadKeyTextSize for D_PAYLOAD_LEN, and never less than
// kShortTextSize.
size_t conv_text_room(const dataInfo* field);

// What conv_kv_data made of a field.
enum RenderStatus : int {
    kRenderOk = 0,
    kRenderDamaged = 1, // the checksum fails: text and colours are empty
    kRenderUnknownCode = 2, // a D_CODE without a word: text and colours are empty
};

// Renders one stored field: its text (conv_text_room bytes), and the colour strings of
// bgdColorIndex and colorIndex (8 bytes each, empty for index 0 or an index beyond the table).
// Returns a RenderStatus; a field refused is logged and leaves all three texts empty.
int conv_kv_data(const dataInfo* field, char* text, char* bgdColor, char* color);

// Logs a field that the walker below refused because it would run past its section's end.
void log_record_overrun(int pos, int end);

// Walks one section of sectionRoom readable bytes (counted from its u16 length) and calls
// visit(fields, lineIndex) for every whole line of fieldsPerLine fields (2 for pairs, 3 for
// the Enumeration View's triples). The callback receives pointers into the section and renders them
// with conv_kv_data. Stops, with a log line, at the first field whose header or body would
// pass the section's end (the smaller of its stated length and sectionRoom), so a damaged
// length never makes it read outside the buffer. Returns the number of lines visited.
template <typename Visit>
int for_each_record_line(const unsigned char* section, int sectionRoom, int fieldsPerLine, Visit&& visit)
{
    if (!section || sectionRoom < 2 || fieldsPerLine < 1 || fieldsPerLine > 3)
        return 0;
    int end = (section[0] | (section[1] << 8)) + 2;
    if (end > sectionRoom)
        end = sectionRoom;
    int pos = 2;
    int lines = 0;
    while (pos < end) {
        const dataInfo* fields[3] = { nullptr, nullptr, nullptr };
        for (int i = 0; i < fieldsPerLine; ++i) {
            if (pos + static_cast<int>(sizeof(dataInfo)) > end) {
                log_record_overrun(pos, end);
                return lines;
            }
            const dataInfo* field = reinterpret_cast<const dataInfo*>(section + pos);
            const int size = static_cast<int>(data_info_size(field));
            if (data_info_len(field) < 2 || pos + size > end) {
                log_record_overrun(pos, end);
                return lines;
            }
            fields[i] = field;
            pos += size;
        }
        visit(fields, lines);
        ++lines;
    }
    return lines;
}

// The same walk for a section whose stated length is trusted to lie inside the buffer.
template <typename Visit> int for_each_record_line(const unsigned char* section, int fieldsPerLine, Visit&& visit)
{
    if (!section)
        return 0;
    const int room = (section[0] | (section[1] << 8)) + 2;
    return for_each_record_line(section, room, fieldsPerLine, visit);
}

// The two sections of a record.
enum class RecordSection { Info, Values };

// The value field (the second of its line) of the first whole line of a record's section whose
// key field has render type keyType and, for D_CODE, the code keyCode: how a reader finds a
// line by what it is rather than by its words. Null when record (room readable bytes) is no
// record, the section lies beyond room, or no line has such a key; the field's checksum is left
// to the caller (conv_kv_data checks it, data_info_verify for a typed read).
const dataInfo* find_record_value(const unsigned char* record, int room, RecordSection section, int fieldsPerLine,
    uint8_t keyType, uint8_t keyCode = 0);
