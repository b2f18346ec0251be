// SPDX-License-Identifier: BSD-3-Clause
// The payload hex dump: offsets, two groups of eight bytes, the ASCII column, short last lines.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "views/hex_dump.h"

// Checks hex_dump against whole expected strings for 0, 1, 16 and 36 bytes taken from the front of
// one buffer, so padding and line breaks count too.
TEST(HexDump, LinesOfSixteenWithOffsetsAndAscii)
{
    std::vector<unsigned char> bytes;
    // Byte 0 is 0x7F, which shows as a dot; byte i is otherwise 0x3E + i, running from 0x3F at 1
    // to 0x61 ('a') at 0x23.
    for (int i = 0; i < 0x24; ++i)
        bytes.push_back(static_cast<unsigned char>(i == 0 ? 0x7F : 0x3E + i));
    struct Case {
        const char* what;
        size_t n;
        std::string dump;
    };
    const Case cases[] = {
        { "nothing", 0, "" },
        { "one byte, not printable", 1, "0000  7F " + std::string(15 * 3 + 1, ' ') + " |.|" },
        { "a whole line", 16, "0000  7F 3F 40 41 42 43 44 45  46 47 48 49 4A 4B 4C 4D  |.?@ABCDEFGHIJKLM|" },
        { "two lines and a short third", 0x24,
            "0000  7F 3F 40 41 42 43 44 45  46 47 48 49 4A 4B 4C 4D  |.?@ABCDEFGHIJKLM|\n"
            "0010  4E 4F 50 51 52 53 54 55  56 57 58 59 5A 5B 5C 5D  |NOPQRSTUVWXYZ[\\]|\n"
            "0020  5E 5F 60 61 "
                + std::string(12 * 3 + 1, ' ') + " |^_`a|" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex_dump(bytes.data(), c.n), c.dump);
    }
}
