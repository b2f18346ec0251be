// SPDX-License-Identifier: BSD-3-Clause
// Laying out rendered rows: the text line's indent, separators and escapes, and the jsonl
// object, whose texts must come back unchanged whatever bytes they hold.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "cli/row_output.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"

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

// The row with the keys its record's typed fields would give it.
DumpedRow withKeys(DumpedRow row, uint32_t first, uint32_t last, RowDirection dir = RowDirection::Unknown)
{
    row.keys.numbered = first != 0;
    row.keys.range = last != first;
    row.keys.first = first;
    row.keys.last = last;
    row.keys.dir = dir;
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
            withKeys(makeRow({ 0 }, 0xFFFF0002u, { { "Package", "1", "" }, { "TimeStamp", " 2.00 us   ", "" } },
                         { { "Token", "Sof", "" }, { "Raw", "A5 34 12", "" } }),
                1, 1),
            "Package=1 | TimeStamp= 2.00 us    || Token=Sof | Raw=A5 34 12",
            R"({"view": "package", "path": [0], "attr": 4294901762, "flags": ["sof"], "number": 1, "info": [["Package", "1"], ["TimeStamp", " 2.00 us   "]], "value": [["Token", "Sof"], ["Raw", "A5 34 12"]]})" },
        { "grandchild two levels in", kViewTransfers,
            withKeys(makeRow({ 3, 1, 2 }, 0x03010808u, { { "Dir", "↓", "" } }, { { "In", "69", "" } }), 0, 0,
                RowDirection::Out),
            "    Dir=↓ || In=69",
            R"({"view": "transfers", "path": [3, 1, 2], "attr": 50399240, "flags": ["in", "ack"], "dir": "out", "status": "ACK", "info": [["Dir", "↓"]], "value": [["In", "69"]]})" },
        { "empty sections", kViewData, makeRow({ 7, 0 }, 0, {}, {}), "   || ",
            R"({"view": "data", "path": [7, 0], "attr": 0, "flags": [], "info": [], "value": []})" },
        { "parse view triples", kViewParse,
            makeRow({ 2 }, 0, { { "GET_DESCRIPTOR", "80 06", "Device" } },
                { { "bLength", "18", "size" }, { "bcdUSB", "0200", "" } }),
            "GET_DESCRIPTOR=80 06 (Device) || bLength=18 (size) | bcdUSB=0200 ()",
            R"({"view": "parse", "path": [2], "attr": 0, "flags": [], "info": [["GET_DESCRIPTOR", "80 06", "Device"]], "value": [["bLength", "18", "size"], ["bcdUSB", "0200", ""]]})" },
        { "control characters and quotes", kViewParse,
            makeRow({ 0 }, 0, { { "iProduct", "a\nb\"c\\", "x\x7f" } }, { { "k", "\t", "" } }),
            "iProduct=a\\x0Ab\"c\\ (x\\x7F) || k=\\x09 ()",
            R"({"view": "parse", "path": [0], "attr": 0, "flags": [], "info": [["iProduct", "a\u000ab\"c\\", "x\u007f"]], "value": [["k", "\u0009", ""]]})" },
        { "damaged packet", kViewPackage,
            makeRow({ 5 }, 0xFFFF8000u, { { "Damaged", "bad CRC5", "" }, { "TimeStamp", " 7.10 us   ", "" } },
                { { "Raw", "69 B7 DB", "" } }),
            "Damaged=bad CRC5 | TimeStamp= 7.10 us    || Raw=69 B7 DB",
            R"({"view": "package", "path": [5], "attr": 4294934528, "flags": ["err"], "status": "ERR", "info": [["Damaged", "bad CRC5"], ["TimeStamp", " 7.10 us   "]], "value": [["Raw", "69 B7 DB"]], "damaged": true})" },
        // Only the Package View's damaged rows are marked, by their first key.
        { "a key named so elsewhere", kViewData, makeRow({ 1 }, 0, { { "Damaged", "x", "" } }, {}), "Damaged=x || ",
            R"({"view": "data", "path": [1], "attr": 0, "flags": [], "info": [["Damaged", "x"]], "value": []})" },
        { "stored bytes that are no record", kViewTransfers, makeRow({ 4, 0 }, 9, {}, {}, false), "  (not a record)",
            R"({"view": "transfers", "path": [4, 0], "attr": 9, "flags": ["split", "in"], "info": [], "value": [], "record": false})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RowWriter::textLine(c.view, c.row), c.text);
        EXPECT_EQ(RowWriter::jsonLine(c.view, c.row), c.json);
    }
}

