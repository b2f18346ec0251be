// SPDX-License-Identifier: BSD-3-Clause
// Row records: the writer's byte layout and buffer limits, the record builder, the section
// walker, the field renderer and what both do with damaged fields.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "records/row_record.h"
#include "tests/records/field_bytes.h"

using field_bytes::append;
using field_bytes::field;
using field_bytes::text_field;

namespace
{

// Collects the debug stream while alive.
class LogCapture
{
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return s_lines; }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        s_lines.push_back(msg.toStdString());
    }
    static std::vector<std::string> s_lines;
    QtMessageHandler m_previous;
};
std::vector<std::string> LogCapture::s_lines;

struct FieldSpec {
    uint8_t type;
    std::vector<uint8_t> payload;
    uint8_t color = 0;
    uint8_t bgd = 0;
};
using Line = std::vector<FieldSpec>; // two fields for a pair, three for a triple

// A named field as the tests lay it out, its payload made by named_field_payload.
FieldSpec named(const std::string& name, uint8_t flags, int64_t number, const std::string& text)
{
    std::vector<uint8_t> payload(kNamedFixedBytes + name.size() + text.size());
    const size_t n = named_field_payload(
        payload.data(), payload.size(), name.data(), name.size(), flags, number, text.data(), text.size());
    payload.resize(n);
    return { D_NAMED, payload };
}

FieldSpec code(uint8_t c, uint8_t color = 0, uint8_t bgd = 0)
{
    return { D_CODE, { c }, color, bgd };
}
FieldSpec txt(const std::string& s, uint8_t color = 0, uint8_t bgd = 0)
{
    return { D_TEXT, std::vector<uint8_t>(s.begin(), s.end()), color, bgd };
}
FieldSpec hex(size_t n, uint8_t fill = 0x5C)
{
    return { D_HEX, std::vector<uint8_t>(n, fill) };
}

dataInfo* make(const FieldSpec& s)
{
    return create_data_info(static_cast<int>(s.payload.size()), s.payload.data(), s.type, s.bgd, s.color);
}

// How a list's lines hold their fields: apart (kv_list_append), copied into the line
// (kv_list_append_copy), or the two by turns.
enum class LineKind { Apart, Copied, Mixed };
const LineKind kLineKinds[] = { LineKind::Apart, LineKind::Copied, LineKind::Mixed };

const char* kind_name(LineKind kind)
{
    return kind == LineKind::Apart ? "fields apart" : kind == LineKind::Copied ? "fields copied" : "mixed lines";
}

void append_copied(kvLinkedList* list, const Line& l)
{
    std::vector<dataInfo*> fields;
    for (const FieldSpec& s : l)
        fields.push_back(make(s));
    if (l.size() == 3)
        EXPECT_EQ(kvd_list_append_copy(list, fields[0], fields[1], fields[2]), 0);
    else
        EXPECT_EQ(kv_list_append_copy(list, fields[0], fields[1]), 0);
    for (dataInfo* f : fields)
        free_data_info(f);
}

kvLinkedList* list_of(const std::vector<Line>& lines, LineKind kind = LineKind::Apart)
{
    kvLinkedList* list = create_kv_linked_list();
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (kind == LineKind::Copied || (kind == LineKind::Mixed && i % 2 == 1))
            append_copied(list, l);
        else if (l.size() == 3)
            EXPECT_EQ(kvd_list_append(list, make(l[0]), make(l[1]), make(l[2])), 0);
        else
            EXPECT_EQ(kv_list_append(list, make(l[0]), make(l[1])), 0);
    }
    return list;
}

// u16 LE length, then every field of every line, from the independent field builder.
std::vector<uint8_t> expected_section(const std::vector<Line>& lines)
{
    std::vector<uint8_t> body;
    for (const Line& l : lines)
        for (const FieldSpec& s : l)
            append(body, field(s.type, s.payload, s.color, s.bgd));
    std::vector<uint8_t> out = { static_cast<uint8_t>(body.size() & 0xFF), static_cast<uint8_t>(body.size() >> 8) };
    append(out, body);
    return out;
}

