// SPDX-License-Identifier: BSD-3-Clause
// A row's packets, address, endpoint, direction and state, read from the types of its fields:
// the words a view shows for them count for nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/row_keys.h"
#include "records/row_record.h"
#include "tests/records/field_bytes.h"

using field_bytes::append;
using field_bytes::field;
using field_bytes::text_field;

namespace
{

using Bytes = std::vector<uint8_t>;
struct Line {
    Bytes key;
    Bytes value;
};

Bytes code(uint8_t c)
{
    return field(D_CODE, { c });
}
Bytes u8(uint8_t v)
{
    return field(D_U8, { v });
}
Bytes i32(uint32_t v)
{
    return field(D_I32,
        { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24) });
}
Bytes range(uint32_t first, uint32_t last)
{
    Bytes payload;
    for (uint32_t v : { first, last })
        for (int i = 0; i < 4; ++i)
            payload.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return field(D_RANGE, payload);
}
// The field with its checksum broken.
Bytes damaged(Bytes f)
{
    f.back() ^= 0xFF;
    return f;
}

Bytes section(const std::vector<Line>& lines)
{
    Bytes body;
    for (const Line& l : lines) {
        append(body, l.key);
        append(body, l.value);
    }
    Bytes out = { static_cast<uint8_t>(body.size() & 0xFF), static_cast<uint8_t>(body.size() >> 8) };
    append(out, body);
    return out;
}

// A record of pairs in the stored layout: the magic, the info section, the value section.
Bytes record(const std::vector<Line>& info, const std::vector<Line>& values)
{
    Bytes out = { kRecordMagic0, kRecordMagic1 };
    append(out, section(info));
    append(out, section(values));
    return out;
}

struct Expected {
    bool numbered;
    bool range;
    uint32_t first, last;
    bool addressed;
    uint8_t addr;
    bool pointed;
    uint8_t ep;
    RowDirection dir;
    uint8_t state;
};

} // namespace

TEST(RowKeys, ReadFromTheTypedFieldsOfARecord)
{
    struct Case {
        const char* name;
        std::vector<Line> info;
        std::vector<Line> values;
        Expected want;
    };
    const Case cases[] = {
        { "transaction", { { code(RC_PACKAGE), range(3, 9) }, { code(RC_DIR), code(RC_UP) } },
            { { code(RC_ADDR), u8(2) }, { code(RC_POINT), u8(129) }, { code(RC_STATE), code(RC_STATE_NAK) } },
            { true, true, 3, 9, true, 2, true, 129, RowDirection::In, RC_STATE_NAK } },
        { "packet", { { code(RC_PACKAGE), i32(5) }, { code(RC_DIR), code(RC_DOWN) } }, {},
            { true, false, 5, 5, false, 0, false, 0, RowDirection::Out, 0 } },
        { "words only", { { text_field("Package"), text_field("3 ~ 9") }, { text_field("Dir"), code(RC_UP) } },
            { { text_field("Addr"), u8(2) }, { text_field("State"), code(RC_SUCCESS) } },
            { false, false, 0, 0, false, 0, false, 0, RowDirection::Unknown, 0 } },
        // The first line of a key counts, in the info section before the values.
        { "first line counts", { { code(RC_PACKAGE), text_field("12") }, { code(RC_STATE), code(RC_SUCCESS) } },
            { { code(RC_PACKAGE), i32(7) }, { code(RC_STATE), code(RC_FAILED) }, { code(RC_POINT), u8(3) },
                { code(RC_POINT), u8(4) } },
            { false, false, 0, 0, false, 0, true, 3, RowDirection::Unknown, RC_SUCCESS } },
        { "values of other types", { { code(RC_DIR), text_field("\xE2\x86\x91") } },
            { { code(RC_ADDR), text_field("2") }, { code(RC_POINT), i32(1) }, { code(RC_STATE), text_field("NAK") } },
            { false, false, 0, 0, false, 0, false, 0, RowDirection::Unknown, 0 } },
        // Packet numbers are signed: below 1 names no packet; a range ending before it begins is one packet.
        { "first packet 0", { { code(RC_PACKAGE), i32(0) } }, {},
            { false, false, 0, 0, false, 0, false, 0, RowDirection::Unknown, 0 } },
        { "negative first", { { code(RC_PACKAGE), range(0x80000000u, 5) } }, {},
            { false, false, 0, 0, false, 0, false, 0, RowDirection::Unknown, 0 } },
        { "range backwards", { { code(RC_PACKAGE), range(8, 3) } }, {},
            { true, true, 8, 8, false, 0, false, 0, RowDirection::Unknown, 0 } },
        { "range to a negative end", { { code(RC_PACKAGE), range(8, 0xFFFFFFFFu) } }, {},
            { true, true, 8, 8, false, 0, false, 0, RowDirection::Unknown, 0 } },
        // A damaged value leaves its key unknown; a damaged key is no key, so a later one counts.
        { "damaged fields", { { code(RC_PACKAGE), damaged(i32(4)) }, { code(RC_PACKAGE), i32(6) } },
            { { damaged(code(RC_ADDR)), u8(9) }, { code(RC_ADDR), u8(1) } },
            { false, false, 0, 0, true, 1, false, 0, RowDirection::Unknown, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = record(c.info, c.values);
        const RowKeys k = row_keys_of(bytes.data(), static_cast<int>(bytes.size()), 2);
        EXPECT_EQ(k.numbered, c.want.numbered);
        EXPECT_EQ(k.range, c.want.range);
        EXPECT_EQ(k.first, c.want.first);
        EXPECT_EQ(k.last, c.want.last);
        EXPECT_EQ(k.addressed, c.want.addressed);
        EXPECT_EQ(k.addr, c.want.addr);
        EXPECT_EQ(k.pointed, c.want.pointed);
        EXPECT_EQ(k.ep, c.want.ep);
        EXPECT_EQ(k.dir, c.want.dir);
        EXPECT_EQ(k.state, c.want.state);
    }
}

TEST(RowKeys, StateCodesShowTheWordsOfTheStates)
{
    const std::pair<uint8_t, const char*> states[]
        = { { RC_SUCCESS, "Success" }, { RC_FAILED, "Failed" }, { RC_STATE_NAK, "NAK" }, { RC_STATE_NYET, "NYET" },
              { RC_STATE_STALL, "STALL" }, { RC_STATE_ERROR, "Error" }, { RC_STATE_OPEN, "open" } };
    for (const auto& [state, word] : states) {
        const Bytes value = code(state);
        char text[kShortTextSize];
        char bgd[8];
        char color[8];
        ASSERT_EQ(conv_kv_data(reinterpret_cast<const dataInfo*>(value.data()), text, bgd, color), kRenderOk);
        EXPECT_STREQ(text, word);
    }
}

TEST(RowKeys, BytesThatAreNoRecordNameNothing)
{
    Bytes bytes = record({ { code(RC_PACKAGE), i32(5) } }, { { code(RC_ADDR), u8(2) } });
    bytes[0] = 0;
    const RowKeys k = row_keys_of(bytes.data(), static_cast<int>(bytes.size()), 2);
    EXPECT_FALSE(k.numbered);
    EXPECT_FALSE(k.addressed);
    const RowKeys none = row_keys_of(nullptr, 0, 2);
    EXPECT_FALSE(none.numbered);
}
