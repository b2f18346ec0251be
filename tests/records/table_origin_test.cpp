// SPDX-License-Identifier: BSD-3-Clause
// A Enumeration View table's origin read back from its record: only a first title line with a one-byte
// D_U8 value and a four-byte D_I32 description counts, whatever the title's text says.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/row_record.h"
#include "records/table_origin.h"

namespace
{

dataInfo* text(const std::string& s)
{
    return create_data_info(int(s.size()), s.data(), D_TEXT, 0, 0);
}
dataInfo* u8(uint8_t v)
{
    return create_data_info(1, &v, D_U8, 0, 0);
}
dataInfo* i32(uint32_t v)
{
    const unsigned char b[4] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
    return create_data_info(4, b, D_I32, 0, 0);
}
dataInfo* u16(uint16_t v)
{
    const unsigned char b[2] = { uint8_t(v), uint8_t(v >> 8) };
    return create_data_info(2, b, D_U16, 0, 0);
}

struct Triple {
    dataInfo* key;
    dataInfo* value;
    dataInfo* desc;
};

// A record of the title lines and one table line, as the Enumeration View stores a table.
std::vector<unsigned char> table_record(const std::vector<Triple>& title)
{
    kvLinkedList* info = create_kv_linked_list();
    for (const Triple& t : title)
        kvd_list_append(info, t.key, t.value, t.desc);
    kvLinkedList* values = create_kv_linked_list();
    kvd_list_append(values, text("bLength"), text("0x12"), text("length:18"));
    std::vector<unsigned char> record(kRecordCapacity);
    compose_row_record(info, values, record.data());
    return record;
}

} // namespace

TEST(ParseTableOrigin, ReadsOnlyTheTypedFieldsOfTheFirstTitleLine)
{
    struct Case {
        const char* name;
        std::vector<Triple> title;
        bool known;
        uint8_t address;
        uint32_t package;
    };
    const Case cases[] = {
        { "address and package", { { text("Standard Request"), u8(4), i32(34) } }, true, 4, 34 },
        { "address 0, first package", { { text("Device Descriptor"), u8(0), i32(1) } }, true, 0, 1 },
        { "package beyond 24 bits", { { text("HID Report"), u8(127), i32(0x89ABCDEFu) } }, true, 127, 0x89ABCDEFu },
        { "placeholders", { { text("Standard Request"), text(" "), text(" ") } }, false, 0, 0 },
        // The words a title shows are no origin: only typed fields are.
        { "numbers as text", { { text("Standard Request"), text("4"), text("34") } }, false, 0, 0 },
        { "package too narrow", { { text("Standard Request"), u8(4), u16(34) } }, false, 0, 0 },
        { "fields swapped", { { text("Standard Request"), i32(34), u8(4) } }, false, 0, 0 },
        { "on a later title line",
            { {
                  text("Standard Request"),
                  text(" "),
                  text(" "),
              },
                { text("x"), u8(4), i32(34) } },
            false, 0, 0 },
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> record = table_record(c.title);
        ASSERT_TRUE(is_row_record(record.data())) << c.name;
        ParseTableOrigin origin;
        EXPECT_EQ(parse_table_origin(record.data(), &origin), c.known) << c.name;
        EXPECT_EQ(origin.pto_known, c.known) << c.name;
        EXPECT_EQ(origin.pto_address, c.address) << c.name;
        EXPECT_EQ(origin.pto_package, c.package) << c.name;
    }
}

TEST(ParseTableOrigin, ARowThatIsNoRecordHasNone)
{
    std::vector<unsigned char> bytes(kRecordCapacity, 0);
    ParseTableOrigin origin;
    EXPECT_FALSE(parse_table_origin(bytes.data(), &origin));
    EXPECT_FALSE(parse_table_origin(nullptr, &origin));
    EXPECT_FALSE(origin.pto_known);
}