// Renders a field into buffers of exactly the documented size, so an overrun trips ASan.
struct Rendered {
    std::string text, bgd, color;
};
Rendered render(const dataInfo* f)
{
    std::vector<char> text(conv_text_room(f), '#');
    char bgd[8] = "#######";
    char color[8] = "#######";
    EXPECT_EQ(conv_kv_data(f, text.data(), bgd, color), 0);
    return { text.data(), bgd, color };
}

// Renders every line of one section: the texts of its fields, joined by "|".
std::vector<std::string> walk(const unsigned char* section, int room, int fieldsPerLine)
{
    std::vector<std::string> out;
    const int n = for_each_record_line(section, room, fieldsPerLine, [&](const dataInfo* const* fields, int index) {
        EXPECT_EQ(index, static_cast<int>(out.size()));
        std::string line;
        for (int i = 0; i < fieldsPerLine; ++i)
            line += (i ? "|" : "") + render(fields[i]).text;
        out.push_back(line);
    });
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

std::vector<uint8_t> prefix(const unsigned char* buf, int n)
{
    return std::vector<uint8_t>(buf, buf + n);
}

// A list of two triples whose second line has one field (0 key, 1 value, 2 desc) damaged.
kvLinkedList* damaged_list(int damaged, LineKind kind)
{
    kvLinkedList* list = list_of({ { code(1), txt("ok"), txt("ok") }, { code(2), txt("bad"), txt("line") } }, kind);
    keyValueVec* line = list->tail->kvPair;
    dataInfo* fields[3] = { line->key, line->value, line->desc };
    fields[damaged]->di_data[0] ^= 0x01;
    return list;
}

} // namespace

TEST(RowRecord, HandCheckedRecordBytes)
{
    unsigned char buf[kRecordCapacity];
    int len = compose_row_record(create_kv_linked_list(), create_kv_linked_list(), buf);
    EXPECT_EQ(prefix(buf, len), (std::vector<uint8_t> { 0xA5, 0x5A, 0x00, 0x00, 0x00, 0x00 }));

    // One pair, D_CODE 21 (text colour 11 on 15) and the text "x": 9 + 9 bytes of info items.
    len = compose_row_record(list_of({ { code(21, 11, 15), txt("x") } }), create_kv_linked_list(), buf);
    EXPECT_EQ(prefix(buf, len),
        (std::vector<uint8_t> { 0xA5, 0x5A, 0x12, 0x00, //
            0x03, 0x00, 0x00, 0x0B, 0x0F, 0x00, 0x15, 0x24, 0x17, //
            0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0xEA, 0x1D, //
            0x00, 0x00 }));
}

TEST(RowRecord, SectionsHoldEveryFieldInListOrder)
{
    struct Case {
        const char* name;
        std::vector<Line> infos, values;
    };
    const Case cases[] = {
        { "pairs in both sections", { { code(19, 1), txt("12:00:01") }, { code(6), { D_U8, { 7 } } } },
            { { code(22), hex(5) }, { code(28), { D_U16, { 0x34, 0x12 }, 32, 34 } } } },
        { "triples of a table", { { txt("GET_DESCRIPTOR", 35, 38), txt(" "), txt(" ") } },
            { { code(42, 35, 34), code(43, 35, 34), code(44, 35, 34) },
                { txt("bLength", 33), { D_U8, { 18 } }, txt("18 bytes") } } },
        { "empty value section", { { code(1), txt("SOF") } }, {} },
        { "empty info section", {}, { { code(23), hex(64, 0xA5) } } },
    };
    for (LineKind kind : kLineKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind_name(kind));
            unsigned char buf[kRecordCapacity];
            const int len = compose_row_record(list_of(c.infos, kind), list_of(c.values, kind), buf);
            std::vector<uint8_t> expected = { 0xA5, 0x5A };
            for (const auto& section : { expected_section(c.infos), expected_section(c.values) })
                append(expected, section);
            EXPECT_EQ(prefix(buf, len), expected);
        }
    }
}

