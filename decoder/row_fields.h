// Field makers and the vocabulary codes and colour indices of the packet, transaction and
// transfer rows. The Parse View tables have their own makers (parse_table.h).
//
// Rules of use:
// - Every maker returns a new field owned by the caller, normally handed straight to a push
//   operation (which releases it if the push is refused), or null when it cannot be made.
// - The makers keep templates of recurring fields in module state without a lock: consumer
//   thread only, like every row builder. Templates are never released.
#pragma once

#include <cstdint>

#include "records/datainfo.h"

// Codes of the vocabulary code_str (1-based) that the rows use.
enum RowCode : uint8_t {
    RC_TYPE = 1,
    RC_SOF = 2,
    RC_FRAME = 3,
    RC_CRC5 = 4,
    RC_SETUP = 5,
    RC_ADDR = 6,
    RC_IN = 7,
    RC_POINT = 8,
    RC_OUT = 9,
    RC_PING = 10,
    RC_PORT = 11,
    RC_HUB_ADDR = 12,
    RC_SSPLIT = 13,
    RC_CSPLIT = 14,
    RC_S = 15,
    RC_E = 16,
    RC_U = 17,
    RC_ET = 18,
    RC_PACKAGE = 19,
    RC_TIMESTAMP = 20,
    RC_TOKEN = 21,
    RC_RAW = 22,
    RC_DATA = 23,
    RC_DATA0 = 24,
    RC_DATA1 = 25,
    RC_DATA2 = 26,
    RC_MDATA = 27,
    RC_CRC16 = 28,
    RC_HANDSHAKE = 29,
    RC_ACK = 30,
    RC_NAK = 31,
    RC_STALL = 32,
    RC_NYET = 33,
    RC_ERR = 34,
    RC_DIR = 35,
    RC_UP = 36, // "↑"
    RC_DOWN = 37, // "↓"
    RC_SUCCESS = 38,
    RC_FAILED = 39,
    RC_STATE = 40,
    RC_SPLIT = 41,
};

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
};

// A copy of field, byte for byte (a field is its own checksummed bytes, so a copy is a valid
// field); null when field is null or memory runs out. Released with free_data_info.
dataInfo* clone_field(const dataInfo* field);

// Fields that recur with the same bytes in nearly every row (codes, single bytes) are made
// once, kept for the life of the process, and handed out as copies.
// A D_CODE field holding code.
dataInfo* code_field(uint8_t code, uint8_t bgdColor = CL_NONE, uint8_t textColor = CL_NONE);
// A D_TEXT field of n bytes of text.
inline dataInfo* text_field(const char* text, int n, uint8_t bgdColor = CL_NONE, uint8_t textColor = CL_NONE)
{
    return create_data_info(n, text, D_TEXT, bgdColor, textColor);
}
// A D_HEX field of n bytes (null when n > 4096).
inline dataInfo* hex_field(const unsigned char* bytes, int n)
{
    return create_data_info(n, bytes, D_HEX, CL_NONE, CL_NONE);
}
dataInfo* hex_byte_field(uint8_t byte);
dataInfo* u8_field(uint8_t value);
inline dataInfo* u16_field(uint16_t value)
{
    const unsigned char bytes[2] = { static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8) };
    return create_data_info(2, bytes, D_U16, CL_NONE, CL_NONE);
}
// The packet index as a D_I32 field.
inline dataInfo* index_field(uint32_t value)
{
    const unsigned char bytes[4] = { static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24) };
    return create_data_info(4, bytes, D_I32, CL_NONE, CL_NONE);
}
// The time text of t nanoseconds as a D_TEXT field.
dataInfo* time_field(uint64_t t);
// The key "Data (%d tytes)" of a payload of n bytes (D_TEXT, background CL_DATA).
dataInfo* payload_key_field(int n);
// A D_TEXT field of a constant text, made once per call site's text pointer.
dataInfo* constant_text_field(const char* text, uint8_t bgdColor = CL_NONE, uint8_t textColor = CL_NONE);
// "%d ~ %d" of a packet range as a D_TEXT field.
dataInfo* range_field(uint32_t first, uint32_t last);

// Decimal digits of value at out (room for 10); returns their count.
int append_decimal(uint32_t value, char* out);
