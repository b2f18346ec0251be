// SPDX-License-Identifier: BSD-3-Clause
// Bounded decoding of a stored row record into the delegates' fixed-size text and colour slots.
// The delegates paint from those slots; this file is the one place that walks a record's bytes.
//
// Rules of use:
// - GUI thread only: rendering goes through one static scratch buffer.
// - A record is read from a buffer of `room` bytes (the model's read buffer of kRecordCapacity bytes). Nothing in
//   it (section lengths, field lengths, render types, codes) is trusted until it has been checked
//   against that buffer and against its section.
// - A field that does not fit its section gets one log line and ends the walk of its section:
//   the lines before it stay decoded, the rest of the section is left out.
// - A field that fits but fails its checksum, or a code without a word, is shown as an empty
//   cell with a log line (conv_kv_data): either means that memory or a row file was damaged.
//   Unknown render types and colour indices are shown as empty too.
// - Texts longer than their slot are cut at a UTF-8 character boundary; lines beyond a table's
//   capacity are not decoded.
#pragma once

#include <QVariant>
#include <cstdint>

#include "records/datainfo.h"

// Colour slots hold "#rrggbb" and its terminator, or the empty string.
constexpr int kColorSlotChars = 8;

// One text slot and its two colour slots, to be filled from one stored field.
struct CellSlot {
    char* text;
    int textChars; // size of text, terminator included
    char* bgdColor; // kColorSlotChars bytes: colour of the field's bgdColorIndex
    char* color; // kColorSlotChars bytes: colour of the field's colorIndex
};

// Byte offset of the field at pos when it lies wholly before end and is intact, else -1 (logged).
// end is the first byte behind the field's section, never beyond the buffer.
int checked_field_at(const unsigned char* buf, int pos, int end);

// Renders an intact field (see checked_field_at) into the slot.
void render_cell(const dataInfo* field, const CellSlot& slot);

// The record address that a model's data(Qt::UserRole) hands over: the qulonglong itself, or the
// value converted to one (0 when it does not convert).
unsigned long long record_address(const QVariant& value);

// Offsets of the u16 lengths of the info and the value section. False when buf (room bytes) does
// not begin with the record magic; *valuePos is -1 when the value section's length lies beyond room.
bool record_section_offsets(const unsigned char* buf, int room, int* infoPos, int* valuePos);

// First byte behind the section whose u16 length is at pos, clipped to room (logged when clipped);
// pos itself when the length does not fit.
int section_end(const unsigned char* buf, int room, int pos);

// Walks the section whose u16 length is at buf + pos and calls visit(line, fields) for each whole,
// intact line of fieldsPerLine fields (2 or 3), at most maxLines of them. Returns the lines visited.
template <typename Visit>
int walk_record_section(const unsigned char* buf, int room, int pos, int fieldsPerLine, int maxLines, Visit&& visit)
{
    const int end = section_end(buf, room, pos);
    int at = pos + 2;
    int lines = 0;
    while (at < end && lines < maxLines) {
        const dataInfo* fields[3] = { nullptr, nullptr, nullptr };
        for (int i = 0; i < fieldsPerLine; ++i) {
            if (checked_field_at(buf, at, end) < 0)
                return lines;
            fields[i] = reinterpret_cast<const dataInfo*>(buf + at);
            at += static_cast<int>(data_info_size(fields[i]));
        }
        visit(lines, fields);
        ++lines;
    }
    return lines;
}