TEST(RowRecord, MissingInfosGivesAnEmptyInfoSection)
{
    unsigned char buf[kRecordCapacity];
    const std::vector<Line> values = { { code(9), txt("OUT") } };
    const int len = compose_row_record(nullptr, list_of(values), buf);
    std::vector<uint8_t> expected = { 0xA5, 0x5A, 0x00, 0x00 };
    const std::vector<uint8_t> section = expected_section(values);
    append(expected, section);
    EXPECT_EQ(prefix(buf, len), expected);
}

// The longest row there is: a packet's whole bytes (a field of the largest payload) and, behind
// them, a line whose payload takes the rest of the buffer to the last byte: 2 magic + 2 empty
// info section + 2 value length + (9 key + the whole field) + (9 key + 8 + kRestPayload).
constexpr int kWholeLine = 9 + kMaxFieldPayload + 8;
constexpr int kRestPayload = kRecordCapacity - 6 - kWholeLine - 9 - 8;
static_assert(kRestPayload > 0, "a record holds a whole packet beside other fields");

std::string overflow_log_line(int offset, int valueSize)
{
    return "*offset = " + std::to_string(offset) + ", key_size = 9, value_size = " + std::to_string(valueSize)
        + ", desc_size = 0, buf_capacity = " + std::to_string(kRecordCapacity);
}

TEST(RowRecord, RecordOfExactlyTheBufferFits)
{
    unsigned char buf[kRecordCapacity];
    const int len = compose_row_record(create_kv_linked_list(),
        list_of({ { code(23), hex(kMaxFieldPayload) }, { code(28), hex(kRestPayload) } }), buf);
    EXPECT_EQ(len, kRecordCapacity);
    EXPECT_TRUE(is_row_record(buf));
    const std::vector<std::string> lines = walk(buf + 4, kRecordCapacity - 4, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 10), "Data|5C 5C");
    EXPECT_EQ(lines[0].size(), 5 + 3u * kMaxFieldPayload - 1);
    EXPECT_EQ(lines[1].size(), 6 + 3u * kRestPayload - 1);
}

TEST(RowRecord, OneByteTooManyLeavesNoRecord)
{
    LogCapture log;
    unsigned char buf[kRecordCapacity];
    std::memset(buf, 0xEE, sizeof buf);
    const int len = compose_row_record(create_kv_linked_list(),
        list_of({ { code(23), hex(kMaxFieldPayload) }, { code(28), hex(kRestPayload + 1) } }), buf);
    EXPECT_FALSE(is_row_record(buf));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(len, 6 + kWholeLine) << "the offset stays behind the last whole line";
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> { overflow_log_line(6 + kWholeLine, kRestPayload + 1 + 8),
            "record buffer too small: the remaining fields are released" }));
}

TEST(RowRecord, LineThatDoesNotFitKeepsTheLinesBeforeItAndReleasesTheRest)
{
    for (LineKind kind : kLineKinds) {
        SCOPED_TRACE(kind_name(kind));
        LogCapture log;
        unsigned char buf[kRecordCapacity];
        const std::vector<Line> fitting
            = { { code(3), { D_U16, { 0x10, 0x00 } } }, { code(23), hex(kMaxFieldPayload) } };
        // The line after the one that fails must be released too; ASan reports it if not.
        const int len = compose_row_record(create_kv_linked_list(),
            list_of({ fitting[0], fitting[1], { code(23), hex(kRestPayload) }, { code(28), hex(2) } }, kind), buf);
        EXPECT_FALSE(is_row_record(buf));
        const std::vector<uint8_t> section = expected_section(fitting);
        EXPECT_EQ(len, 6 + static_cast<int>(section.size()) - 2);
        EXPECT_EQ(prefix(buf + 6, len - 6), std::vector<uint8_t>(section.begin() + 2, section.end()));
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0], overflow_log_line(len, kRestPayload + 8));
    }
}

