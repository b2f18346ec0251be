// SPDX-License-Identifier: BSD-3-Clause
// Display fields and the lists that rows are made of.
//
// Rules of use:
// - A field (dataInfo) is one contiguous allocation in its final byte form, the same bytes that
//   a row record stores: len (u16 LE, payload + 2), type, colorIndex, bgdColorIndex, reserved,
//   payload, checksum (CRC16 of header and payload, u16 LE). All members are bytes, so a
//   dataInfo* may point at a field inside any record buffer, aligned or not.
// - Lists own their nodes, nodes own their keyValueVec, a keyValueVec owns its fields.
// - A node and its keyValueVec are one block, a line, made only by the appends below; a
//   node's kvPair is always its line's own pair, or null once someone cleared it. A line's
//   fields are either held apart (kv_list_append, kvd_list_append: the caller's fields) or
//   copied into the line's block (kv_list_append_copy, kvd_list_append_copy); either way the
//   line's release releases them.
// - Fields, lines and lists are malloc blocks, cached per thread for reuse (block_pool.h);
//   release them through the free_ functions, never with free() directly.
// - Fields and lists are built and consumed on the consumer thread; a list may be released on
//   any thread that owns it. The two tables are constant and may be read from any thread. The
//   scratch buffers belong to the decoder's thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/usb_crc16.h"
#include "records/row_codes.h"

enum DataRenderType : uint8_t {
    D_CODE = 0, // 1 byte: 1-based code into code_str
    D_TEXT = 1, // UTF-8 characters, no terminator
    D_U8 = 2,
    D_U16 = 3, // little-endian
    D_I32 = 4, // little-endian, signed
    D_HEX = 5, // any bytes, rendered by to_hex
    D_RANGE = 6, // two little-endian u32, the first and the last packet: "first ~ last", each as signed
    D_PAYLOAD_LEN = 7, // little-endian i32, a payload's length: the key "Data (n bytes)" of the payload's line
    D_NAMED = 8, // a decoded value under the name readers know it by: see named_field_parts
};

struct dataInfo {
    unsigned char di_len[2]; // payload length + 2, little-endian
    unsigned char di_type; // DataRenderType
    unsigned char di_colorIndex; // text colour: 0 none, else 1-based into color_str
    unsigned char di_bgdColorIndex; // background colour: 0 none, else 1-based into color_str
    unsigned char di_reserved; // always 0
    unsigned char di_data[]; // payload, then the checksum
};
static_assert(sizeof(dataInfo) == 6, "field header is six bytes");
static_assert(alignof(dataInfo) == 1, "fields are read in place from unaligned record buffers");

// Largest payload a field may carry.
constexpr int kMaxFieldPayload = 4096;
constexpr int kColorCount = 40;

struct keyValueVec {
    dataInfo* key;
    dataInfo* value;
    dataInfo* desc; // null in a pair
};

struct kvNode {
    keyValueVec* kvPair;
    kvNode* next;
};

struct kvLinkedList {
    kvNode* head;
    kvNode* tail;
    uint64_t count;
};

// One Enumeration View table waiting for the dispatcher: a title list and a table list of triples.
struct parseTableNode {
    kvLinkedList* title;
    kvLinkedList* table;
    parseTableNode* next;
};

// The vocabulary (1-based: code_str[1] is "Type") and the colour table (1-based, "#rrggbb").
extern const char* const code_str[kCodeCount + 1];
extern const char* const color_str[kColorCount + 1];

// Field accessors; len is the stored length (payload + 2), a field occupies len + 6 bytes.
inline uint16_t data_info_len(const dataInfo* f)
{
    return static_cast<uint16_t>(f->di_len[0] | (f->di_len[1] << 8));
}
inline size_t data_info_size(const dataInfo* f)
{
    return static_cast<size_t>(data_info_len(f)) + 6;
}
inline size_t data_info_payload_len(const dataInfo* f)
{
    return data_info_len(f) >= 2 ? data_info_len(f) - 2u : 0u;
}
// True when the checksum matches the header and payload; false for null or a len outside
// 2 to 4098 (the checksum is then not read). Inline: the record writer checks every field.
inline bool data_info_verify(const dataInfo* f)
{
    if (!f)
        return false;
    const unsigned len = data_info_len(f);
    // Anything outside this range was never made by create_data_info; refusing it also keeps
    // the checksum read inside the largest field that can exist.
    if (len < 2 || len > kMaxFieldPayload + 2)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(f);
    const unsigned stored = bytes[len + 4] | (bytes[len + 5] << 8);
    return usb_crc16_out_of_line(bytes, len + 4) == stored;
}

