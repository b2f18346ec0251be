// SPDX-License-Identifier: BSD-3-Clause
// Bounded decoding of stored row records into the delegates' text and colour slots.
#include "views/record_cells.h"

#include <QDebug>
#include <cstring>

#include "records/row_record.h"

namespace
{

// Large enough for the longest rendering of any field a record of kRecordCapacity bytes can hold: hex needs
// three characters per payload byte.
char s_renderScratch[3 * kRecordCapacity + 8];

uint16_t read_u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Copies at most slotChars - 1 bytes of a zero-terminated UTF-8 text, never splitting a character.
void copy_cut_utf8(const char* text, char* slot, int slotChars)
{
    size_t n = std::strlen(text);
    const size_t room = static_cast<size_t>(slotChars - 1);
    if (n > room) {
        n = room;
        // Back off over continuation bytes (10xxxxxx) to the start of the character that would be cut.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(slot, text, n);
    slot[n] = '\0';
}

} // namespace

int checked_field_at(const unsigned char* buf, int pos, int end)
{
    if (pos + static_cast<int>(sizeof(dataInfo)) > end) {
        qWarning("row record: field at byte %d: header runs past the section end at byte %d", pos, end);
        return -1;
    }
    const auto* field = reinterpret_cast<const dataInfo*>(buf + pos);
    const int len = data_info_len(field);
    if (len < 2 || pos + len + 6 > end) {
        qWarning("row record: field at byte %d: length %d runs past the section end at byte %d", pos, len, end);
        return -1;
    }
    // A checksum mismatch or a code without a word is left to the renderer, which logs it and
    // renders the field empty.
    return pos;
}

void render_cell(const dataInfo* field, const CellSlot& slot)
{
    conv_kv_data(field, s_renderScratch, slot.bgdColor, slot.color);
    copy_cut_utf8(s_renderScratch, slot.text, slot.textChars);
}

unsigned long long record_address(const QVariant& value)
{
    if (value.userType() == QMetaType::ULongLong)
        return value.value<qulonglong>();
    bool ok = false;
    const qulonglong address = value.toULongLong(&ok);
    return ok ? address : 0;
}

bool record_section_offsets(const unsigned char* buf, int room, int* infoPos, int* valuePos)
{
    if (room < 4 || !is_row_record(buf))
        return false;
    *infoPos = 2;
    const int value = 4 + read_u16(buf + 2);
    *valuePos = value + 2 <= room ? value : -1;
    return true;
}

int section_end(const unsigned char* buf, int room, int pos)
{
    if (pos < 0 || pos + 2 > room)
        return pos;
    const int end = pos + 2 + read_u16(buf + pos);
    if (end > room) {
        qWarning(
            "row record: section at byte %d: length %d runs past the buffer of %d bytes", pos, end - pos - 2, room);
        return room;
    }
    return end;
}