TEST(RowRecord, InfoSectionThatDoesNotFitReleasesValues)
{
    unsigned char buf[kRecordCapacity];
    // Two whole packets' bytes are more than one record holds.
    const int len
        = compose_row_record(list_of({ { code(23), hex(kMaxFieldPayload) }, { code(23), hex(kMaxFieldPayload) } }),
            list_of({ { code(9), txt("OUT") }, { code(28), hex(2) } }), buf);
    EXPECT_EQ(len, 4 + kWholeLine);
    EXPECT_FALSE(is_row_record(buf));
}

TEST(ProcessList, RefusesASectionWhoseLengthDoesNotFit)
{
    LogCapture log;
    unsigned char buf[kRecordCapacity];
    int offset = kRecordCapacity - 1;
    EXPECT_EQ(process_list(list_of({ { code(1), txt("SOF") } }), buf, kRecordCapacity, &offset), -1);
    EXPECT_EQ(offset, kRecordCapacity - 1);
    EXPECT_EQ(log.lines(), std::vector<std::string> { ">>>buf_capacity < 2 || *offset + 2 > buf_capacity" });

    // Two bytes left are enough for an empty section.
    offset = kRecordCapacity - 2;
    EXPECT_EQ(process_list(create_kv_linked_list(), buf, kRecordCapacity, &offset), 0);
    EXPECT_EQ(offset, kRecordCapacity);
    EXPECT_EQ(prefix(buf + kRecordCapacity - 2, 2), (std::vector<uint8_t> { 0, 0 }));
}

TEST(ProcessList, NullArgumentsAreRefused)
{
    LogCapture log;
    unsigned char buf[kRecordCapacity];
    int offset = 0;
    EXPECT_EQ(process_list(nullptr, buf, kRecordCapacity, &offset), -1);
    // With a list, it is still consumed (ASan reports it otherwise).
    EXPECT_EQ(process_list(list_of({ { code(1), txt("a") } }), nullptr, kRecordCapacity, &offset), -1);
    EXPECT_EQ(process_list(list_of({ { code(1), txt("a") } }), buf, kRecordCapacity, nullptr), -1);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>(3, ">>>!list || !output_buf || !offset"));
}

TEST(ProcessList, NodeWithoutPairIsSkipped)
{
    LogCapture log;
    const std::vector<Line> kept = { { code(7), txt("IN") }, { code(8), { D_U8, { 1 } } } };
    kvLinkedList* list = list_of(kept);
    // A line of its own whose pair is released and cleared: only the node is left.
    kvLinkedList* donor = list_of({ { code(9), txt("OUT") } });
    kvNode* hole = donor->head;
    donor->head = donor->tail = nullptr;
    donor->count = 0;
    free_kv_linked_list(donor);
    free_key_value_pair(hole->kvPair);
    hole->kvPair = nullptr;
    hole->next = list->head->next;
    list->head->next = hole;
    ++list->count;

    unsigned char buf[kRecordCapacity];
    int offset = 10;
    ASSERT_EQ(process_list(list, buf, kRecordCapacity, &offset), 0);
    const std::vector<uint8_t> section = expected_section(kept);
    EXPECT_EQ(offset, 10 + static_cast<int>(section.size()));
    EXPECT_EQ(prefix(buf + 10, offset - 10), section);
    EXPECT_EQ(log.lines(), std::vector<std::string> { ">>>kvPair is NULL" });
}

TEST(IsRowRecord, OnlyTheMagicMakesARecord)
{
    struct Case {
        uint8_t b0, b1;
        bool record;
    };
    const Case cases[] = { { 0xA5, 0x5A, true }, { 0x5A, 0xA5, false }, { 0xA5, 0x00, false }, { 0x00, 0x5A, false },
        { 0x00, 0x00, false }, { 0xA5, 0x5B, false } };
    for (const Case& c : cases) {
        const unsigned char bytes[2] = { c.b0, c.b1 };
        EXPECT_EQ(is_row_record(bytes), c.record) << int(c.b0) << " " << int(c.b1);
    }
    EXPECT_FALSE(is_row_record(nullptr));
}

