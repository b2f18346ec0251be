// The field makers that need more than one create_data_info call's worth of work: codes,
// the time text, the payload key and the packet range. Texts are put together by hand
// because these run several times for every decoded packet.
#include "decoder/row_fields.h"

#include <cstring>

#include "decoder/time_text.h"

namespace {

// code_str entries addressed by their own code, so a code field needs no scratch byte.
struct CodeBytes {
    unsigned char bytes[kCodeCount + 1];
    constexpr CodeBytes() : bytes()
    {
        for (int i = 0; i <= kCodeCount; ++i)
            bytes[i] = static_cast<unsigned char>(i);
    }
};
constexpr CodeBytes kCodeBytes;

} // namespace

dataInfo* code_field(uint8_t code, uint8_t bgdColor, uint8_t textColor)
{
    if (code > kCodeCount)
        return nullptr;
    return create_data_info(1, &kCodeBytes.bytes[code], D_CODE, bgdColor, textColor);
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

dataInfo* payload_key_field(int n)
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