// Copies n bytes of fields (n at least 8, the smallest field). Most fields and lines are 8 to
// 32 bytes; two overlapping fixed-size copies do those without a call.
inline void copy_field_bytes(void* out, const void* in, size_t n)
{
    auto* to = static_cast<unsigned char*>(out);
    const auto* from = static_cast<const unsigned char*>(in);
    if (n <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else {
        std::memcpy(to, from, n);
    }
}

// A new field, or null when length > 4096, when length > 0 with a null payload, or out of memory.
dataInfo* create_data_info(int length, const void* payload, uint8_t type, uint8_t bgdColorIndex, uint8_t colorIndex);
// Writes the field create_data_info would make into out (length + 8 bytes of room) and returns
// its size; 0 (nothing written) for the arguments create_data_info refuses.
size_t write_data_info(
    void* out, int length, const void* payload, uint8_t type, uint8_t bgdColorIndex, uint8_t colorIndex);
// The placeholder: D_TEXT " ", no colours (nine bytes); null when out of memory.
dataInfo* create_null_data_info();
// Null is ignored.
void free_data_info(dataInfo* field);
// Releases the fields a line's pair holds apart from its line and clears the pair's three
// pointers; the pair's own bytes, and fields copied into the line, go with its node. Null is
// ignored.
void free_key_value_pair(keyValueVec* pair);
// Releases one line: the node, its pair and every field of the pair; null is ignored.
void free_kv_node(kvNode* node);

// A new empty list, or null when out of memory.
kvLinkedList* create_kv_linked_list();
// 0, or -1 when an argument is null or memory runs out; a failed append takes no ownership.
int kv_list_append(kvLinkedList* list, dataInfo* key, dataInfo* value);
int kvd_list_append(kvLinkedList* list, dataInfo* key, dataInfo* value, dataInfo* desc);
// Appends a line holding copies of the fields' bytes, all in the line's one block; the fields
// stay the caller's. 0, or -1 when an argument is null, a field's len lies outside 2 to 4098,
// or memory runs out.
int kv_list_append_copy(kvLinkedList* list, const dataInfo* key, const dataInfo* value);
int kvd_list_append_copy(kvLinkedList* list, const dataInfo* key, const dataInfo* value, const dataInfo* desc);
// Moves every node of src to the end of dst; src stays, empty. -1 when either is null or
// both are the same list.
int kv_list_merge(kvLinkedList* dst, kvLinkedList* src);
// Releases every node with its pair and fields, then the list; null is ignored.
void free_kv_linked_list(kvLinkedList* list);

// A node with two new empty lists and no next, or null when out of memory.
parseTableNode* create_table_node();
// Releases both lists and the node; null is ignored.
void free_table_node(parseTableNode* node);

// A D_NAMED field's payload: the name (u8 length, then its bytes), a flags byte, the number
// (i64 little-endian, 0 for a text value) and the text the views show, to the payload's end.
// Readers (jsonl) take the name and the number; the views render only the text.
constexpr uint8_t kNamedHasNumber = 0x01; // the value is the number; else it is the text
constexpr uint8_t kNamedMember = 0x02; // one member of the group name, keyed by its line's key
constexpr size_t kNamedFixedBytes = 1 + 1 + 8; // name length, flags, number

struct NamedFieldParts {
    const char* name;
    size_t nameLen;
    uint8_t flags; // kNamedHasNumber, kNamedMember
    int64_t number;
    const char* text; // not zero-terminated
    size_t textLen;
};

// Writes the payload of a D_NAMED field into out (room bytes); its length, or 0 when the name
// is longer than 255 bytes or the payload does not fit.
size_t named_field_payload(unsigned char* out, size_t room, const char* name, size_t nameLen, uint8_t flags,
    int64_t number, const char* text, size_t textLen);
// The parts of a D_NAMED field, pointing into it; false for any other field or a payload too
// short for the name it announces.
bool named_field_parts(const dataInfo* field, NamedFieldParts& out);

// "00 FF 10": uppercase pairs separated by one blank, zero-terminated; out holds 3 * n bytes
// (at least 1). n < 1 or null data gives the empty string.
void to_hex(const unsigned char* data, int n, char* out);

// The decoder's field scratch buffers and the fields most recently made from them.
extern char kv_key_buf[128];
extern char kv_value_buf[4096];
extern char kv_desc_buf[128];
extern dataInfo* kv_keyP;
extern dataInfo* kv_valueP;
extern dataInfo* kv_descP;