TEST(ConvKvData, RendersEveryType)
{
    struct Case {
        const char* name;
        FieldSpec wanted;
        const char* text;
    };
    const Case cases[] = {
        { "first code", code(1), "Type" },
        { "arrow code", code(36), "\xE2\x86\x91" },
        { "last code", code(kCodeCount), "open" },
        { "text", txt("GET_STATUS"), "GET_STATUS" },
        { "utf-8 text", txt("\xE4\xB8\xAD"), "\xE4\xB8\xAD" },
        { "empty text", txt(""), "" },
        { "u8 255", { D_U8, { 0xFF } }, "255" },
        { "u16 4660", { D_U16, { 0x34, 0x12 } }, "4660" },
        { "u16 largest", { D_U16, { 0xFF, 0xFF } }, "65535" },
        { "i32 -1", { D_I32, { 0xFF, 0xFF, 0xFF, 0xFF } }, "-1" },
        { "i32 smallest", { D_I32, { 0x00, 0x00, 0x00, 0x80 } }, "-2147483648" },
        { "i32 largest", { D_I32, { 0xFF, 0xFF, 0xFF, 0x7F } }, "2147483647" },
        { "hex", { D_HEX, { 0x00, 0xFF, 0x10 } }, "00 FF 10" },
        { "empty hex", { D_HEX, {} }, "" },
        // Short numbers read only the bytes they have.
        { "u16 with one byte", { D_U16, { 0x34 } }, "52" },
        { "i32 with two bytes", { D_I32, { 0x01, 0x01 } }, "257" },
        { "u8 without payload", { D_U8, {} }, "0" },
        { "range", { D_RANGE, { 3, 0, 0, 0, 0x12, 0x01, 0, 0 } }, "3 ~ 274" },
        { "range as signed", { D_RANGE, { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80 } }, "-1 ~ -2147483648" },
        { "range without its last", { D_RANGE, { 7, 0, 0, 0 } }, "7 ~ 0" },
        { "payload key", { D_PAYLOAD_LEN, { 0x00, 0x10, 0, 0 } }, "Data (4096 bytes)" },
        { "payload key smallest", { D_PAYLOAD_LEN, { 0, 0, 0, 0x80 } }, "Data (-2147483648 bytes)" },
        { "payload key of one byte", { D_PAYLOAD_LEN, { 8 } }, "Data (8 bytes)" },
        { "unknown type", { 9, { 'a', 'b' } }, "" },
        // A named field shows its text, whatever its name and number say.
        { "named number", named("scsi.lba", kNamedHasNumber, 291, "291"), "291" },
        { "named hex", named("scsi.opcode", kNamedHasNumber, 0x28, "0x28"), "0x28" },
        { "named text", named("msc.vendor", 0, 0, "Quillon"), "Quillon" },
        { "named without text", named("msc", 0, 0, ""), "" },
        // A name longer than the payload holds: nothing to show rather than bytes past its end.
        { "named, name too long", { D_NAMED, { 200, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0 } }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dataInfo* f = make(c.wanted);
        ASSERT_NE(f, nullptr);
        const Rendered r = render(f);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.bgd, "");
        EXPECT_EQ(r.color, "");
        free_data_info(f);
    }
}

