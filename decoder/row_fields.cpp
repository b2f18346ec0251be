// SPDX-License-Identifier: BSD-3-Clause
// The field makers of the packet, transaction and transfer rows: templates of recurring fields,
// the held index and time fields, and the small texts. A row is some thirty fields and nearly
// all of them recur byte for byte, so copying prebuilt bytes into the list lines instead of
// building and checksumming each field again is most of what a packet costs. Texts are put
// together by hand for the same reason.
#include "decoder/row_fields.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "decoder/time_text.h"
#include "decoder/usb_crc16.h"

namespace
{

using row_fields_detail::kTinyFieldSize;
using row_fields_detail::TinyField;

// The bytes write_data_info makes of a one-byte payload.
constexpr TinyField tiny_field(uint8_t byte, uint8_t type, uint8_t bgdColor, uint8_t textColor)
{
    TinyField f {};
    f.bytes[0] = 3; // len: one payload byte and the checksum
    f.bytes[1] = 0;
    f.bytes[2] = type;
    f.bytes[3] = textColor;
    f.bytes[4] = bgdColor;
    f.bytes[5] = 0;
    f.bytes[6] = byte;
    const uint16_t crc = usb_crc16(f.bytes, kTinyFieldSize - 2);
    f.bytes[7] = static_cast<unsigned char>(crc & 0xFF);
    f.bytes[8] = static_cast<unsigned char>(crc >> 8);
    return f;
}

using row_fields_detail::ByteTemplates;
using row_fields_detail::CodeTemplates;

constexpr CodeTemplates make_code_templates()
{
    CodeTemplates t {};
    for (int code = 1; code <= kCodeCount; ++code)
        for (int bgd = 0; bgd <= kColorCount; ++bgd) {
            t[code][bgd][0] = tiny_field(static_cast<uint8_t>(code), D_CODE, static_cast<uint8_t>(bgd), CL_NONE);
            t[code][bgd][1] = tiny_field(static_cast<uint8_t>(code), D_CODE, static_cast<uint8_t>(bgd), CL_INDEX_TEXT);
        }
    return t;
}

constexpr ByteTemplates make_byte_templates(uint8_t type)
{
    ByteTemplates t {};
    for (int v = 0; v < 256; ++v)
        t[v] = tiny_field(static_cast<uint8_t>(v), type, CL_NONE, CL_NONE);
    return t;
}

} // namespace

// Constant expressions, so the tables are filled at compile time, before any code runs.
const row_fields_detail::CodeTemplates row_fields_detail::g_codeTemplates = make_code_templates();
const row_fields_detail::ByteTemplates row_fields_detail::g_u8Templates = make_byte_templates(D_U8);
const row_fields_detail::ByteTemplates row_fields_detail::g_hexByteTemplates = make_byte_templates(D_HEX);

