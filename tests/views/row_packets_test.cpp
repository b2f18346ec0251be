// SPDX-License-Identifier: BSD-3-Clause
// Typed reads of stored rows: the packet range and the payload are found by the type or code of
// their line's key, never by the words a view shows.
#include <gtest/gtest.h>

#include "decoder/row_fields.h"
#include "tests/views/model_fixture.h"
#include "views/row_packets.h"

namespace
{

FieldSpec range_field_of(uint32_t first, uint32_t last)
{
    FieldSpec f;
    f.type = D_RANGE;
    for (uint32_t v : { first, last })
        for (int i = 0; i < 4; ++i)
            f.payload.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return f;
}

FieldSpec payload_key(int32_t n)
{
    FieldSpec f;
    f.type = D_PAYLOAD_LEN;
    for (int i = 0; i < 4; ++i)
        f.payload.push_back(static_cast<unsigned char>(static_cast<uint32_t>(n) >> (8 * i)));
    return f;
}

} // namespace

TEST(RowPackets, StoredRowsAreReadByTheirTypedLines)
{
    struct Case {
        const char* name;
        std::vector<PairSpec> info;
        std::vector<PairSpec> values;
        bool hasRange;
        uint32_t first, last;
        const char* payload; // null: none
    };
    const Case cases[] = {
        { "transfer", { { code_field(RC_PACKAGE), range_field_of(3, 18) } },
            { { payload_key(3), hex_field({ 0x0A, 0x0B, 0x0C }) } }, true, 3, 18, "0A 0B 0C" },
        { "one packet", { { code_field(RC_DIR), code_field(RC_UP) }, { code_field(RC_PACKAGE), i32_field(7) } },
            { { code_field(RC_DATA0), hex_field({ 0xC3 }) }, { payload_key(0), hex_field({}) } }, true, 7, 7, "" },
        // The words alone say nothing: a text key "Package" or "Data (2 bytes)" is no typed line.
        { "words only", { { text_field("Package"), text_field("3 ~ 18") } },
            { { text_field("Data (2 bytes)"), hex_field({ 1, 2 }) } }, false, 0, 0, nullptr },
        { "package line of another type", { { code_field(RC_PACKAGE), text_field("12") } }, {}, false, 0, 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.model.appendRowPar_KV_P(make_pairs(c.info), make_pairs(c.values), 0);
        f.announce();
        ASSERT_EQ(f.model.rowCount(), 1);
        const QModelIndex row = f.model.index(0, 0);
        uint32_t first = 0;
        uint32_t last = 0;
        EXPECT_EQ(row_packet_range(f.model, row, RowFields::Pairs, &first, &last), c.hasRange);
        if (c.hasRange) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
        std::string payload;
        EXPECT_EQ(row_payload_text(f.model, row, RowFields::Pairs, &payload), c.payload != nullptr);
        if (c.payload != nullptr) {
            EXPECT_EQ(payload, c.payload);
        }
        EXPECT_EQ(f.failures.text(), "");
    }
}