TEST(NamedField, PartsReadBackWhatThePayloadWasMadeOf)
{
    struct Case {
        const char* name;
        uint8_t flags;
        int64_t number;
        std::string text;
    };
    const Case cases[] = {
        { "scsi.lba", kNamedHasNumber, 0x123456789ALL, "78187493530" },
        { "hid.usages", kNamedHasNumber | kNamedMember, -127, "-127" },
        { "csw.status", kNamedHasNumber, INT64_MIN, "x" },
        { "msc.product", 0, 0, "Flash Disk" },
        { "", 0, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dataInfo* f = make(named(c.name, c.flags, c.number, c.text));
        ASSERT_NE(f, nullptr);
        NamedFieldParts parts {};
        ASSERT_TRUE(named_field_parts(f, parts));
        EXPECT_EQ(std::string(parts.name, parts.nameLen), c.name);
        EXPECT_EQ(parts.flags, c.flags);
        EXPECT_EQ(parts.number, c.number);
        EXPECT_EQ(std::string(parts.text, parts.textLen), c.text);
        free_data_info(f);
    }
    // Only a named field has parts; a payload shorter than its fixed bytes has none.
    dataInfo* text = make(txt("scsi.lba"));
    dataInfo* cut = make({ D_NAMED, { 0, 1, 2 } });
    NamedFieldParts parts {};
    EXPECT_FALSE(named_field_parts(text, parts));
    EXPECT_FALSE(named_field_parts(cut, parts));
    EXPECT_FALSE(named_field_parts(nullptr, parts));
    free_data_info(text);
    free_data_info(cut);
    // A name of more than 255 bytes, or a payload larger than the room, is not written.
    unsigned char room[64];
    const std::string longName(256, 'n');
    EXPECT_EQ(named_field_payload(room, sizeof room, longName.data(), longName.size(), 0, 0, "", 0), 0u);
    EXPECT_EQ(named_field_payload(room, 20, "scsi.lba", 8, 0, 0, "12345", 5), 0u);
    EXPECT_EQ(named_field_payload(room, 23, "scsi.lba", 8, 0, 0, "12345", 5), 23u);
}

TEST(ConvKvData, EveryCodeFitsTheShortTextRoom)
{
    for (int c = 1; c <= kCodeCount; ++c) {
        dataInfo* f = make(code(static_cast<uint8_t>(c)));
        EXPECT_EQ(conv_text_room(f), static_cast<size_t>(kShortTextSize));
        EXPECT_EQ(render(f).text, code_str[c]);
        free_data_info(f);
    }
}

TEST(ConvKvData, TextRoomCoversTheLongestRendering)
{
    struct Case {
        FieldSpec wanted;
        size_t room;
    };
    const Case cases[] = {
        { txt(std::string(100, 'a')), 101 },
        { hex(100), 300 },
        { hex(5), kShortTextSize },
        { { D_I32, { 0, 0, 0, 0x80 } }, kShortTextSize },
        { txt(""), kShortTextSize },
        { { D_RANGE, { 0, 0, 0, 0x80, 0, 0, 0, 0x80 } }, std::strlen("-2147483648 ~ -2147483648") + 1 },
        { { D_PAYLOAD_LEN, { 0, 0, 0, 0x80 } }, std::strlen("Data (-2147483648 bytes)") + 1 },
    };
    for (const Case& c : cases) {
        dataInfo* f = make(c.wanted);
        EXPECT_EQ(conv_text_room(f), c.room);
        free_data_info(f);
    }
}

TEST(ConvKvData, RendersColourIndices)
{
    struct Case {
        uint8_t color, bgd;
        const char *colorText, *bgdText;
    };
    const Case cases[] = {
        { 0, 0, "", "" },
        { 1, 0, "#5f9ea0", "" },
        { 0, 32, "", "#FFFFFF" },
        { 35, 34, "#5f9ea0", "#FFFFFF" },
        { 39, 23, "#caebd8", "#800000" },
        { kColorCount, 40, "#ff0000", "#ff0000" },
        { kColorCount + 1, 255, "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << int(c.color) << " on " << int(c.bgd));
        dataInfo* f = make(txt("k", c.color, c.bgd));
        const Rendered r = render(f);
        EXPECT_EQ(r.text, "k");
        EXPECT_EQ(r.color, c.colorText);
        EXPECT_EQ(r.bgd, c.bgdText);
        free_data_info(f);
    }
}

TEST(RecordWalker, VisitsPairsAndTriples)
{
    unsigned char buf[kRecordCapacity];
    const int len = compose_row_record(list_of({ { code(21), txt("OUT") }, { code(6), { D_U8, { 3 } } } }),
        list_of({ { txt("wLength"), { D_U16, { 0x40, 0x00 } }, txt("64 bytes") } }), buf);
    ASSERT_TRUE(is_row_record(buf));
    EXPECT_EQ(walk(buf + 2, len - 2, 2), (std::vector<std::string> { "Token|OUT", "Addr|3" }));
    const int valuePos = 4 + (buf[2] | (buf[3] << 8));
    EXPECT_EQ(walk(buf + valuePos, len - valuePos, 3), std::vector<std::string> { "wLength|64|64 bytes" });
    // The trusted form reads the same lines.
    int lines = 0;
    EXPECT_EQ(for_each_record_line(buf + 2, 2, [&](const dataInfo* const*, int) { ++lines; }), 2);
    EXPECT_EQ(lines, 2);
}

TEST(RecordWalker, StopsBeforeReadingPastTheSection)
{
    const std::vector<uint8_t> a = text_field("ab");
    const std::vector<uint8_t> b = text_field("cd");
    const std::vector<uint8_t> c = text_field("ef");
    auto section = [](uint16_t statedLength, std::vector<std::vector<uint8_t>> fields) {
        std::vector<uint8_t> out
            = { static_cast<uint8_t>(statedLength & 0xFF), static_cast<uint8_t>(statedLength >> 8) };
        for (const auto& f : fields)
            append(out, f);
        return out;
    };
    std::vector<uint8_t> longField = text_field("gh");
    longField[0] = 0xF0; // claims far more bytes than the section holds

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int fieldsPerLine;
        std::vector<std::string> lines;
        bool logged;
    };
    const Case cases[] = {
        { "whole pairs", section(40, { a, b, a, b }), 2, { "ab|cd", "ab|cd" }, false },
        { "stated length beyond the buffer", section(4000, { a, b, c }), 2, { "ab|cd" }, true },
        { "field longer than the section", section(30, { a, b, longField }), 2, { "ab|cd" }, true },
        { "half a triple at the end", section(50, { a, b, c, a, b }), 3, { "ab|cd|ef" }, true },
        { "header cut by the section end", section(23, { a, b, c }), 2, { "ab|cd" }, true },
        { "empty section", section(0, { a, b }), 2, {}, false },
        { "no room for the length", { 0x05 }, 2, {}, false },
        { "zero fields per line", section(20, { a, b }), 0, {}, false },
        { "four fields per line", section(40, { a, b, a, b }), 4, {}, false },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        // A heap copy of exactly the section's bytes: any read past them trips ASan.
        std::vector<uint8_t> exact(k.bytes);
        EXPECT_EQ(walk(exact.data(), static_cast<int>(exact.size()), k.fieldsPerLine), k.lines);
        EXPECT_EQ(!log.lines().empty(), k.logged);
    }
}

TEST(RowRecord, DamagedFieldInAListIsRefusedAndTheRestReleased)
{
    const char* parts[] = { "key", "value", "desc" };
    for (LineKind kind : { LineKind::Apart, LineKind::Copied }) {
        for (int damaged = 0; damaged < 3; ++damaged) {
            SCOPED_TRACE(std::string(parts[damaged]) + ", " + kind_name(kind));
            LogCapture log;
            unsigned char buf[kRecordCapacity];
            std::memset(buf, 0xEE, sizeof buf);
            int offset = 0;
            EXPECT_EQ(process_list(damaged_list(damaged, kind), buf, kRecordCapacity, &offset), -1);
            // The intact first line is written and the offset stays behind it; the section's
            // length is not written, so nothing reads the damaged line as part of it.
            const int firstLine = 2 + 9 + 10 + 10; // the length, code(1) and "ok" twice (8 bytes + payload)
            EXPECT_EQ(offset, firstLine);
            EXPECT_EQ(buf[0], 0xEE);
            EXPECT_EQ(buf[1], 0xEE);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].find(std::string(parts[damaged]) + " field of a line fails its checksum"),
                std::string::npos)
                << log.lines()[0];
        }
    }
}

