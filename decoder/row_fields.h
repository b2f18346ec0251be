// SPDX-License-Identifier: BSD-3-Clause
// Field makers and the vocabulary codes and colour indices of the packet, transaction and
// transfer rows. The Enumeration View tables have their own makers (parse_table.h).
//
// Rules of use:
// - No maker hands out a field of its own: the row builders push copies of what they get
//   (dataParse's copying pushes put the bytes straight into the list line), so a field is
//   either a template, a field held for the packet being decoded, or one made in a LocalField
//   on the caller's stack. Null means the field cannot be made (no memory, too long a payload).
// - Code, D_U8 and one-byte D_HEX templates are constants. The payload key and constant text
//   templates are made on first use, on any thread: the decoder's, and whichever builds a
//   packet row's record when a view reads it (the payload keys are made all at once, a text
//   template is entered under a lock); they are never released. Held fields are per thread; a held field is replaced by
//   the next call of its maker with another value, so it is pushed before its maker is called
//   again.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/time_text.h"
#include "records/datainfo.h"

// The codes of the vocabulary (RowCode) are in records/row_codes.h.

// Colour indices (1-based into color_str) of the rows' fields, named by what they mark.
enum RowColor : uint8_t {
    CL_NONE = 0,
    CL_TYPE = 1,
    CL_SOF = 2,
    CL_SETUP = 3,
    CL_POINT = 4,
    CL_IN = 5,
    CL_OUT = 6, // also PING and both SPLIT kinds
    CL_PORT = 7,
    CL_SPLIT_S = 8,
    CL_SPLIT_EU = 9,
    CL_SPLIT_ET = 10,
    CL_INDEX_TEXT = 11, // text colour of "Package", "Raw", "Data0" and the request type
    CL_PACKAGE = 12,
    CL_TIMESTAMP = 13,
    CL_TOKEN_KIND = 14,
    CL_RAW = 15,
    CL_DATA0 = 16,
    CL_DATA1 = 17,
    CL_DATA2 = 18,
    CL_MDATA = 19,
    CL_DATA = 20, // "Data" kind and every payload key
    CL_HANDSHAKE_KIND = 21,
    CL_ACK = 22,
    CL_NAK = 23,
    CL_STALL = 24,
    CL_NYET = 25,
    CL_ERR = 26,
    CL_DIR = 27,
    CL_STATE = 28,
    CL_TRANSACTION = 29,
    CL_REQUEST = 30,
    CL_TRANSFER = 31,
    CL_DAMAGED = 40, // the "Damaged" key of a packet that failed its checks
};

// A field made on the caller's stack, for values that change from packet to packet and lines
// that are not worth a template. MaxPayload bounds the payload it can hold.
template <int MaxPayload> class LocalField
{
public:
    // The field, or null when n is outside 0 to MaxPayload or a positive n comes without bytes.
    const dataInfo* make(int n, const void* payload, uint8_t type, uint8_t bgdColor = 0, uint8_t textColor = 0)
    {
        if (n > MaxPayload || write_data_info(m_bytes, n, payload, type, bgdColor, textColor) == 0)
            return nullptr;
        return reinterpret_cast<const dataInfo*>(m_bytes);
    }

private:
    unsigned char m_bytes[MaxPayload + 8]; // header, payload, checksum
};

// ---- templates: fields that recur byte for byte, made once ----
namespace row_fields_detail
{
// A field with a one-byte payload: six header bytes, the byte, two checksum bytes.
constexpr int kTinyFieldSize = 9;
struct TinyField {
    unsigned char bytes[kTinyFieldSize];
};
// Made at compile time, so they are constant and shared by every thread: code fields by code,
// background colour and text colour slot (the rows use text colours 0 and 11 alone), and the
// D_U8 and one-byte D_HEX fields by value.
using CodeTemplates = std::array<std::array<std::array<TinyField, 2>, kColorCount + 1>, kCodeCount + 1>;
using ByteTemplates = std::array<TinyField, 256>;
extern const CodeTemplates g_codeTemplates;
extern const ByteTemplates g_u8Templates;
extern const ByteTemplates g_hexByteTemplates;
// A code field of another text colour, made into a held field; null for a code or colour
// outside the tables.
const dataInfo* make_code_field(uint8_t code, uint8_t bgdColor, uint8_t textColor);
} // namespace row_fields_detail

