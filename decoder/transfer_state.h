// SPDX-License-Identifier: BSD-3-Clause
// The states of one endpoint's transfer, as the transfer assembly (transfers.cpp) moves it:
//   kTransferIdle      no transfer: the next SETUP, or an IN or OUT to an endpoint, starts one;
//   kTransferRunning   started: its transactions and data are collected (USB 2.0 chapter 8.5.3,
//                      the setup and data stages of a control transfer);
//   kTransferComplete  its status stage was acknowledged, or its last data packet was short
//                      (bulk, interrupt), or its data arrived (isochronous); it ends at the
//                      packet that follows, shown "Success" (a transfer ended while running is
//                      "Failed", one the capture's end cut while running "open").
// The values are the ones the rows and the tests have always shown.
//
// And what one transaction's row says it came to (transactions.cpp decides, USB 2.0 chapter
// 8.5): the handshake that answered it, Success for isochronous data (which gets none), Error
// for what the wire shows as broken.
//
// Rules of use: constants only.
#pragma once

#include <cstdint>

enum TransferState : uint8_t {
    kTransferIdle = 0,
    kTransferRunning = 4,
    kTransferComplete = 8,
};

enum TransactionState : uint8_t {
    kTransactionNone = 0, // not decided: a transaction that never closed
    kTransactionSuccess = 1, // ACK; isochronous data; a start-split the hub took
    kTransactionNak = 2,
    kTransactionNyet = 3,
    kTransactionStall = 4,
    // A damaged packet inside it, a missing or unexpected handshake, a PID sequence error
    // (an IN answered by ACK without data, SETUP or OUT data without an answer).
    kTransactionError = 5,
};
