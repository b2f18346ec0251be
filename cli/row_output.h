// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli's two output formats for the rows of the views: text (one indented line per row)
// and jsonl (one JSON object per row). The rows are rendered field by field as the delegates
// paint them, straight from their stored records (or arrive rendered to strings); this file lays
// them out, on worker threads when asked, and writes them.
//
// Rules of use: one writer per output stream, one thread (the main thread) calls it. It gathers
// the lines in blocks and writes a block once it is full, at flush() and when it is destroyed;
// with worker threads, the rows are laid out there, in batches, and written in their order.
// A stream with a file descriptor is written straight to it (stdio's buffer is flushed before
// the first write); nothing else may write to that stream meanwhile. Once a write has failed (a
// reader that went away, a full disk) the writer writes nothing more and keeps the error.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli_options.h"
#include "records/row_record.h"
#include "decoder/device_tree.h"
#include "views/model_dump.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

// What the jsonl rows can say about a packet beyond the row's own text: its position in the
// capture (its frame number less 1), timestamp and PID byte.
struct PacketFacts {
    uint64_t captureIndex = 0;
    uint64_t timestampNs = 0;
    unsigned char pid = 0;
};
// The facts of the first packet of a row that shows packet number `number` first (0 for a row
// without a number, a damaged packet's) and names packetRef in the packet file
// (DumpedRow::factsRef, 0 for none). False when the packet is not known (nothing is added). Called
// on the workers too: it must take no lock of the writer's.
using PacketLookup = std::function<bool(uint64_t number, uint64_t packetRef, PacketFacts& out)>;
// The lookup of the rows of the views: the facts the packet file holds for the row's packet,
// when it is the one the row's number names; times are shown plus timeOrigin (a pcap file's
// wall-clock start, which the replay took off), as the capture file holds them. No lock.
PacketLookup packet_file_lookup(uint64_t timeOrigin);

class RowWriter
{
public:
    // workers: threads that lay the rows of record() out beside the caller (0: the caller lays
    // them out itself); they call lookup too. Once *stop (may be null) is set, a
    // write that a reader holds up gives up with EINTR.
    RowWriter(FILE* out, CliFormat format, PacketLookup lookup = PacketLookup(), int workers = 0,
        const std::atomic<bool>* stop = nullptr);
    // Writes what is still gathered (see flush).
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Text format only: a line naming the view, written before its rows when several views
    // are printed. Nothing in jsonl, where every object names its view.
    void heading(unsigned view);
    // Writes one row of view (one CliView bit); false once writing has failed.
    bool row(unsigned view, const DumpedRow& row);
    // The same for a row as the model walk finds it, rendering its fields straight into the
    // line: the printing path, with no allocation per row or per field (buffers keep their
    // capacity). With workers, the row's stored bytes are copied and laid out there; a row the
    // walk only named (BuiltRows::Named) is built where it is laid out.
    bool record(unsigned view, const VisitedRecord& row);
    // True when rows are laid out on worker threads.
    bool hasWorkers() const { return m_workers != nullptr; }
    // Writes one line of the device tree: its text, or in jsonl an object with view "devices",
    // kind, depth, address, endpoint (-1 for none), package and text.
    bool deviceRow(const DeviceTreeRow& row);
    // Writes the lines gathered so far, the workers' included (no fflush); false once writing
    // has failed.
    bool flush();
    // 0 while every write has succeeded, else the errno of the first that failed.
    int error() const { return m_error; }

    // The text line of a row, without its line end: row_text_line (views/model_dump.h) with the
    // Enumeration View's rows as triples, the window's copied text.
    static std::string textLine(unsigned view, const DumpedRow& row);
    // The JSON object of a row, without its line end: view, path, attr, the typed fields (see
    // docs/jsonl.md: flags, the packet's index and number, ts_ns, pid, addr, ep, dir, status,
    // each where the row tells it), info and value, lines as [key, value] or, in the Parse
    // View, [key, value, description]; "record": false is added for a row whose stored bytes
    // are not a record, "damaged": true for the Package View row of a packet that failed its
    // checks (with its index, ts_ns and pid_byte when the lookup knows its packet). parentNumber
    // is the packet number of the row's top-level row, for the Package View's decoded child
    // rows, which do not repeat it (0: none).
    static std::string jsonLine(unsigned view, const DumpedRow& row, const PacketLookup& lookup = PacketLookup(),
        uint64_t parentNumber = 0);
    // True for the Package View row of a damaged packet: its first info key is "Damaged".
    static bool isDamagedRow(unsigned view, const DumpedRow& row);

    // Room for one field's text: the longest payload rendered as hex, or the shortest room.
    static constexpr size_t kFieldTextRoom = 3 * kMaxFieldPayload + kShortTextSize;

private:
    class Layout;
    class Workers;

    // 256 KiB: large enough that the cost of a write vanishes beside the rows', small enough to
    // stay in the caches.
    static constexpr size_t kBlockBytes = 256 * 1024;

    // Ends the row just laid out in m_pending and writes the block once it is full; false once
    // writing has failed.
    bool endLine();
    // Writes bytes to the stream; false (and m_error set) when that fails.
    bool write(const char* bytes, size_t n);
    // Writes m_pending and empties it.
    bool writePending();
    // Writes every batch the workers hold, in order, once each is laid out.
    void drainWorkers();

    FILE* m_out;
    CliFormat m_format;
    const std::atomic<bool>* m_stop; // not owned
    int m_error = 0;
    bool m_stdioFlushed = false; // what stdio held of m_out has gone out before the first direct write
    std::string m_pending; // the lines not written yet; its capacity is kept from block to block
    std::unique_ptr<Layout> m_layout; // the caller's own
    std::unique_ptr<Workers> m_workers; // null without workers
    std::unique_ptr<unsigned char[]> m_built; // records of rows built on reading, without workers
};

// How the lines of a view's rows are made: triples in the Enumeration View, pairs elsewhere.
RowFields cli_view_fields(unsigned view);

// The title of a view as the window shows it ("Package View", ...), for one CliView bit.
const char* cli_view_title(unsigned view);
