// SPDX-License-Identifier: BSD-3-Clause
// Renders the decoder's finished Enumeration View tables as text lines, through the same record
// path the Enumeration View uses: each table becomes a row record (compose_row_record), whose
// triples are read back with for_each_record_line and rendered with conv_kv_data.
//
// A field renders as "<type>:<text>", followed by "{text colour/background colour}" when it
// names a colour: "c:bLength{33/0}" is a D_CODE field in text colour 33, "t: " the blank
// placeholder. The fields of a line are joined with " | ".
//
// Rules of use: test code only, on the thread that runs the decoder; rendering consumes the
// tables it is given.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "decoder/dataparse.h"
#include "records/row_record.h"

struct RenderedTable {
    std::vector<std::string> title;
    std::vector<std::string> lines;
    bool isRecord = false; // the record got its magic (both sections fitted)
};

inline std::string render_parse_field(const dataInfo* field)
{
    static const char* const kTypeTags[] = { "c", "t", "u8", "u16", "i32", "hex" };
    // Room for hex (3 per byte) and for the longest vocabulary word of a one-byte D_CODE field.
    std::vector<char> text(3 * data_info_payload_len(field) + 32);
    char bgd[8];
    char color[8];
    conv_kv_data(field, text.data(), bgd, color);
    std::string out = field->di_type < 6 ? kTypeTags[field->di_type] : "?";
    out += ":";
    out += text.data();
    if (field->di_colorIndex || field->di_bgdColorIndex) {
        char colours[16];
        std::snprintf(colours, sizeof(colours), "{%d/%d}", field->di_colorIndex, field->di_bgdColorIndex);
        out += colours;
    }
    return out;
}

inline std::vector<std::string> render_triples(const unsigned char* section)
{
    std::vector<std::string> lines;
    for_each_record_line(section, 3, [&](const dataInfo* const* fields, int) {
        lines.push_back(render_parse_field(fields[0]) + " | " + render_parse_field(fields[1]) + " | "
            + render_parse_field(fields[2]));
    });
    return lines;
}

// Renders one table node and releases it with both of its lists.
inline RenderedTable render_parse_table(parseTableNode* node)
{
    unsigned char record[kRecordCapacity] = {};
    compose_row_record(node->title, node->table, record);
    node->title = nullptr;
    node->table = nullptr;
    free_table_node(node);

    RenderedTable out;
    out.isRecord = is_row_record(record);
    if (!out.isRecord)
        return out;
    const unsigned char* info = record + 2;
    const int infoLen = info[0] | (info[1] << 8);
    out.title = render_triples(info);
    out.lines = render_triples(record + 4 + infoLen);
    return out;
}

// Detaches the decoder's chain of finished tables and renders it, oldest first.
inline std::vector<RenderedTable> take_parse_tables(dataParse& parser)
{
    std::vector<RenderedTable> tables;
    parseTableNode* node = parser.takeParseList();
    while (node) {
        parseTableNode* next = node->next;
        tables.push_back(render_parse_table(node));
        node = next;
    }
    return tables;
}

// The text of a title line with a D_TEXT key and two placeholders, as every table has.
inline std::string parse_title(const std::string& text)
{
    return "t:" + text + "{35/38} | t:  | t: ";
}

// The first line of every table.
inline const char* parse_header_line()
{
    return "c:Field{35/34} | c:Value{35/34} | c:Description{35/34}";
}
