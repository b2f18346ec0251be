// Laying out rendered rows: the text line's indent, separators and escapes, and the jsonl
// object, which must parse back to the same texts whatever bytes they hold.
#include <gtest/gtest.h>
#include <string>

#include "cli/row_output.h"

namespace
{

using Lines = std::vector<std::vector<std::string>>;

struct Case {
    const char* name;
    unsigned view;
    RenderedRow row;
    std::string text;
    std::string json;
};

TEST(RowOutput, TextAndJsonLinesOfEveryRowShape)
{
    const Case cases[] = {
        { "top-level packet", kViewPackage,
            { { 0 }, 0xFFFF0002u, Lines { { "Package", "1" }, { "TimeStamp", " 2.00 us   " } },
                Lines { { "Token", "Sof" }, { "Raw", "A5 34 12" } } },
            "Package=1 | TimeStamp= 2.00 us    || Token=Sof | Raw=A5 34 12",
            R"({"view": "package", "path": [0], "attr": 4294901762, "info": [["Package", "1"], ["TimeStamp", " 2.00 us   "]], "value": [["Token", "Sof"], ["Raw", "A5 34 12"]]})" },
        { "grandchild two levels in", kViewTransfers,
            { { 3, 1, 2 }, 0x03010808u, Lines { { "Dir", "↓" } }, Lines { { "In", "69" } } }, "    Dir=↓ || In=69",
            R"({"view": "transfers", "path": [3, 1, 2], "attr": 50399240, "info": [["Dir", "↓"]], "value": [["In", "69"]]})" },
        { "empty sections", kViewData, { { 7, 0 }, 0, Lines {}, Lines {} }, "   || ",
            R"({"view": "data", "path": [7, 0], "attr": 0, "info": [], "value": []})" },
        { "parse view triples", kViewParse,
            { { 2 }, 0, Lines { { "GET_DESCRIPTOR", "80 06", "Device" } },
                Lines { { "bLength", "18", "size" }, { "bcdUSB", "0200", "USB 2.0" } } },
            "GET_DESCRIPTOR=80 06 (Device) || bLength=18 (size) | bcdUSB=0200 (USB 2.0)",
            R"({"view": "parse", "path": [2], "attr": 0, "info": [["GET_DESCRIPTOR", "80 06", "Device"]], "value": [["bLength", "18", "size"], ["bcdUSB", "0200", "USB 2.0"]]})" },
        { "control characters and quotes", kViewParse,
            { { 0 }, 0, Lines { { "iProduct", "a\nb\"c\\", "x\x7f" } }, Lines { { "k", "\t" } } },
            "iProduct=a\\x0Ab\"c\\ (x\\x7F) || k=\\x09",
            R"({"view": "parse", "path": [0], "attr": 0, "info": [["iProduct", "a\u000ab\"c\\", "x\u007f"]], "value": [["k", "\u0009"]]})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RowWriter::textLine(c.view, c.row), c.text);
        EXPECT_EQ(RowWriter::jsonLine(c.view, c.row), c.json);
    }
}

TEST(RowOutput, WriterPutsOneLinePerRowAndHeadingsOnlyInText)
{
    const RenderedRow row { { 0 }, 1, Lines { { "a", "1" } }, Lines { { "b", "2" } } };
    for (const CliFormat format : { CliFormat::Text, CliFormat::Jsonl }) {
        char* buf = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buf, &size);
        ASSERT_NE(out, nullptr);
        RowWriter writer(out, format);
        writer.heading(kViewTransfers);
        writer.row(kViewTransfers, row);
        writer.row(kViewTransfers, row);
        std::fclose(out);
        const std::string written(buf, size);
        std::free(buf);
        const std::string line = format == CliFormat::Text ? RowWriter::textLine(kViewTransfers, row)
                                                           : RowWriter::jsonLine(kViewTransfers, row);
        const std::string heading = format == CliFormat::Text ? "== Transfers View ==\n" : "";
        EXPECT_EQ(written, heading + line + "\n" + line + "\n");
    }
}

} // namespace
