// SPDX-License-Identifier: BSD-3-Clause
// The row record writer (process_list and the record builder) and the field renderer the
// delegates paint from. The byte layout of a row record is fixed here and in row_record.h.
#include "records/row_record.h"

#include <QDebug>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace
{

// Frees the node and, through the list, every node behind it and the list itself.
void release_from(kvLinkedList* list, kvNode* node)
{
    list->head = node;
    free_kv_linked_list(list);
}

// False, with a log line naming the part of the line, when the field's checksum fails.
bool field_intact(const dataInfo* field, const char* part)
{
    if (data_info_verify(field))
        return true;
    qWarning("process_list: %s field of a line fails its checksum (type %d, length %d): the row's remaining lines are "
             "dropped",
        part, field->di_type, data_info_len(field));
    return false;
}

// Little-endian number of up to width payload bytes; bytes the payload lacks count as zero,
// so a short payload can never make the reader look past the field.
uint32_t payload_number(const dataInfo* field, size_t width)
{
    const size_t have = data_info_payload_len(field);
    uint32_t value = 0;
    for (size_t i = 0; i < width && i < have; ++i)
        value |= static_cast<uint32_t>(field->di_data[i]) << (8 * i);
    return value;
}

// Copies a line's fields behind one another. Fields copied into their line already lie so, and
// then go in one copy.
void copy_line(unsigned char* out, const keyValueVec* pair, int key_size, int value_size, int desc_size)
{
    const auto* key = reinterpret_cast<const unsigned char*>(pair->key);
    const auto* value = reinterpret_cast<const unsigned char*>(pair->value);
    const auto* desc = reinterpret_cast<const unsigned char*>(pair->desc);
    if (value == key + key_size && (desc_size == 0 || desc == value + value_size)) {
        copy_field_bytes(out, key, static_cast<size_t>(key_size + value_size + desc_size));
        return;
    }
    copy_field_bytes(out, key, static_cast<size_t>(key_size));
    copy_field_bytes(out + key_size, value, static_cast<size_t>(value_size));
    if (desc_size > 0)
        copy_field_bytes(out + key_size + value_size, desc, static_cast<size_t>(desc_size));
}

// "%d" of value into text (kShortTextSize bytes), without printf's format parsing: every
// rendered row has a few numbers.
void decimal_text(int32_t value, char* text)
{
    char* end = std::to_chars(text, text + kShortTextSize - 1, value).ptr;
    *end = '\0';
}

// The u32 at payload byte offset (the payload holds it whole).
uint32_t number_at(const dataInfo* field, size_t offset)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(field->di_data[offset + i]) << (8 * i);
    return value;
}

// "%d ~ %d" of a packet range (kRangeTextSize bytes): the indices are u32 counters that the rows
// have always shown as int.
void range_text(uint32_t first, uint32_t last, char* text)
{
    char* end = text + kRangeTextSize - 1;
    char* at = std::to_chars(text, end, static_cast<int32_t>(first)).ptr;
    std::memcpy(at, " ~ ", 3);
    at = std::to_chars(at + 3, end, static_cast<int32_t>(last)).ptr;
    *at = '\0';
}

// "Data (%d bytes)" of a payload's length (kPayloadKeyTextSize bytes).
void payload_key_text(int32_t length, char* text)
{
    static const char kHead[] = "Data (";
    static const char kTail[] = " bytes)";
    std::memcpy(text, kHead, sizeof kHead - 1);
    char* at = std::to_chars(text + sizeof kHead - 1, text + kPayloadKeyTextSize - 1, length).ptr;
    std::memcpy(at, kTail, sizeof kTail);
}

void copy_color(uint8_t index, char* out)
{
    if (index == 0)
        return;
    if (index > kColorCount) {
        qDebug("conv_kv_data: colour index %d outside 1 to %d, left empty", index, kColorCount);
        return;
    }
    std::memcpy(out, color_str[index], 8);
}

} // namespace

int process_list(kvLinkedList* list, unsigned char* output_buf, int buf_capacity, int* offset)
{
    if (!list || !output_buf || !offset) {
        qDebug(">>>!list || !output_buf || !offset");
        free_kv_linked_list(list);
        return -1;
    }
    const int start = *offset;
    if (buf_capacity < 2 || start < 0 || start + 2 > buf_capacity) {
        free_kv_linked_list(list);
        qDebug(">>>buf_capacity < 2 || *offset + 2 > buf_capacity");
        return -1;
    }
    *offset = start + 2;
    uint16_t total = 0;

    kvNode* node = list->head;
    while (node) {
        kvNode* next = node->next;
        keyValueVec* pair = node->kvPair;
        if (!pair) {
            qDebug(">>>kvPair is NULL");
            free_kv_node(node);
            node = next;
            continue;
        }
        if (!pair->key || !pair->value) {
            qDebug("process_list: line without key or value dropped");
            free_kv_node(node);
            node = next;
            continue;
        }
        if (!field_intact(pair->key, "key") || !field_intact(pair->value, "value")
            || (pair->desc && !field_intact(pair->desc, "desc"))) {
            release_from(list, node);
            return -1;
        }

        const int key_size = static_cast<int>(data_info_size(pair->key));
        const int value_size = static_cast<int>(data_info_size(pair->value));
        const int desc_size = pair->desc ? static_cast<int>(data_info_size(pair->desc)) : 0;
        if (*offset + key_size + value_size + desc_size > buf_capacity) {
            qDebug("*offset = %d, key_size = %d, value_size = %d, desc_size = %d, buf_capacity = %d", *offset, key_size,
                value_size, desc_size, buf_capacity);
            release_from(list, node);
            qDebug("%s", "record buffer too small: the remaining fields are released");
            return -1;
        }
        copy_line(output_buf + *offset, pair, key_size, value_size, desc_size);
        *offset += key_size + value_size + desc_size;
        total = static_cast<uint16_t>(total + key_size + value_size + desc_size);

        free_kv_node(node);
        node = next;
    }

    output_buf[start] = static_cast<unsigned char>(total & 0xFF);
    output_buf[start + 1] = static_cast<unsigned char>(total >> 8);
    // Every node is gone already; this releases the list itself.
    list->head = nullptr;
    list->tail = nullptr;
    free_kv_linked_list(list);
    return 0;
}

