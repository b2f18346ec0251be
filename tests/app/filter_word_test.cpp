// SPDX-License-Identifier: BSD-3-Clause
// The filter word built from the filter groups' states: kind bits, and the address and
// endpoint selectors taken from the two boxes' texts.
#include <gtest/gtest.h>

#include "app/filter_word.h"

TEST(FilterWord, KindsAndBoxTextsMakeTheWord)
{
    struct Case {
        uint32_t kinds;
        const char* address;
        const char* endpoint;
        uint32_t word;
    };
    const Case cases[] = {
        { 0, "", "", 0xFFFF0000u }, // nothing chosen: every row
        { kFilterSofBit | kFilterNakBit, "5", "", 0x05FF1002u }, { 0, "", "1", 0xFF010000u },
        { 0, "0", "", 0x00FF0000u }, // address 0 is an address, not "any"
        { kFilterSplitBit | kFilterPingBit | kFilterStallBit | kFilterErrBit, "", "", 0xFFFFA021u },
        { 0, "300", "256", 0x2C000000u }, // only the low 8 bits of a number count
        { 0, "x7", " ", 0x00000000u }, // a text that is no decimal number counts as 0
        { 0x12345678u, "1", "2", 0x01025678u }, // kind bits stay in the low half
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("address '") + c.address + "', endpoint '" + c.endpoint + "'");
        EXPECT_EQ(filter_word(c.kinds, QString::fromLatin1(c.address), QString::fromLatin1(c.endpoint)), c.word);
    }
}

TEST(FilterWord, DescriptionNamesWhatTheWordHides)
{
    struct Case {
        uint32_t word;
        const char* text;
    };
    const Case cases[] = {
        { 0xFFFF0000u, "" }, // every row: nothing to say
        { 0x03FF0000u, "filtered: address 3" },
        { 0xFF010000u, "filtered: endpoint 1" },
        { 0x00000000u, "filtered: address 0, endpoint 0" },
        { 0xFFFF0000u | kFilterNakBit, "filtered: without NAK" },
        { 0x0502A023u, "filtered: address 5, endpoint 2, without SOF, PING, SPLIT, STALL, ERR" },
        { 0xFFFF0000u | kFilterSofBit | kFilterNakBit | kFilterErrBit, "filtered: without SOF, NAK, ERR" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(filter_description(c.word).toStdString(), c.text);
    }
}