// A D_CODE field holding code; null for a code or colour outside the tables. Inline: the rows
// ask for two or three of them per line, nearly always with constant arguments.
inline const dataInfo* code_template(uint8_t code, uint8_t bgdColor = CL_NONE, uint8_t textColor = CL_NONE)
{
    using namespace row_fields_detail;
    if (code >= 1 && code <= kCodeCount && bgdColor <= kColorCount
        && (textColor == CL_NONE || textColor == CL_INDEX_TEXT))
        return reinterpret_cast<const dataInfo*>(g_codeTemplates[code][bgdColor][textColor == CL_NONE ? 0 : 1].bytes);
    return make_code_field(code, bgdColor, textColor);
}
// A D_HEX field of one byte, and a D_U8 field.
inline const dataInfo* hex_byte_template(uint8_t byte)
{
    return reinterpret_cast<const dataInfo*>(row_fields_detail::g_hexByteTemplates[byte].bytes);
}
inline const dataInfo* u8_template(uint8_t value)
{
    return reinterpret_cast<const dataInfo*>(row_fields_detail::g_u8Templates[value].bytes);
}
// The key of a payload of n bytes, shown "Data (n bytes)" (D_PAYLOAD_LEN, background CL_DATA),
// which marks the payload's line for its readers; for n outside 0 to 4095 it is made each time
// into a held field.
const dataInfo* payload_key_template(int n);
// A D_TEXT field of a constant text, made once per text pointer and colours.
const dataInfo* constant_text_template(const char* text, uint8_t bgdColor = CL_NONE, uint8_t textColor = CL_NONE);

// The key text of a damaged packet's Package View row.
constexpr char kDamagedKeyText[] = "Damaged";
// The key texts of a packet's time since the packet before it (Package View) and of a
// transaction's or transfer's time from its first packet to its last.
constexpr char kDeltaKeyText[] = "Delta";
constexpr char kDurationKeyText[] = "Duration";
// The delta of a gap of 2^32 - 1 ns or longer (the longest the packet file keeps).
constexpr char kLongDeltaText[] = " >= 4.294967295 s   ";

// ---- held fields: the one field of its kind that the packet being decoded shows ----
// The packet index as a D_I32 field.
const dataInfo* held_index_field(uint32_t value);
// The time text of t nanoseconds as a D_TEXT field (a token's time shows in up to three rows).
const dataInfo* held_time_field(uint64_t t);
// The same text for a transaction's or transfer's duration, held apart from the time.
const dataInfo* held_duration_field(uint64_t t);

// ---- made on the caller's stack ----
// A D_U16 field.
const dataInfo* u16_field(LocalField<2>& room, uint16_t value);
// The time text of t nanoseconds as a D_TEXT field (a delta or a duration, beside the held time).
const dataInfo* time_field(LocalField<kTimeTextCapacity>& room, uint64_t t);
// A packet range as a D_RANGE field, shown "%d ~ %d" (the room holds its two u32).
constexpr int kRangeTextCapacity = 8;
const dataInfo* range_field(LocalField<kRangeTextCapacity>& room, uint32_t first, uint32_t last);

// A frame number (capture index + 1) as decimal D_TEXT, unsigned: Wireshark's numbering.
constexpr int kFrameTextCapacity = 10;
const dataInfo* frame_field(LocalField<kFrameTextCapacity>& room, uint32_t frame);

// Decimal digits of value at out (room for 10); returns their count.
int append_decimal(uint32_t value, char* out);
