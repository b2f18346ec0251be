// SPDX-License-Identifier: BSD-3-Clause
// The row field makers: every template must hold exactly the bytes create_data_info makes of
// the same arguments (a row stores field bytes as they are, checksum included), the held
// fields must follow the value they are asked for, and the stack-made fields must match too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/row_fields.h"
#include "decoder/time_text.h"
#include "records/row_record.h"

namespace
{

std::vector<unsigned char> bytes_of(const dataInfo* f)
{
    if (!f)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(f);
    return std::vector<unsigned char>(p, p + data_info_size(f));
}

// The bytes create_data_info makes (the reference every maker must reproduce).
std::vector<unsigned char> made(int n, const void* payload, uint8_t type, uint8_t bgd = 0, uint8_t color = 0)
{
    dataInfo* f = create_data_info(n, payload, type, bgd, color);
    std::vector<unsigned char> out = bytes_of(f);
    free_data_info(f);
    return out;
}

// The text the views show of a field.
std::string rendered(const dataInfo* f)
{
    std::vector<char> text(conv_text_room(f));
    char bgd[8];
    char color[8];
    EXPECT_EQ(conv_kv_data(f, text.data(), bgd, color), kRenderOk);
    return text.data();
}

std::vector<unsigned char> made_text(const std::string& text, uint8_t bgd = 0)
{
    return made(static_cast<int>(text.size()), text.data(), D_TEXT, bgd);
}

} // namespace

TEST(RowFields, EveryOneByteTemplateHoldsTheBytesOfAFieldMadeFromItsArguments)
{
    for (int code = 1; code <= kCodeCount; ++code) {
        for (int bgd = 0; bgd <= kColorCount; ++bgd) {
            for (uint8_t text : { CL_NONE, CL_INDEX_TEXT }) {
                const uint8_t c = static_cast<uint8_t>(code);
                const uint8_t b = static_cast<uint8_t>(bgd);
                ASSERT_EQ(bytes_of(code_template(c, b, text)), made(1, &c, D_CODE, b, text))
                    << "code " << code << " background " << bgd << " text colour " << int(text);
            }
        }
    }
    for (int v = 0; v < 256; ++v) {
        const uint8_t byte = static_cast<uint8_t>(v);
        ASSERT_EQ(bytes_of(u8_template(byte)), made(1, &byte, D_U8)) << "u8 " << v;
        ASSERT_EQ(bytes_of(hex_byte_template(byte)), made(1, &byte, D_HEX)) << "hex byte " << v;
    }
}

TEST(RowFields, CodeFieldsOutsideTheTables)
{
    // Another text colour is made on demand, with the same bytes.
    const uint8_t code = RC_STATE;
    EXPECT_EQ(bytes_of(code_template(code, CL_STATE, 5)), made(1, &code, D_CODE, CL_STATE, 5));
    struct Case {
        uint8_t code, bgd, text;
    };
    const Case refused[] = { { 0, 0, 0 }, { kCodeCount + 1, 0, 0 }, { 1, kColorCount + 1, 0 }, { 0, 0, 5 } };
    for (const Case& c : refused)
        EXPECT_EQ(code_template(c.code, c.bgd, c.text), nullptr)
            << "code " << int(c.code) << " background " << int(c.bgd) << " text colour " << int(c.text);
}

TEST(RowFields, PayloadKeysAndConstantTexts)
{
    // Templates below 4096 bytes, made each time beyond (collected data reaches 65535).
    for (int n : { 0, 1, 18, 4093, 4095, 4096, 65535 }) {
        const unsigned char le[4] = { static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
            static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24) };
        const std::vector<unsigned char> key = made(4, le, D_PAYLOAD_LEN, CL_DATA);
        EXPECT_EQ(bytes_of(payload_key_template(n)), key) << n;
        EXPECT_EQ(bytes_of(payload_key_template(n)), key) << n << ", asked again";
        EXPECT_EQ(rendered(payload_key_template(n)), "Data (" + std::to_string(n) + " bytes)") << n;
    }
    static const char kName[] = "IN Transaction";
    const dataInfo* first = constant_text_template(kName, CL_TRANSACTION);
    EXPECT_EQ(bytes_of(first), made_text(kName, CL_TRANSACTION));
    EXPECT_EQ(constant_text_template(kName, CL_TRANSACTION), first) << "made once per text and colours";
    EXPECT_EQ(bytes_of(constant_text_template(kName)), made_text(kName));
}

TEST(RowFields, HeldFieldsFollowTheValueAskedFor)
{
    // A held field is replaced when another value is asked for, and made again when an earlier
    // value comes back; each time it holds that value's bytes.
    for (uint32_t index : { 7u, 8u, 7u, 0u, 0x80000000u, 0xFFFFFFFFu }) {
        const unsigned char le[4] = { static_cast<unsigned char>(index), static_cast<unsigned char>(index >> 8),
            static_cast<unsigned char>(index >> 16), static_cast<unsigned char>(index >> 24) };
        EXPECT_EQ(bytes_of(held_index_field(index)), made(4, le, D_I32)) << index;
    }
    for (uint64_t t : { 999ull, 1000ull, 999ull, 16777217ull, 0ull }) {
        char text[kTimeTextCapacity];
        const int n = format_time_text(t, text);
        EXPECT_EQ(bytes_of(held_time_field(t)), made_text(std::string(text, n))) << t;
    }
}

TEST(RowFields, StackFields)
{
    LocalField<2> u16;
    const unsigned char le[2] = { 0x34, 0x12 };
    EXPECT_EQ(bytes_of(u16_field(u16, 0x1234)), made(2, le, D_U16));

    LocalField<kRangeTextCapacity> range;
    const unsigned char small_range[8] = { 3, 0, 0, 0, 12, 0, 0, 0 };
    EXPECT_EQ(bytes_of(range_field(range, 3, 12)), made(8, small_range, D_RANGE));
    EXPECT_EQ(rendered(range_field(range, 3, 12)), "3 ~ 12");
    // Counters are shown as signed numbers, as the rows always showed them.
    const unsigned char wide_range[8] = { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80 };
    EXPECT_EQ(bytes_of(range_field(range, 0xFFFFFFFFu, 0x80000000u)), made(8, wide_range, D_RANGE));
    EXPECT_EQ(rendered(range_field(range, 0xFFFFFFFFu, 0x80000000u)), "-1 ~ -2147483648");

    LocalField<4> small;
    const unsigned char four[5] = { 1, 2, 3, 4, 5 };
    EXPECT_EQ(bytes_of(small.make(4, four, D_HEX)), made(4, four, D_HEX));
    EXPECT_EQ(small.make(5, four, D_HEX), nullptr) << "more than the room holds";
    EXPECT_EQ(small.make(1, nullptr, D_HEX), nullptr) << "a payload length without a payload";
    EXPECT_EQ(bytes_of(small.make(0, nullptr, D_HEX)), made(0, nullptr, D_HEX));
}
