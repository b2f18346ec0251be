// The field makers that need more than one create_data_info call: templates of recurring
// fields, the time text, the payload key and the packet range. A row is some thirty fields
// and nearly all of them recur byte for byte, so copying a template instead of building and
// checksumming each one again is most of what a packet costs. Texts are put together by hand
// for the same reason.
#include "decoder/row_fields.h"

#include <cstring>

#include "decoder/time_text.h"
#include "records/block_pool.h"

namespace
{

// Templates by code, background colour and text colour (the rows use text colours 0 and 11).
constexpr int kTextColorSlots = 2;
dataInfo* g_codeTemplates[kCodeCount + 1][kColorCount + 1][kTextColorSlots];
dataInfo* g_u8Templates[256];
dataInfo* g_hexByteTemplates[256];
// Payload keys by payload length: the longest payload is 4093 bytes, the longest collected
// data 65535; keys beyond kPayloadKeyTemplates are made each time.
constexpr int kPayloadKeyTemplates = 4096;
dataInfo* g_payloadKeyTemplates[kPayloadKeyTemplates];

struct TextTemplate {
    const char* text;
    uint8_t bgd;
    uint8_t color;
    dataInfo* field;
};
// Constant texts are few (transaction and transfer kinds, request types and names).
constexpr int kTextTemplates = 128;
TextTemplate g_textTemplates[kTextTemplates];
int g_textTemplateCount = 0;

dataInfo* from_template(dataInfo** slot, int length, const void* payload, uint8_t type, uint8_t bgd, uint8_t color)
{
    if (!*slot)
        *slot = create_data_info(length, payload, type, bgd, color);
    return clone_field(*slot);
}

} // namespace

dataInfo* clone_field(const dataInfo* field)
{
    if (!field)
        return nullptr;
    const size_t size = data_info_size(field);
    void* copy = pool_alloc(size);
    if (copy)
        std::memcpy(copy, field, size);
    return static_cast<dataInfo*>(copy);
}

dataInfo* code_field(uint8_t code, uint8_t bgdColor, uint8_t textColor)
{
    if (code < 1 || code > kCodeCount || bgdColor > kColorCount)
        return nullptr;
    if (textColor != CL_NONE && textColor != CL_INDEX_TEXT)
        return create_data_info(1, &code, D_CODE, bgdColor, textColor);
    const int textSlot = textColor == CL_NONE ? 0 : 1;
    return from_template(&g_codeTemplates[code][bgdColor][textSlot], 1, &code, D_CODE, bgdColor, textColor);
}

dataInfo* hex_byte_field(uint8_t byte)
{
    return from_template(&g_hexByteTemplates[byte], 1, &byte, D_HEX, CL_NONE, CL_NONE);
}

dataInfo* u8_field(uint8_t value)
{
    return from_template(&g_u8Templates[value], 1, &value, D_U8, CL_NONE, CL_NONE);
}

dataInfo* constant_text_field(const char* text, uint8_t bgdColor, uint8_t textColor)
{
    for (int i = 0; i < g_textTemplateCount; ++i) {
        const TextTemplate& t = g_textTemplates[i];
        if (t.text == text && t.bgd == bgdColor && t.color == textColor)
            return clone_field(t.field);
    }
    const int n = static_cast<int>(std::strlen(text));
    if (g_textTemplateCount == kTextTemplates)
        return text_field(text, n, bgdColor, textColor);
    dataInfo* field = text_field(text, n, bgdColor, textColor);
    if (!field)
        return nullptr;
    g_textTemplates[g_textTemplateCount++] = { text, bgdColor, textColor, field };
    return clone_field(field);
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

dataInfo* time_field(uint64_t t)
{
    char text[kTimeTextCapacity];
    const int n = format_time_text(t, text);
    return text_field(text, n);
}

namespace
{

dataInfo* make_payload_key(int n)
{
    static const char kHead[] = "Data (";
    static const char kTail[] = " tytes)";
    char text[sizeof(kHead) + sizeof(kTail) + 12];
    int pos = sizeof(kHead) - 1;
    std::memcpy(text, kHead, pos);
    if (n < 0) {
        text[pos++] = '-';
        n = -n;
    }
    pos += append_decimal(static_cast<uint32_t>(n), text + pos);
    std::memcpy(text + pos, kTail, sizeof(kTail) - 1);
    pos += sizeof(kTail) - 1;
    return text_field(text, pos, CL_DATA);
}

} // namespace

dataInfo* payload_key_field(int n)
{
    if (n < 0 || n >= kPayloadKeyTemplates)
        return make_payload_key(n);
    if (!g_payloadKeyTemplates[n])
        g_payloadKeyTemplates[n] = make_payload_key(n);
    return clone_field(g_payloadKeyTemplates[n]);
}

dataInfo* range_field(uint32_t first, uint32_t last)
{
    // "%d ~ %d": the indices are u32 counters printed as int, as the rows always showed them.
    char text[32];
    int pos = 0;
    auto put = [&](uint32_t v) {
        int32_t s = static_cast<int32_t>(v);
        if (s < 0) {
            text[pos++] = '-';
            v = 0u - v;
        }
        pos += append_decimal(v, text + pos);
    };
    put(first);
    std::memcpy(text + pos, " ~ ", 3);
    pos += 3;
    put(last);
    return text_field(text, pos);
}
