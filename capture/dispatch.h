// SPDX-License-Identifier: BSD-3-Clause
// The dispatch's assembly state: packet rows waiting for their transaction, and the info and
// value lists of the open transactions, transfers and class commands. A transaction is appended
// to the Transfers View when it completes; a transfer's row takes its place when its first
// transaction does (so the view lists transfers in the order they started), its transactions
// follow under it as they complete, and its row gets its final text when it ends. A class
// command's row takes its place when the command begins and its final text when it ends.
//
// Rules of use:
// - Threads: the consumer thread alone touches an AssemblyState (through interface_io's row
//   handlers); nothing here is locked.
// - Ownership: every list held here is owned by the state until it is handed to a model or
//   released; the destructor and discard_open() release whatever is still held.
// - Two independent sets exist, one per assembly mode: a transaction shown on its own never
//   disturbs a transfer that is being collected, and the reverse.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "records/datainfo.h"
#include "views/row_handle.h"

// A queued packet row of the Transfers View: its fields, or (both lists null) the packet file
// reference its record is built from when it is read.
struct _table_data {
    kvLinkedList* info;
    kvLinkedList* value;
    uint32_t attr; // the decoder's rowAttr when the row was queued
    uint64_t ref; // the packet's reference when its record is built on reading, else 0
};

// A completed transaction on its way to the Transfers View.
struct transactionT {
    kvLinkedList* info = nullptr;
    kvLinkedList* value = nullptr;
    uint32_t attr = 0;
    uint32_t lastAttr = 0; // the attribute word of its last packet row (attr without one)
    std::vector<_table_data> packets; // none when it was filed: the packet file has them
    // The transaction filed with its packets (its row is built from them when it is read, and
    // info and value are null), else 0.
    uint64_t filed = 0;
};

// Packet rows an open transaction holds in memory at most. An ordinary transaction has three
// packets (token, data, handshake), a few more with the SOFs and damaged packets in between; a
// babbling device (an IN answered by data packets for ever, never a handshake) would otherwise
// hold every packet row, some kilobytes each. Beyond 1,024 the transaction is shown at once and
// its later packets follow under it as they come: at most a few MiB per open transaction.
constexpr size_t kHeldPacketLimit = 1024;

// How a transaction is shown: on its own as a top-level row (transaction mode), or as a child
// of the transfer it belongs to (transfer mode).
enum class AssemblyMode { Transaction, Transfer };

// The open transaction of one mode.
struct OpenTransaction {
    std::deque<_table_data> packets; // packageTableList in transaction mode
    kvLinkedList* d_info = nullptr;
    kvLinkedList* d_start_value = nullptr;
    kvLinkedList* d_value = nullptr;
    uint32_t dataAttrFlag = 0; // rowAttr of the last packet row queued here
    uint16_t transferKey = 0xFFFF; // transfer mode: the decoder's key of its transfer
    // The transaction's row was shown early (kHeldPacketLimit): its later packet rows are
    // appended under it as they come, and its end fields become its last child row.
    bool shown = false;
    RowHandle shownRow; // the early row, while shown
};

// An open transfer of one address and endpoint. Its row is placed, open, when its first
// transaction completes; its start info is kept for the final text it gets at its end.
struct OpenTransfer {
    kvLinkedList* t_info = nullptr;
    uint32_t attr = 0; // its row's attribute word: its address and endpoint, no kind flag
    bool placed = false; // its row is in the view (row names it; none when the row was lost)
    RowHandle row;
};

// A class command of one device address (a SCSI command from its CBW to its CSW). Its row is
// placed open when it begins, above the transfers it spans; it takes its final text in place
// when the transfer that carried its end completes.
struct OpenCommand {
    RowHandle row;
    // A copy of its open text: the final text of a command that never ends.
    kvLinkedList* openInfo = nullptr;
    kvLinkedList* openValue = nullptr;
    // Its end came (the decoder's final row), waiting for the transfer endKey that carried it.
    bool ending = false;
    kvLinkedList* endInfo = nullptr;
    kvLinkedList* endValue = nullptr;
    uint16_t endKey = 0xFFFF;
};

struct AssemblyState {
    AssemblyState() = default;
    // Releases every list still held.
    ~AssemblyState();
    AssemblyState(const AssemblyState&) = delete;
    AssemblyState& operator=(const AssemblyState&) = delete;

    // The set of one mode.
    OpenTransaction& set_of(AssemblyMode mode)
    {
        return mode == AssemblyMode::Transaction ? transactionMode : transferMode;
    }

    // Releases the open transactions of both modes and every open transfer: for a decoder that
    // has just forgotten them.
    void discard_open();

    OpenTransaction transactionMode;
    OpenTransaction transferMode; // the function-static `transaction` of the transfer handler
    // Open transfers by the decoder's transfer key (address and endpoint): each endpoint's
    // transfer collects its own transactions.
    std::unordered_map<uint16_t, OpenTransfer> transfers;

    // Open class commands by device address.
    std::unordered_map<uint8_t, OpenCommand> commands;

    // The mode the open transaction started in; meaningful while hasOpenTransaction is set.
    AssemblyMode openMode = AssemblyMode::Transaction;
    bool hasOpenTransaction = false;
};

// Releases both lists of every row and empties the queue.
void release_rows(std::deque<_table_data>& rows);
void release_rows(std::vector<_table_data>& rows);
// Releases a completed transaction's lists and packet rows.
void release_transaction(transactionT& transaction);
// Releases the lists an open command still holds.
void release_command(OpenCommand& command);
