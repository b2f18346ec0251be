// SPDX-License-Identifier: BSD-3-Clause
// Decoding of stored records into the delegates' tables: a record whose structure is damaged
// costs only its damaged lines, a field that fails its checksum is shown empty, and texts
// and lines are bounded by their slots.
#include <QString>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "records/row_record.h"
#include "tests/views/row_fixtures.h"
#include "views/datadelegate.h"
#include "views/enumerationdelegate.h"
#include "views/tabledelegate.h"

namespace
{

// The record in a read buffer as the model hands it over: 4096 bytes, zero behind the record.
std::vector<unsigned char> in_read_buffer(const std::vector<unsigned char>& record)
{
    std::vector<unsigned char> buf(kRecordCapacity, 0);
    std::copy(record.begin(), record.end(), buf.begin());
    return buf;
}

unsigned long long address_of(std::vector<unsigned char>& buf)
{
    return reinterpret_cast<uintptr_t>(buf.data());
}

size_t field_size(const FieldSpec& wanted)
{
    return wanted.payload.size() + 8;
}

} // namespace

TEST(RecordCells, DamageCostsTheDamagedLinesOnly)
{
    const std::vector<PairSpec> info = { { code_field(19), i32_field(7) }, { code_field(6), text_field("5") } };
    const std::vector<PairSpec> values = { { code_field(23), hex_field({ 1, 2, 3 }) },
        { code_field(8), text_field("1") }, { code_field(28), hex_field({ 0xAA, 0xBB }) } };
    const std::vector<unsigned char> intact = pair_record(info, values);
    const size_t infoLen = field_size(info[0].first) + field_size(info[0].second) + field_size(info[1].first)
        + field_size(info[1].second);
    const size_t valueStart = 4 + infoLen; // offset of the value section's length

    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> damage;
        int infoLines;
        int valueLines;
    };
    const Case cases[] = {
        { "intact", [](std::vector<unsigned char>&) {}, 2, 3 },
        { "value section length running past the buffer",
            [&](std::vector<unsigned char>& b) { b[valueStart] = b[valueStart + 1] = 0xFF; }, 2, 3 },
        { "info section length putting the value section outside the buffer",
            [](std::vector<unsigned char>& b) { b[2] = 0xF0, b[3] = 0xFF; }, 2, 0 },
        { "field length beyond its section",
            [&](std::vector<unsigned char>& b) { b[valueStart + 2] = 0xA0, b[valueStart + 3] = 0x0F; }, 2, 0 },
        { "section length ending inside a field",
            [&](std::vector<unsigned char>& b) { b[valueStart] = static_cast<unsigned char>(b[valueStart] - 3); }, 2,
            2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> buf = in_read_buffer(intact);
        c.damage(buf);
        ASSERT_EQ(TableDelegate::decodeRecordAt(address_of(buf)), 0);
        EXPECT_EQ(TableDelegate::infoCount, c.infoLines);
        EXPECT_EQ(TableDelegate::valueCount, c.valueLines);
        if (c.infoLines > 0) {
            EXPECT_STREQ(TableDelegate::infoKey[0], "Package");
            EXPECT_STREQ(TableDelegate::infoData[0], "7");
        }
        if (c.valueLines > 0) {
            EXPECT_STREQ(TableDelegate::valueData[0], "01 02 03");
        }
    }
}

// A field that fails its checksum, or a code without a word, means damaged memory or row files:
// the renderer paints that cell empty rather than a guess, and every other cell as it is.
TEST(RecordCells, DamagedFieldOrUnknownCodeLeavesItsCellEmpty)
{
    const std::vector<unsigned char> intact = pair_record({ { code_field(19), i32_field(7) } },
        { { code_field(23), hex_field({ 1, 2, 3 }) }, { code_field(28), hex_field({ 0xAA, 0xBB }) } });
    std::vector<unsigned char> flipped = in_read_buffer(intact);
    const size_t lastPayload = intact.size() - 4; // a payload byte of the last field
    flipped[lastPayload] ^= 0x01;
    ASSERT_EQ(TableDelegate::decodeRecordAt(address_of(flipped)), 0);
    ASSERT_EQ(TableDelegate::valueCount, 2);
    EXPECT_STREQ(TableDelegate::infoData[0], "7");
    EXPECT_STREQ(TableDelegate::valueData[0], "01 02 03");
    EXPECT_STREQ(TableDelegate::valueData[1], "");

    std::vector<unsigned char> unknownCode
        = in_read_buffer(pair_record({ { code_field(6), text_field("5") }, { code_field(99), text_field("x") } }, {}));
    ASSERT_EQ(TableDelegate::decodeRecordAt(address_of(unknownCode)), 0);
    ASSERT_EQ(TableDelegate::infoCount, 2);
    EXPECT_STREQ(TableDelegate::infoData[0], "5");
    EXPECT_STREQ(TableDelegate::infoKey[1], "");
    EXPECT_STREQ(TableDelegate::infoData[1], "x");
}