namespace
{

// Payload keys by payload length: the longest payload is 4093 bytes, the longest collected
// data 65535; keys beyond kPayloadKeyTemplates are made each time.
constexpr int kPayloadKeyTemplates = 4096;
struct PayloadKeyTemplate {
    unsigned char bytes[4 + 8]; // the length and the field's header and checksum
};
PayloadKeyTemplate g_payloadKeyTemplates[kPayloadKeyTemplates];
thread_local LocalField<4> g_heldPayloadKey;

struct TextTemplate {
    const char* text;
    uint8_t bgd;
    uint8_t color;
    dataInfo* field;
};
// Constant texts are few (transaction and transfer kinds, request types and names).
constexpr int kTextTemplates = 128;
TextTemplate g_textTemplates[kTextTemplates];
std::atomic<int> g_textTemplateCount { 0 };
std::mutex g_textTemplateLock; // serialises the entering of templates
// Beyond the table, and for code fields of unusual text colours, the field is made each time.
constexpr int kHeldTextCapacity = 256;
thread_local LocalField<kHeldTextCapacity> g_heldText;
thread_local LocalField<1> g_heldCode;

// The held fields change with every packet, so each thread has its own.
thread_local LocalField<4> g_heldIndex;
thread_local uint32_t g_heldIndexValue = 0;
thread_local const dataInfo* g_heldIndexField = nullptr;

thread_local LocalField<kTimeTextCapacity> g_heldTime;
thread_local uint64_t g_heldTimeValue = 0;
thread_local const dataInfo* g_heldTimeField = nullptr;
// Durations repeat from transaction to transaction (a polled endpoint's NAKed INs, a stream's
// packets): the last one is kept made.
thread_local LocalField<kTimeTextCapacity> g_heldDuration;
thread_local uint64_t g_heldDurationValue = 0;
thread_local const dataInfo* g_heldDurationField = nullptr;

// The four bytes of a payload key: the payload's length, little-endian.
void payload_length_bytes(int n, unsigned char* bytes)
{
    const uint32_t v = static_cast<uint32_t>(n);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

const dataInfo* row_fields_detail::make_code_field(uint8_t code, uint8_t bgdColor, uint8_t textColor)
{
    if (code < 1 || code > kCodeCount || bgdColor > kColorCount)
        return nullptr;
    return g_heldCode.make(1, &code, D_CODE, bgdColor, textColor);
}

const dataInfo* payload_key_template(int n)
{
    unsigned char length[4];
    if (n < 0 || n >= kPayloadKeyTemplates) {
        payload_length_bytes(n, length);
        return g_heldPayloadKey.make(4, length, D_PAYLOAD_LEN, CL_DATA);
    }
    // Records are also built when a view reads a row, on another thread than the decoder's:
    // the table is filled whole once, and only read afterwards.
    static std::once_flag filled;
    std::call_once(filled, [] {
        unsigned char key[4];
        for (int i = 0; i < kPayloadKeyTemplates; ++i) {
            payload_length_bytes(i, key);
            write_data_info(g_payloadKeyTemplates[i].bytes, 4, key, D_PAYLOAD_LEN, CL_DATA, CL_NONE);
        }
    });
    return reinterpret_cast<const dataInfo*>(g_payloadKeyTemplates[n].bytes);
}

namespace
{

// A text template entered under g_textTemplateLock, or null. Readers look through the entries
// published by g_textTemplateCount without the lock: an entry is whole before the count covers it.
const dataInfo* find_text_template(const char* text, uint8_t bgdColor, uint8_t textColor, int count)
{
    for (int i = 0; i < count; ++i) {
        const TextTemplate& t = g_textTemplates[i];
        if (t.text == text && t.bgd == bgdColor && t.color == textColor)
            return t.field;
    }
    return nullptr;
}

} // namespace

const dataInfo* constant_text_template(const char* text, uint8_t bgdColor, uint8_t textColor)
{
    const dataInfo* found
        = find_text_template(text, bgdColor, textColor, g_textTemplateCount.load(std::memory_order_acquire));
    if (found)
        return found;
    std::lock_guard<std::mutex> lock(g_textTemplateLock);
    const int count = g_textTemplateCount.load(std::memory_order_relaxed);
    found = find_text_template(text, bgdColor, textColor, count);
    if (found)
        return found;
    const int n = static_cast<int>(std::strlen(text));
    if (count == kTextTemplates)
        return g_heldText.make(n, text, D_TEXT, bgdColor, textColor);
    dataInfo* field = create_data_info(n, text, D_TEXT, bgdColor, textColor);
    if (!field)
        return nullptr;
    g_textTemplates[count] = { text, bgdColor, textColor, field };
    g_textTemplateCount.store(count + 1, std::memory_order_release);
    return field;
}

const dataInfo* held_index_field(uint32_t value)
{
    if (!g_heldIndexField || g_heldIndexValue != value) {
        const unsigned char bytes[4] = { static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24) };
        g_heldIndexField = g_heldIndex.make(4, bytes, D_I32);
        g_heldIndexValue = value;
    }
    return g_heldIndexField;
}

const dataInfo* held_time_field(uint64_t t)
{
    if (!g_heldTimeField || g_heldTimeValue != t) {
        char text[kTimeTextCapacity];
        const int n = format_time_text(t, text);
        g_heldTimeField = g_heldTime.make(n, text, D_TEXT);
        g_heldTimeValue = t;
    }
    return g_heldTimeField;
}

const dataInfo* held_duration_field(uint64_t t)
{
    if (!g_heldDurationField || g_heldDurationValue != t) {
        char text[kTimeTextCapacity];
        const int n = format_time_text(t, text);
        g_heldDurationField = g_heldDuration.make(n, text, D_TEXT);
        g_heldDurationValue = t;
    }
    return g_heldDurationField;
}

const dataInfo* time_field(LocalField<kTimeTextCapacity>& room, uint64_t t)
{
    char text[kTimeTextCapacity];
    const int n = format_time_text(t, text);
    return room.make(n, text, D_TEXT);
}

const dataInfo* u16_field(LocalField<2>& room, uint16_t value)
{
    const unsigned char bytes[2] = { static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8) };
    return room.make(2, bytes, D_U16);
}

int append_decimal(uint32_t value, char* out)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

const dataInfo* frame_field(LocalField<kFrameTextCapacity>& room, uint32_t frame)
{
    char text[kFrameTextCapacity];
    return room.make(append_decimal(frame, text), text, D_TEXT);
}

const dataInfo* range_field(LocalField<kRangeTextCapacity>& room, uint32_t first, uint32_t last)
{
    const unsigned char bytes[8] = { static_cast<unsigned char>(first), static_cast<unsigned char>(first >> 8),
        static_cast<unsigned char>(first >> 16), static_cast<unsigned char>(first >> 24),
        static_cast<unsigned char>(last), static_cast<unsigned char>(last >> 8), static_cast<unsigned char>(last >> 16),
        static_cast<unsigned char>(last >> 24) };
    return room.make(8, bytes, D_RANGE);
}