TEST(RowRecord, DamagedFieldLeavesTheBufferWithoutTheRecordMagic)
{
    LogCapture log;
    unsigned char buf[kRecordCapacity];
    const int len = compose_row_record(list_of({ { code(21), txt("x") } }), damaged_list(1, LineKind::Apart), buf);
    EXPECT_FALSE(is_row_record(buf));
    EXPECT_GT(len, 4);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(RowRecord, MissingValuesDropsTheRowWithALogLine)
{
    LogCapture log;
    unsigned char buf[kRecordCapacity];
    buf[0] = kRecordMagic0;
    buf[1] = kRecordMagic1;
    EXPECT_EQ(compose_row_record(list_of({ { code(21), txt("x") } }), nullptr, buf), 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("without a value list"), std::string::npos) << log.lines()[0];
}

TEST(RowRecord, RendererRefusesDamageAndUnknownCodesWithEmptyTexts)
{
    std::vector<uint8_t> damaged = text_field("abc", 1, 2);
    damaged[7] ^= 0x40;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        const char* logged;
    };
    const Case cases[] = {
        { "checksum", damaged, kRenderDamaged, "fails its checksum" },
        { "code 0", field(D_CODE, { 0 }), kRenderUnknownCode, "code 0 outside" },
        { "code past the table", field(D_CODE, { kCodeCount + 1 }), kRenderUnknownCode, "outside 1 to" },
        { "code 255", field(D_CODE, { 255 }), kRenderUnknownCode, "code 255 outside" },
        { "code without its byte", field(D_CODE, {}), kRenderUnknownCode, "code 0 outside" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::vector<char> text(conv_text_room(reinterpret_cast<const dataInfo*>(c.bytes.data())), '#');
        char bgd[8] = "#######";
        char color[8] = "#######";
        EXPECT_EQ(conv_kv_data(reinterpret_cast<const dataInfo*>(c.bytes.data()), text.data(), bgd, color), c.status);
        EXPECT_STREQ(text.data(), "");
        EXPECT_STREQ(bgd, "");
        EXPECT_STREQ(color, "");
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(c.logged), std::string::npos) << log.lines()[0];
    }
}