// The typed fields of rows that name packets, with the packets' facts from a lookup by number.
TEST(RowOutput, TypedFieldsComeFromTheRowAndThePacketsItNames)
{
    const PacketLookup lookup = [](uint64_t number, uint64_t, PacketFacts& facts) {
        facts = PacketFacts { number + 2, 1000000000ull * number + 7,
            static_cast<unsigned char>(number == 5 ? 0x69 : 0xC3) };
        return number < 100;
    };
    struct Typed {
        const char* name;
        unsigned view;
        DumpedRow row;
        uint64_t parentNumber;
        std::string json;
    };
    const Typed cases[] = {
        { "an IN token to 4.1, answered ACK", kViewPackage,
            withKeys(makeRow({ 0 }, 0x04010808u, { { "Package", "5", "" } }, { { "Token", "In", "" } }), 5, 5), 0,
            R"({"view": "package", "path": [0], "attr": 67176456, "flags": ["in", "ack"], "index": 7, "frame": 8, "number": 5, "ts_ns": 5000000007, "pid": "IN", "addr": 4, "ep": 1, "dir": "in", "status": "ACK", "info": [["Package", "5"]], "value": [["Token", "In"]]})" },
        { "its decoded child names the same packet", kViewPackage,
            makeRow({ 0, 0 }, 0x04010808u, { { "Type", "Token", "" } }, {}), 5,
            R"({"view": "package", "path": [0, 0], "attr": 67176456, "flags": ["in", "ack"], "index": 7, "frame": 8, "number": 5, "ts_ns": 5000000007, "pid": "IN", "addr": 4, "ep": 1, "dir": "in", "status": "ACK", "info": [["Type", "Token"]], "value": []})" },
        { "a transfer over packets 3 to 9", kViewTransfers,
            [] {
                DumpedRow row
                    = withKeys(makeRow({ 1 }, 0, { { "CTRL Transfer", " 1.00 ms", "" }, { "Package", "3 ~ 9", "" } },
                                   { { "Addr", "2", "" }, { "Point", "0", "" }, { "State", "STALL", "" } }),
                        3, 9);
                row.keys.addressed = row.keys.pointed = true;
                row.keys.addr = 2;
                row.keys.ep = 0;
                row.keys.state = RC_STATE_STALL;
                return row;
            }(),
            0,
            R"({"view": "transfers", "path": [1], "attr": 0, "flags": [], "index": 5, "frame": 6, "number": 3, "packets": [3, 9], "ts_ns": 3000000007, "addr": 2, "ep": 0, "status": "STALL", "info": [["CTRL Transfer", " 1.00 ms"], ["Package", "3 ~ 9"]], "value": [["Addr", "2"], ["Point", "0"], ["State", "STALL"]]})" },
        { "a data packet the lookup does not know, without an address", kViewData,
            withKeys(makeRow({ 2 }, 0xFFFF0000u, { { "Package", "123", "" }, { "Dir", "\xE2\x86\x91", "" } }, {}), 123,
                123, RowDirection::In),
            0,
            R"({"view": "data", "path": [2], "attr": 4294901760, "flags": [], "number": 123, "dir": "in", "info": [["Package", "123"], ["Dir", "↑"]], "value": []})" },
    };
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RowWriter::jsonLine(c.view, c.row, lookup, c.parentNumber), c.json);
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
        EXPECT_TRUE(writer.flush());
        std::fclose(out);
        const std::string written(buf, size);
        std::free(buf);
        const std::string line = format == CliFormat::Text ? RowWriter::textLine(kViewTransfers, row)
                                                           : RowWriter::jsonLine(kViewTransfers, row);
        const std::string heading = format == CliFormat::Text ? "== Transfers View ==\n" : "";
        EXPECT_EQ(written, heading + line + "\n" + line + "\n");
    }
}