TEST(RecordCells, ValuesThatAreNotRecords)
{
    // A decode first fills the tables, so that a refused value visibly leaves them alone.
    std::vector<unsigned char> good = in_read_buffer(pair_record({ { code_field(19), i32_field(3) } }, {}));
    ASSERT_EQ(TableDelegate::decodeRecordAt(address_of(good)), 0);
    ASSERT_EQ(TableDelegate::infoCount, 1);

    std::vector<unsigned char> emptyRow(kRecordCapacity, 0);
    EXPECT_EQ(TableDelegate::decodeRecordAt(0), -1);
    EXPECT_EQ(TableDelegate::decodeRecordAt(address_of(emptyRow)), -1);
    EXPECT_EQ(TableDelegate::infoCount, 1) << "tables untouched";

    std::vector<unsigned char> foreign = in_read_buffer({ 'Q', 'Q', 2, 0, 0, 0 });
    EXPECT_EQ(TableDelegate::decodeRecordAt(address_of(foreign)), 0);
    EXPECT_EQ(TableDelegate::decodeRecord(reinterpret_cast<char*>(foreign.data())), 0);
    EXPECT_EQ(TableDelegate::infoCount, 0);
    EXPECT_EQ(TableDelegate::valueCount, 0);

    EnumerationDelegate line(nullptr);
    EXPECT_EQ(line.decodeRecordAt(address_of(emptyRow)), -1);
    EXPECT_EQ(line.decodeRecordAt(address_of(foreign)), 0);
    EXPECT_EQ(EnumerationDelegate::valueCount, 0);
}

TEST(RecordCells, TextsAndLinesStayWithinTheirSlots)
{
    // 100 two-byte characters into a 64-byte slot: 31 whole characters, never half of one.
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\xC3\xA9";
    std::vector<PairSpec> values;
    for (int i = 0; i < 20; ++i)
        values.push_back({ text_field(std::string(80, 'k')), text_field(std::to_string(i)) });
    std::vector<unsigned char> buf = in_read_buffer(pair_record({ { code_field(19), text_field(accents) } }, values));
    ASSERT_EQ(TableDelegate::decodeRecordAt(address_of(buf)), 0);
    EXPECT_EQ(std::strlen(TableDelegate::infoData[0]), 62u);
    EXPECT_EQ(QString::fromUtf8(TableDelegate::infoData[0]), QString(31, QChar(0xE9)));
    EXPECT_EQ(TableDelegate::valueCount, 16);
    EXPECT_EQ(std::string(TableDelegate::valueKey[15]), std::string(63, 'k'));
    EXPECT_STREQ(TableDelegate::valueData[15], "15");

    // The Enumeration View's tables hold 128 lines.
    std::vector<TripleSpec> lines(130, TripleSpec { code_field(50), text_field("1"), text_field(" ") });
    std::vector<unsigned char> table = in_read_buffer(triple_record({}, lines));
    EnumerationDelegate line(nullptr);
    ASSERT_EQ(line.decodeRecordAt(address_of(table)), 0);
    EXPECT_EQ(EnumerationDelegate::valueCount, 128);
    EXPECT_STREQ(EnumerationDelegate::valueKey[127], "bLength");
}

TEST(RecordCells, DataDelegateHasTablesOfItsOwn)
{
    std::vector<unsigned char> packet = in_read_buffer(pair_record({ { code_field(19), i32_field(42) } }, {}));
    std::vector<unsigned char> other = in_read_buffer(pair_record({ { code_field(6), i32_field(9) } }, {}));
    DataDelegate detail;
    ASSERT_EQ(detail.decodeRecordAt(address_of(packet)), 0);
    ASSERT_EQ(TableDelegate::decodeRecordAt(address_of(other)), 0);
    EXPECT_STREQ(DataDelegate::infoData[0], "42");
    EXPECT_STREQ(TableDelegate::infoData[0], "9");

    DataDelegate fresh;
    EXPECT_EQ(DataDelegate::infoCount, 0);
    EXPECT_STREQ(DataDelegate::infoData[0], "") << "a new decoder starts from empty tables";
}