TEST(FindRecordValue, FindsALineByTheTypeOfItsKey)
{
    unsigned char buf[kRecordCapacity];
    const int len = compose_row_record(
        list_of({ { code(21), txt("OUT") }, { code(19), { D_I32, { 9, 0, 0, 0 } } }, { code(19), txt("second") } }),
        list_of({ { code(23), hex(2) }, { { D_PAYLOAD_LEN, { 3, 0, 0, 0 } }, { D_HEX, { 1, 2, 3 } } } }), buf);
    auto payload_of = [](const dataInfo* f) {
        return f == nullptr ? std::vector<uint8_t> {}
                            : std::vector<uint8_t>(f->di_data, f->di_data + data_info_payload_len(f));
    };
    struct Case {
        const char* name;
        RecordSection section;
        uint8_t keyType, keyCode;
        int room;
        std::vector<uint8_t> payload; // empty: none found
    };
    const Case cases[] = {
        { "first line of a code", RecordSection::Info, D_CODE, 19, len, { 9, 0, 0, 0 } },
        { "code of the first line", RecordSection::Info, D_CODE, 21, len, { 'O', 'U', 'T' } },
        { "a code only the other section has", RecordSection::Info, D_CODE, 23, len, {} },
        { "a key type", RecordSection::Values, D_PAYLOAD_LEN, 0, len, { 1, 2, 3 } },
        { "a key type only the other section has", RecordSection::Info, D_PAYLOAD_LEN, 0, len, {} },
        { "the line beyond the readable bytes", RecordSection::Values, D_PAYLOAD_LEN, 0, len - 1, {} },
        { "no room for a record", RecordSection::Info, D_CODE, 19, 3, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log; // a cut section is logged
        EXPECT_EQ(payload_of(find_record_value(buf, c.room, c.section, 2, c.keyType, c.keyCode)), c.payload);
    }
    buf[0] = 0;
    EXPECT_EQ(find_record_value(buf, len, RecordSection::Info, 2, D_CODE, 19), nullptr) << "not a record";
    EXPECT_EQ(find_record_value(nullptr, len, RecordSection::Info, 2, D_CODE, 19), nullptr);
}
