// SPDX-License-Identifier: BSD-3-Clause
// The one text form of a row: what quillon-cli decode prints, the window copies and the find bar
// matches. Templates over a line source, so rows already rendered to strings and rows rendered
// field by field straight from their stored records come out byte for byte the same.
//
// A line source is a callable taking a visitor; it calls the visitor once per line with an array
// of two or three RowTextField (key, value and, for triples, description).
#pragma once

#include <cstddef>
#include <string>

// One rendered field: its text and length (not terminated).
struct RowTextField {
    const char* s;
    size_t n;
};

// A row must stay one line, and a string descriptor may hold any character: control
// characters are written as \xNN. Runs of plain characters go in one append.
inline void row_text_append_escaped(std::string& out, RowTextField text)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t run = 0;
    for (size_t i = 0; i < text.n; ++i) {
        const auto c = static_cast<unsigned char>(text.s[i]);
        if (c >= 0x20 && c != 0x7F)
            continue;
        out.append(text.s + run, i - run);
        const char escape[4] = { '\\', 'x', hex[c >> 4], hex[c & 0x0F] };
        out.append(escape, 4);
        run = i + 1;
    }
    out.append(text.s + run, text.n - run);
}

// "key=value" or, with a description, "key=value (description)"; lines joined by " | ".
template <typename LineSource> void row_text_append_section(std::string& out, bool triple, const LineSource& lines)
{
    bool first = true;
    lines([&](const RowTextField* f) {
        if (!first)
            out.append(" | ", 3);
        first = false;
        row_text_append_escaped(out, f[0]);
        out += '=';
        row_text_append_escaped(out, f[1]);
        if (triple) {
            out.append(" (", 2);
            row_text_append_escaped(out, f[2]);
            out += ')';
        }
    });
}

// The whole line of a row at depth (1 for a top-level row), without a line end: two blanks per
// level below the top, the info lines, " || ", the value lines; "(not a record)" for bytes that
// are no record.
template <typename Info, typename Values>
void row_text_append_row(
    std::string& out, size_t depth, bool isRecord, bool triple, const Info& info, const Values& values)
{
    if (depth > 1)
        out.append(2 * (depth - 1), ' ');
    if (!isRecord) {
        out.append("(not a record)");
        return;
    }
    row_text_append_section(out, triple, info);
    out.append(" || ", 4);
    row_text_append_section(out, triple, values);
}
