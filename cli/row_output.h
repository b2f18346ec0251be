// quillon-cli's two output formats for the rows of the views: text (one indented line per row)
// and jsonl (one JSON object per row). The rows arrive already rendered, as the delegates would
// paint them; this file only lays them out.
//
// Rules of use: one writer per output stream, main thread only; it writes through stdio and
// leaves flushing to the caller. Once a write has failed (a reader that went away, a full
// disk) the writer writes nothing more and keeps the error.
#pragma once

#include <cstdio>
#include <string>

#include "cli/cli_options.h"
#include "views/model_dump.h"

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
    // Writes one row of view (one CliView bit); false once writing has failed.
    bool row(unsigned view, const DumpedRow& row);
    // 0 while every write has succeeded, else the errno of the first that failed.
    int error() const { return m_error; }

    // The text line of a row, without its line end: two blanks per level below the top, the
    // info lines, " || ", the value lines; lines "key=value" or, in the Parse View, "key=value
    // (description)", separated by " | "; control characters as \xNN, so that a row is always
    // one line. A row whose stored bytes are not a record reads "(not a record)".
    static std::string textLine(unsigned view, const DumpedRow& row);
    // The JSON object of a row, without its line end: view, path, attr, info and value, lines
    // as [key, value] or, in the Parse View, [key, value, description]; "record": false is
    // added for a row whose stored bytes are not a record, "damaged": true for the Package
    // View row of a packet that failed its checks.
    static std::string jsonLine(unsigned view, const DumpedRow& row);
    // True for the Package View row of a damaged packet: its first info key is "Damaged".
    static bool isDamagedRow(unsigned view, const DumpedRow& row);

private:
    FILE* m_out;
    CliFormat m_format;
    int m_error = 0;
};

// How the lines of a view's rows are made: triples in the Parse View, pairs elsewhere.
RowFields cli_view_fields(unsigned view);

// The title of a view as the window shows it ("Package View", ...), for one CliView bit.
const char* cli_view_title(unsigned view);
