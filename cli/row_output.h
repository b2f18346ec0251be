// quillon-cli's two output formats for the rows of the views: text (one indented line per row)
// and jsonl (one JSON object per row). The rows arrive already rendered, as the delegates would
// paint them; this file only lays them out.
//
// Rules of use: one writer per output stream, main thread only; it writes through stdio and
// leaves flushing to the caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"

// One row of a view with its texts.
struct RenderedRow {
    std::vector<int> path; // row numbers from the top level down; one entry for a top-level row
    uint32_t attr = 0; // the row's attribute word
    // Lines of the info and value sections: key and value, or key, value and description in
    // the Parse View.
    std::vector<std::vector<std::string>> info;
    std::vector<std::vector<std::string>> value;
};

class RowWriter
{
public:
    RowWriter(FILE* out, CliFormat format)
        : m_out(out)
        , m_format(format)
    {
    }

    // Text format only: a line naming the view, written before its rows when several views
    // are printed. Nothing in jsonl, where every object names its view.
    void heading(unsigned view);
    // Writes one row of view (one CliView bit).
    void row(unsigned view, const RenderedRow& row);

    // The text line of a row, without its line end: two blanks per level below the top, the
    // info lines, " || ", the value lines; lines "key=value" or "key=value (description)",
    // separated by " | "; control characters as \xNN, so that a row is always one line.
    static std::string textLine(unsigned view, const RenderedRow& row);
    // The JSON object of a row, without its line end.
    static std::string jsonLine(unsigned view, const RenderedRow& row);

private:
    FILE* m_out;
    CliFormat m_format;
};

// The title of a view as the window shows it ("Package View", ...), for one CliView bit.
const char* cli_view_title(unsigned view);