int compose_row_record(kvLinkedList* Infos, kvLinkedList* Values, unsigned char* buf)
{
    if (!buf) {
        qDebug("compose_row_record: no record buffer, row dropped");
        free_kv_linked_list(Infos);
        free_kv_linked_list(Values);
        return 0;
    }
    if (!Values) {
        qWarning("compose_row_record: row without a value list dropped");
        free_kv_linked_list(Infos);
        return 0;
    }
    // Until both sections are written the buffer must not look like a record.
    buf[0] = 0;
    buf[1] = 0;
    int offset = 2;
    if (Infos) {
        if (process_list(Infos, buf, kRecordCapacity, &offset) != 0) {
            free_kv_linked_list(Values);
            return offset;
        }
    } else {
        buf[2] = 0;
        buf[3] = 0;
        offset = 4;
    }
    if (process_list(Values, buf, kRecordCapacity, &offset) != 0)
        return offset;
    buf[0] = kRecordMagic0;
    buf[1] = kRecordMagic1;
    return offset;
}

bool is_row_record(const unsigned char* bytes)
{
    return bytes && bytes[0] == kRecordMagic0 && bytes[1] == kRecordMagic1;
}

size_t conv_text_room(const dataInfo* field)
{
    const size_t payload = data_info_payload_len(field);
    size_t room = 0;
    if (field->di_type == D_TEXT || field->di_type == D_NAMED)
        room = payload + 1;
    else if (field->di_type == D_HEX)
        room = 3 * payload;
    else if (field->di_type == D_RANGE)
        room = kRangeTextSize;
    else if (field->di_type == D_PAYLOAD_LEN)
        room = kPayloadKeyTextSize;
    return room > static_cast<size_t>(kShortTextSize) ? room : static_cast<size_t>(kShortTextSize);
}

int conv_kv_data(const dataInfo* field, char* text, char* bgdColor, char* color)
{
    bgdColor[0] = '\0';
    color[0] = '\0';
    text[0] = '\0';
    if (!data_info_verify(field)) {
        qWarning("conv_kv_data: field of type %d, length %d fails its checksum, rendered empty", field->di_type,
            data_info_len(field));
        return kRenderDamaged;
    }
    const size_t payload = data_info_payload_len(field);
    switch (field->di_type) {
    case D_CODE: {
        const int code = payload > 0 ? field->di_data[0] : 0;
        if (payload == 0 || code < 1 || code > kCodeCount) {
            qWarning("conv_kv_data: code %d outside 1 to %d, rendered empty", code, kCodeCount);
            return kRenderUnknownCode;
        }
        const size_t n = std::strlen(code_str[code]);
        std::memcpy(text, code_str[code], n + 1);
        break;
    }
    case D_TEXT:
        std::memcpy(text, field->di_data, payload);
        text[payload] = '\0';
        break;
    case D_U8:
        decimal_text(static_cast<int32_t>(payload_number(field, 1)), text);
        break;
    case D_U16:
        decimal_text(static_cast<int32_t>(payload_number(field, 2)), text);
        break;
    case D_I32:
        decimal_text(static_cast<int32_t>(payload_number(field, 4)), text);
        break;
    case D_HEX:
        to_hex(field->di_data, static_cast<int>(payload), text);
        break;
    case D_RANGE:
        range_text(payload_number(field, 4), payload >= 8 ? number_at(field, 4) : 0, text);
        break;
    case D_PAYLOAD_LEN:
        payload_key_text(static_cast<int32_t>(payload_number(field, 4)), text);
        break;
    case D_NAMED: {
        // The views show the text; the name and the number are for readers that want values.
        NamedFieldParts parts;
        if (named_field_parts(field, parts)) {
            std::memcpy(text, parts.text, parts.textLen);
            text[parts.textLen] = '\0';
        } else {
            qDebug("conv_kv_data: named field of %zu bytes is too short for its name, rendered empty", payload);
        }
        break;
    }
    default:
        qDebug("conv_kv_data: render type %d unknown, rendered empty", field->di_type);
        break;
    }
    copy_color(field->di_bgdColorIndex, bgdColor);
    copy_color(field->di_colorIndex, color);
    return kRenderOk;
}

void log_record_overrun(int pos, int end)
{
    qDebug("row record: field at byte %d of its section runs past the section end at byte %d", pos, end);
}

const dataInfo* find_record_value(
    const unsigned char* record, int room, RecordSection section, int fieldsPerLine, uint8_t keyType, uint8_t keyCode)
{
    if (record == nullptr || room < 4 || !is_row_record(record))
        return nullptr;
    int pos = 2;
    if (section == RecordSection::Values)
        pos += 2 + (record[2] | (record[3] << 8));
    if (pos + 2 > room)
        return nullptr;
    const dataInfo* found = nullptr;
    for_each_record_line(record + pos, room - pos, fieldsPerLine, [&](const dataInfo* const* fields, int) {
        const dataInfo* key = fields[0];
        if (found != nullptr || key->di_type != keyType)
            return;
        if (keyType == D_CODE && (data_info_payload_len(key) < 1 || key->di_data[0] != keyCode))
            return;
        found = fields[1];
    });
    return found;
}
