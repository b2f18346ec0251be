// The dispatch's assembly state: packet rows waiting for their transaction, completed
// transactions waiting for their transfer, and the info and value lists of the open
// transaction and transfer, kept until they complete and are appended to the Transfers View.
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

#include "records/datainfo.h"

// A queued packet row of the Transfers View.
struct _table_data {
    kvLinkedList* info;
    kvLinkedList* value;
    uint32_t attr; // the decoder's rowAttr when the row was queued
};

// A completed transaction waiting for its transfer to end.
struct transactionT {
    kvLinkedList* info = nullptr;
    kvLinkedList* value = nullptr;
    uint32_t attr = 0;
    std::deque<_table_data> packets;
};

// Completed transactions an open transfer holds in memory at most. A transfer may run for ever
// (an endpoint that keeps NAKing, and every later transaction, until the next SETUP); beyond
// this many held transactions it is shown at once and the rest stream under it. 16384 keeps
// every ordinary transfer (8 MiB of 512-byte packets) whole, at some tens of megabytes.
constexpr size_t kHeldTransactionLimit = 16384;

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
    // The transaction's row was shown early (kHeldPacketLimit): its later packet rows are
    // appended under it as they come, and its end fields become its last child row.
    bool shown = false;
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

    // Releases the open transactions of both modes, the completed transactions and the lists
    // of the open transfer: for a decoder that has just forgotten them.
    void discard_open();

    OpenTransaction transactionMode;
    OpenTransaction transferMode; // the function-static `transaction` of the transfer handler
    std::deque<transactionT> transactionList; // completed transactions of the open transfer
    kvLinkedList* t_info = nullptr;
    kvLinkedList* t_value = nullptr;
    // The open transfer's row was shown early (kHeldTransactionLimit): its transactions are
    // appended under it as they complete, and its end fields become its last child row.
    bool transferShown = false;
    uint32_t shownTransferAttr = 0; // the attribute word the early transfer row was given

    // The mode the open transaction started in; meaningful while hasOpenTransaction is set.
    AssemblyMode openMode = AssemblyMode::Transaction;
    bool hasOpenTransaction = false;
};

// Releases both lists of every row and empties the queue.
void release_rows(std::deque<_table_data>& rows);
// Releases a completed transaction's lists and packet rows.
void release_transaction(transactionT& transaction);