dataInfo* field(const std::string& bytes, uint8_t type)
{
    return create_data_info(static_cast<int>(bytes.size()), bytes.data(), type, 3, 5);
}

kvLinkedList* lines(std::initializer_list<std::vector<dataInfo*>> fields)
{
    kvLinkedList* list = create_kv_linked_list();
    for (const std::vector<dataInfo*>& line : fields) {
        if (line.size() == 3)
            kvd_list_append(list, line[0], line[1], line[2]);
        else
            kv_list_append(list, line[0], line[1]);
    }
    return list;
}

// Everything written by one writer, fed by fill.
template <typename Fill>
std::string written(CliFormat format, Fill&& fill, const PacketLookup& lookup = PacketLookup(), int workers = 0)
{
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    RowWriter writer(out, format, lookup, workers);
    fill(writer);
    writer.flush();
    std::fclose(out);
    const std::string text(buf, size);
    std::free(buf);
    return text;
}

// The printing path renders the stored fields straight into the line, on the calling thread or
// on workers; it must write exactly what laying out the rendered rows writes, for every field
// type, escapes, nesting, triples, the keys the typed fields are read from (the first line with
// a key counts, in info before value) and the packets a lookup knows.
TEST(RowOutput, PrintingFromStoredRecordsWritesWhatTheRenderedRowsGive)
{
    TempCwd cwd;
    const PacketLookup lookup = [](uint64_t number, uint64_t, PacketFacts& facts) {
        facts = PacketFacts { number - 1, 1000 * number, static_cast<unsigned char>(number == 12 ? 0x69 : 0xD2) };
        return number < 100;
    };
    auto codeField = [](unsigned char c) { return create_data_info(1, &c, D_CODE, 0, 0); };
    enum : unsigned char {
        kPackage = 19,
        kAddr = 6,
        kPoint = 8,
        kDir = 35,
        kUp = 36,
        kDown = 37,
        kSuccess = 38,
        kFailed = 39,
        kState = 40,
        kNak = 54
    };
    for (const unsigned view : { kViewPackage, kViewTransfers, kViewParse }) {
        SCOPED_TRACE(cli_view_word(view));
        LargeTreeModel model("out_value.tavlo", "out_index.tavlo");
        const unsigned char code = 19;
        const bool triple = view == kViewParse;
        auto line = [&](dataInfo* k, dataInfo* v) {
            return triple ? std::vector<dataInfo*> { k, v, field("d\x01\"", D_TEXT) } : std::vector<dataInfo*> { k, v };
        };
        model.appendRowPar_KV_P(
            lines({ line(create_data_info(1, &code, D_CODE, 0, 0), field("\xFF\xFF\xFF\x7F", D_I32)) }),
            lines({ line(field("\x80\x00\x00\x80", D_I32), field(std::string("\x00\x12\xAB", 3), D_HEX)),
                line(field("k", D_TEXT), field("a\tb\\\"\x7F\xC3\xA9\xC3", D_TEXT)) }),
            0xFFFF0002u);
        model.appendRowSub_KV_P(lines({ line(field("\x07", D_U8), field("\x34\x12", D_U16)) }), lines({}), 7);
        model.appendRowSubSub_KV_P(lines({}), lines({ line(field("x", D_TEXT), field("", D_TEXT)) }), 8);
        model.appendRowPar_KV_P(lines({ line(field(std::string(3000, 'x'), D_TEXT), field("v", D_TEXT)) }),
            lines({ line(field(std::string(3000, 'y'), D_TEXT), field("v", D_TEXT)) }), 9);
        // A damaged packet's row in the Package View is marked so in jsonl; a key that only
        // begins so is not.
        model.appendRowPar_KV_P(lines({ line(field("Damaged", D_TEXT), field("bad CRC5", D_TEXT)) }), lines({}), 10);
        model.appendRowPar_KV_P(lines({ line(field("Damaged2", D_TEXT), field("x", D_TEXT)) }), lines({}), 11);
        // A packet the lookup knows, with a decoded child that names it through its parent; a
        // transfer whose typed keys come twice (the first counts); a row whose arrow points down beside an IN token's
        // word.
        model.appendRowPar_KV_P(lines({ line(codeField(kPackage), field(std::string("\x0C\x00\x00\x00", 4), D_I32)) }),
            lines({ line(codeField(kDir), codeField(kUp)) }), 0x04010808u);
        model.appendRowSub_KV_P(lines({ line(codeField(kAddr), field("\x07", D_U8)) }), lines({}), 0x04010808u);
        model.appendRowPar_KV_P(
            lines({ line(codeField(kState), codeField(kNak)),
                line(codeField(kPackage), field(std::string("\x03\x00\x00\x00\x09\x00\x00\x00", 8), D_RANGE)),
                line(codeField(kAddr), field("\x05", D_U8)) }),
            lines({ line(codeField(kPoint), field("\x02", D_U8)),
                line(codeField(kPackage), field(std::string("\x04\x00\x00\x00", 4), D_I32)),
                line(codeField(kState), codeField(kFailed)), line(codeField(kAddr), field("\x06", D_U8)),
                line(codeField(kDir), codeField(kDown)) }),
            0x00000020u);
        model.appendRowPar_KV_P(lines({ line(codeField(kPackage), field(std::string("\x28\x00\x00\x00", 4), D_I32)),
                                    line(codeField(kDir), codeField(kDown)) }),
            lines({ line(codeField(kState), codeField(kSuccess)) }), 0x12030808u);
        for (const CliFormat format : { CliFormat::Text, CliFormat::Jsonl }) {
            const std::string fromRows = written(
                format,
                [&](RowWriter& writer) {
                    visit_model_rows(
                        model, cli_view_fields(view), [&](const DumpedRow& row) { writer.row(view, row); });
                },
                lookup);
            EXPECT_EQ(std::count(fromRows.begin(), fromRows.end(), '\n'), 10);
            for (const int workers : { 0, 2 }) {
                SCOPED_TRACE(workers);
                const std::string fromRecords = written(
                    format,
                    [&](RowWriter& writer) {
                        visit_model_records(model, [&](const VisitedRecord& row) { writer.record(view, row); });
                    },
                    lookup, workers);
                EXPECT_EQ(fromRecords, fromRows);
            }
            if (format == CliFormat::Jsonl) {
                EXPECT_EQ(fromRows.find("\"damaged\": true") != std::string::npos, view == kViewPackage);
                // The first line with a key counts, info before value.
                EXPECT_NE(
                    fromRows.find(
                        R"("number": 3, "packets": [3, 9], "ts_ns": 3000, "addr": 5, "ep": 2, "dir": "out", "status": "NAK")"),
                    std::string::npos);
                EXPECT_NE(
                    fromRows.find(
                        R"("index": 11, "frame": 12, "number": 12, "ts_ns": 12000, "pid": "IN", "addr": 4, "ep": 1, "dir": "in", "status": "ACK")"),
                    std::string::npos);
                if (view == kViewPackage) {
                    // The decoded child names its parent's packet; an Addr without a Point leaves
                    // the address to the word.
                    EXPECT_NE(
                        fromRows.find(
                            R"("path": [4, 0], "attr": 67176456, "flags": ["in", "ack"], "index": 11, "frame": 12, "number": 12, "ts_ns": 12000, "pid": "IN", "addr": 4, "ep": 1, "dir": "in")"),
                        std::string::npos);
                }
            }
        }
    }
}

} // namespace
