// SPDX-License-Identifier: BSD-3-Clause
// The JSON string escaper: escapes, UTF-8 kept as it is, and every malformed byte replaced so
// that a line of jsonl output is always valid UTF-8 and valid JSON.
#include <gtest/gtest.h>
#include <string>

#include "cli/json_text.h"

namespace
{

struct Case {
    const char* name;
    std::string text;
    std::string json;
};

TEST(JsonText, EscapesAndReplacesAsJsonRequires)
{
    const Case cases[] = {
        { "plain", "SETUP addr=1", "\"SETUP addr=1\"" },
        { "empty", "", "\"\"" },
        { "quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"" },
        { "controls", std::string("\n\t\x01\x1f\x7f", 5), "\"\\u000a\\u0009\\u0001\\u001f\\u007f\"" },
        { "nul inside", std::string("a\0b", 3), "\"a\\u0000b\"" },
        { "two three four byte forms", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
            "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"" },
        { "highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\"" },
        { "lone continuation", "a\x80z", "\"a\\ufffdz\"" },
        { "overlong slash", "\xC0\xAF", "\"\\ufffd\\ufffd\"" },
        { "overlong three byte", "\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\"" },
        { "encoded surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"" },
        { "last character before surrogates", "\xED\x9F\xBF", "\"\xED\x9F\xBF\"" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"" },
        { "cut off at the end", "x\xE4\xB8", "\"x\\ufffd\\ufffd\"" },
        { "cut off before ASCII", "\xE4\xB8q", "\"\\ufffd\\ufffdq\"" },
        { "never a lead byte", "\xFF\xFE", "\"\\ufffd\\ufffd\"" },
    };
    for (const Case& c : cases) {
        std::string out = "[";
        json_append_string(out, c.text);
        EXPECT_EQ(out, "[" + c.json) << c.name;
    }
}

} // namespace
