// Laying out rendered rows: the text line's indent, separators and escapes, and the jsonl
// object, whose texts must come back unchanged whatever bytes they hold.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "cli/row_output.h"

namespace
{

using Lines = std::vector<DumpedLine>;

DumpedRow makeRow(std::vector<int> path, uint32_t attr, Lines info, Lines values, bool isRecord = true)
{
    DumpedRow row;
    row.path = std::move(path);
    row.attr = attr;
    row.isRecord = isRecord;
    row.info = std::move(info);
    row.values = std::move(values);
    return row;
}

struct Case {
    const char* name;
    unsigned view;
    DumpedRow row;
    std::string text;
    std::string json;
};

TEST(RowOutput, TextAndJsonLinesOfEveryRowShape)
{
    const Case cases[] = {
        { "top-level packet", kViewPackage,
            makeRow({ 0 }, 0xFFFF0002u, { { "Package", "1", "" }, { "TimeStamp", " 2.00 us   ", "" } },
                { { "Token", "Sof", "" }, { "Raw", "A5 34 12", "" } }),
            "Package=1 | TimeStamp= 2.00 us    || Token=Sof | Raw=A5 34 12",
            R"({"view": "package", "path": [0], "attr": 4294901762, "info": [["Package", "1"], ["TimeStamp", " 2.00 us   "]], "value": [["Token", "Sof"], ["Raw", "A5 34 12"]]})" },
        { "grandchild two levels in", kViewTransfers,
            makeRow({ 3, 1, 2 }, 0x03010808u, { { "Dir", "↓", "" } }, { { "In", "69", "" } }), "    Dir=↓ || In=69",
            R"({"view": "transfers", "path": [3, 1, 2], "attr": 50399240, "info": [["Dir", "↓"]], "value": [["In", "69"]]})" },
        { "empty sections", kViewData, makeRow({ 7, 0 }, 0, {}, {}), "   || ",
            R"({"view": "data", "path": [7, 0], "attr": 0, "info": [], "value": []})" },
        { "parse view triples", kViewParse,
            makeRow({ 2 }, 0, { { "GET_DESCRIPTOR", "80 06", "Device" } },
                { { "bLength", "18", "size" }, { "bcdUSB", "0200", "" } }),
            "GET_DESCRIPTOR=80 06 (Device) || bLength=18 (size) | bcdUSB=0200 ()",
            R"({"view": "parse", "path": [2], "attr": 0, "info": [["GET_DESCRIPTOR", "80 06", "Device"]], "value": [["bLength", "18", "size"], ["bcdUSB", "0200", ""]]})" },
        { "control characters and quotes", kViewParse,
            makeRow({ 0 }, 0, { { "iProduct", "a\nb\"c\\", "x\x7f" } }, { { "k", "\t", "" } }),
            "iProduct=a\\x0Ab\"c\\ (x\\x7F) || k=\\x09 ()",
            R"({"view": "parse", "path": [0], "attr": 0, "info": [["iProduct", "a\u000ab\"c\\", "x\u007f"]], "value": [["k", "\u0009", ""]]})" },
        { "damaged packet", kViewPackage,
            makeRow({ 5 }, 0xFFFF8000u, { { "Damaged", "bad CRC5", "" }, { "TimeStamp", " 7.10 us   ", "" } },
                { { "Raw", "69 B7 DB", "" } }),
            "Damaged=bad CRC5 | TimeStamp= 7.10 us    || Raw=69 B7 DB",
            R"({"view": "package", "path": [5], "attr": 4294934528, "info": [["Damaged", "bad CRC5"], ["TimeStamp", " 7.10 us   "]], "value": [["Raw", "69 B7 DB"]], "damaged": true})" },
        // Only the Package View's damaged rows are marked, by their first key.
        { "a key named so elsewhere", kViewData, makeRow({ 1 }, 0, { { "Damaged", "x", "" } }, {}), "Damaged=x || ",
            R"({"view": "data", "path": [1], "attr": 0, "info": [["Damaged", "x"]], "value": []})" },
        { "stored bytes that are no record", kViewTransfers, makeRow({ 4, 0 }, 9, {}, {}, false), "  (not a record)",
            R"({"view": "transfers", "path": [4, 0], "attr": 9, "info": [], "value": [], "record": false})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RowWriter::textLine(c.view, c.row), c.text);
        EXPECT_EQ(RowWriter::jsonLine(c.view, c.row), c.json);
    }
}

TEST(RowOutput, WriterPutsOneLinePerRowAndHeadingsOnlyInText)
{
    const DumpedRow row = makeRow({ 0 }, 1, { { "a", "1", "" } }, { { "b", "2", "" } });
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
