// SPDX-License-Identifier: BSD-3-Clause
// Reads a LargeTreeModel's rows back as text, depth first (each row followed by its children),
// through the same record path the delegates paint from. The command-line tool's output and the
// tests' comparisons of rendered rows are built on it; the visitor lets other printers (JSON
// lines) render the same rows their own way.
//
// Rules of use:
// - Call on the thread that owns the model (the GUI or main thread); visit_model_rows only while
//   no consumer appends to it. The walk announces top-level rows that the views have not been told of yet, as the
//   refresh tick would, because the model only hands out indexes of announced rows.
// - Rows hidden by the model's filter word are not visited.
// - A stored field that fails its checksum ends the process (the renderer's rule): it means
//   damaged memory or row files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/row_keys.h"

class LargeTreeModel;
class QModelIndex;

// How many fields a line of a row has: pairs in every view but the Enumeration View, whose tables
// are triples (key, value, description).
enum class RowFields { Pairs = 2, Triples = 3 };

// One line of a row, rendered to text.
struct DumpedLine {
    std::string key;
    std::string value;
    std::string desc; // empty for a pair
    // The stored bytes of the key and the value field when they are named fields
    // (records/datainfo.h D_NAMED), for printers that take typed values; else empty.
    std::string namedKey {};
    std::string namedValue {};
};

// One row as read back from the model.
struct DumpedRow {
    std::vector<int> path; // row numbers from the top level down; its size is the depth + 1
    uint32_t attr = 0; // the row's attribute word
    uint64_t factsRef = 0; // see VisitedRecord::factsRef
    bool isRecord = false; // the stored bytes began with the record magic
    RowKeys keys {}; // what the record's typed fields say of its packets, address, direction, state
    std::vector<DumpedLine> info;
    std::vector<DumpedLine> values;
};

using RowVisitor = std::function<void(const DumpedRow&)>;

// One row as the walk finds it, before any field is rendered: what a printer needs to lay the
// row out itself without building a DumpedRow (no allocation per row or per field).
struct VisitedRecord {
    const int* path; // row numbers from the top level down
    size_t depth; // entries in path, at least 1
    uint32_t attr; // the row's attribute word
    const unsigned char* record; // the stored bytes (kRecordCapacity readable), or null when
                                 // they are not a record; valid during the call only
    // In a walk that leaves built rows unbuilt (BuiltRows::Named): the record source and
    // reference a row built on reading is built from (build_packet_record), record null.
    uint32_t builtSource;
    uint64_t builtRef;
    // The packet-file reference of what the row shows (row_packet_ref), 0 for none: the typed
    // facts of its first packet (number, frame, time, PID) are read from there, never from text.
    uint64_t factsRef;
};

// What a walk does with a row whose record is built on reading: builds it (its bytes are in
// VisitedRecord::record), or names it (builtSource and builtRef), so that the visitor may build
// it on another thread.
enum class BuiltRows { Build, Named };

using RecordVisitor = std::function<void(const VisitedRecord&)>;

// The packet-file reference (decoder/packet_file.h) of the packet or transaction a row shows:
// the row's own for a row built on reading, else that of its first visible descendant built
// on reading (a transfer's first transaction, which starts where the transfer starts); 0 when
// there is none (Enumeration View tables, rows kept as records). GUI thread, as the model's reads.
uint64_t row_packet_ref(const LargeTreeModel& model, const QModelIndex& index);

// Calls visit for every visible row of model, depth first; returns the number of rows visited.
size_t visit_model_records(LargeTreeModel& model, const RecordVisitor& visit);

// The same walk with every row's fields rendered to text (the delegates' renderer), for
// comparisons and tests.
size_t visit_model_rows(LargeTreeModel& model, RowFields fields, const RowVisitor& visit);

// The fields of a visited row rendered to text (the delegates' renderer).
DumpedRow dumped_row_of(const VisitedRecord& visited, RowFields fields);

// Calls visit for the visible top-level rows first to end - 1 (as many as exist) and their
// children, as visit_model_records does. While a consumer appends, only the last top-level row
// can still gain children: a printer that streams rows visits every row but the last, and the
// rest once the appends have ended. This read is the GUI thread's, safe beside the appends. The
// walk ends before the next top-level row once *stop (may be null) is set.
size_t visit_model_root_records(LargeTreeModel& model, int first, int end, const RecordVisitor& visit,
    const std::atomic<bool>* stop = nullptr, BuiltRows built = BuiltRows::Build);

// The text line of one row: two blanks per level, the path ("3.0.1"), the attribute word in
// brackets, then the info lines and the value lines, each "key=value" (triples "key=value
// (description)"), joined by " | ", the two sections joined by " || ". A row whose bytes are not
// a record reads "(not a record)" after its attribute word.
std::string dumped_row_text(const DumpedRow& row, RowFields fields);

// One row of model, read through the same path as the walk (its path from the index's parents),
// its time read from the model's time reference as the delegates paint it. For the GUI thread,
// like the model's reads; a row that cannot be read comes back with isRecord false.
DumpedRow read_model_row(LargeTreeModel& model, const QModelIndex& index, RowFields fields);

// The time text of the row at index read from the model's time reference, into out
// (kRebasedTimeCapacity bytes); false while the reference is the capture's start (the row's own
// text is right) or when the row names no packet whose time is known.
bool rebased_row_time(const LargeTreeModel& model, const QModelIndex& index, char* out);

// The text form of a row as quillon-cli decode prints it and the window copies it, without a line
// end: two blanks per level below the top, the info lines, " || ", the value lines; lines
// "key=value" or, for triples, "key=value (description)", separated by " | "; control characters
// as \xNN, so that a row is always one line. A row whose bytes are not a record reads
// "(not a record)".
std::string row_text_line(const DumpedRow& row, RowFields fields);

// Every visible row of model as its text line, depth first.
std::vector<std::string> dump_model_rows(LargeTreeModel& model, RowFields fields);
