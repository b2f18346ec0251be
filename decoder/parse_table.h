// SPDX-License-Identifier: BSD-3-Clause
// Field makers shared by the Enumeration View tables of control requests and of descriptors: each
// builds one display field in the decoder's scratch buffer of its column, the way every
// Enumeration View line is built, and the colour indices those tables use.
//
// Rules of use:
// - Consumer thread only: the scratch buffers and kv_keyP / kv_valueP / kv_descP are the
//   decoder's unlocked module state.
// - Every maker returns a new field owned by the caller (normally handed straight to
//   imageParseParamPush or imageParseInfoPush), or null when it cannot be made; the push
//   operations turn a null field into the placeholder.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "records/datainfo.h"

// Colour indices of the Enumeration View tables (text colour, background colour).
constexpr uint8_t kParseHeaderText = 35;
constexpr uint8_t kParseHeaderBgd = 34;
constexpr uint8_t kParseFieldText = 33;
constexpr uint8_t kParseTitleText = 35;
constexpr uint8_t kParseTitleBgd = 38;
constexpr uint8_t kNoColor = 0;

// Indent of the sub-field lines (bit fields of a byte or word) under their field's line.
constexpr const char* kSubFieldIndent = "     ";

// Which scratch buffer a field is built in; the column of the table line it is meant for.
enum ParseColumn { PC_KEY, PC_VALUE, PC_DESC };

namespace parse_table_detail
{

inline char* column_buffer(ParseColumn column, size_t* size)
{
    switch (column) {
    case PC_KEY:
        *size = sizeof(kv_key_buf);
        return kv_key_buf;
    case PC_VALUE:
        *size = sizeof(kv_value_buf);
        return kv_value_buf;
    case PC_DESC:
        break;
    }
    *size = sizeof(kv_desc_buf);
    return kv_desc_buf;
}

inline dataInfo* remember(ParseColumn column, dataInfo* field)
{
    (column == PC_KEY ? kv_keyP : column == PC_VALUE ? kv_valueP : kv_descP) = field;
    return field;
}

} // namespace parse_table_detail

// A D_CODE field holding code (1 to kCodeCount).
inline dataInfo* parse_code(ParseColumn column, uint8_t code, uint8_t bgdColor, uint8_t textColor)
{
    size_t size = 0;
    char* buf = parse_table_detail::column_buffer(column, &size);
    buf[0] = static_cast<char>(code);
    return parse_table_detail::remember(column, create_data_info(1, buf, D_CODE, bgdColor, textColor));
}

// A D_TEXT field of the formatted text; a text longer than the column's buffer is cut there
// (127 characters for keys and descriptions, 4095 for values).
inline dataInfo* parse_text(ParseColumn column, uint8_t bgdColor, uint8_t textColor, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
inline dataInfo* parse_text(ParseColumn column, uint8_t bgdColor, uint8_t textColor, const char* format, ...)
{
    size_t size = 0;
    char* buf = parse_table_detail::column_buffer(column, &size);
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buf, size, format, args);
    va_end(args);
    if (written < 0)
        written = 0;
    if (static_cast<size_t>(written) >= size)
        written = static_cast<int>(size - 1);
    return parse_table_detail::remember(column, create_data_info(written, buf, D_TEXT, bgdColor, textColor));
}

// A D_TEXT field of exactly len bytes of buf's start, for texts that are not zero-terminated
// strings (UTF-8 built in place); len is cut to the column's buffer.
inline dataInfo* parse_text_bytes(ParseColumn column, int len, uint8_t bgdColor, uint8_t textColor)
{
    size_t size = 0;
    char* buf = parse_table_detail::column_buffer(column, &size);
    if (len < 0)
        len = 0;
    if (static_cast<size_t>(len) > size)
        len = static_cast<int>(size);
    return parse_table_detail::remember(column, create_data_info(len, buf, D_TEXT, bgdColor, textColor));
}

// A D_U8 field without colours.
inline dataInfo* parse_u8(ParseColumn column, uint8_t value)
{
    size_t size = 0;
    char* buf = parse_table_detail::column_buffer(column, &size);
    buf[0] = static_cast<char>(value);
    return parse_table_detail::remember(column, create_data_info(1, buf, D_U8, kNoColor, kNoColor));
}

// A D_I32 field without colours (little-endian).
inline dataInfo* parse_i32(ParseColumn column, int32_t value)
{
    size_t size = 0;
    char* buf = parse_table_detail::column_buffer(column, &size);
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        buf[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return parse_table_detail::remember(column, create_data_info(4, buf, D_I32, kNoColor, kNoColor));
}
